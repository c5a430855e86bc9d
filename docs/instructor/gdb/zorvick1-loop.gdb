# needs: program=zorvick1 unsanitized
# A8: tbreak, disable and enable, delete N and clear, watch on a variable, advance, run with arguments. Run from the build directory:
#   gdb -q -x ../../docs/instructor/gdb/zorvick1-loop.gdb ./zorvick1
# The pager would stop a replay on a short terminal.
set pagination off

# A temporary breakpoint is gone once it has stopped the program.
tbreak demo
run > /dev/null
echo after the tbreak stop:\n
info breakpoints

# A disabled breakpoint stays listed with Enb n and stops nothing.
break fill_seq
set $fill = $bpnum
break zorvick1.cpp:42
disable $fill
run > /dev/null
echo with fill_seq's breakpoint disabled:\n
info breakpoints
enable $fill
delete $fill
clear zorvick1.cpp:42
echo after delete N and clear:\n
info breakpoints

# watch on an expression of fill_seq's frame: the store's old and new value, then gone with the frame.
break fill_seq
run > /dev/null
watch a[3]
continue
continue
delete

# advance runs to a line, as a tbreak there would, and leaves nothing behind.
tbreak demo
run > /dev/null
advance 42
info breakpoints

# run with arguments and a redirection; a later bare run keeps both, set args clears them.
tbreak demo
run one two > /dev/null
info proc cmdline
show args
tbreak demo
run
info proc cmdline
echo the bare run goes on to its end:\n
continue
set args
show args
echo after set args, the output is on gdb's again:\n
run
