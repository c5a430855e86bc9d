# needs: program=zorvick1 scratch unsanitized
# The canary's abort kept in a core file, and read back without the process. Run from a folder it may write to:
#   gdb -q -x .../docs/instructor/gdb/zorvick1-core.gdb .../zorvick1
# The pager would stop a replay on a short terminal.
set pagination off

# The eight-term overrun of A5, stopped at the abort.
break fill_seq
run > /dev/null
finish
delete
call fill_seq(arr, 8)
continue
backtrace

# demo's frame, found by name: its pc lies past demo's last instruction, a call that does not return,
# so "frame function demo" finds no frame, and info symbol names main.
set $level = 0
while !$_caller_is("demo", $level) && $level < 30
  set $level = $level + 1
end
frame $level
printf "demo's frame at pc %p\n", $pc
info symbol $pc
info symbol $pc - 1
info frame

# The snapshot, written into the current folder; then the process ends.
gcore zorvick1.core
kill

# The same state, read from the file alone.
core-file zorvick1.core
backtrace
set $level = 0
while !$_caller_is("demo", $level) && $level < 30
  set $level = $level + 1
end
frame $level
print arr
printf "core's demo frame at pc %p\n", $pc

# run on a core starts a new live process from the program file, and the core is dropped.
run > /dev/null
info program
