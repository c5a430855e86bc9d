# needs: program=zorvick2,lintaver
# Who sets up the thread block that %fs points to, and where it lies. Run from the build directory, on each program:
#   gdb -q -x ../../docs/instructor/gdb/thread-block.gdb ./zorvick2
#   gdb -q -x ../../docs/instructor/gdb/thread-block.gdb ./lintaver
# The pager would stop a replay on a short terminal.
set pagination off

# The fs base is set by the arch_prctl system call, before main.
catch syscall arch_prctl
run < /dev/null > /dev/null
backtrace
printf "set up from pc %p\n", $pc
delete

# Once main's first line is out, stdio has allocated its buffer, so [heap] exists in both programs.
tbreak puts
continue
finish
printf "fs base: %p\n", $fs_base
info proc mappings
kill
