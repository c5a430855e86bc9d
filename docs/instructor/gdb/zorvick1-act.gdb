# needs: program=zorvick1 unsanitized
# A9: breakpoint commands, dprintf, rwatch and awatch. Run from the build directory:
#   gdb -q -x ../../docs/instructor/gdb/zorvick1-act.gdb ./zorvick1
# The pager would stop a replay on a short terminal.
set pagination off

# Commands that print and go on: one line per round, and no stop.
break zorvick1.cpp:12
commands
  silent
  printf "round %d\n", i
  continue
end
run > /dev/null
delete

# dprintf is the same as one breakpoint of its own kind.
dprintf zorvick1.cpp:12,"store a[%d]\n", i
run > /dev/null
info breakpoints
delete

# A read watchpoint stops where demo's printf loop reads arr[2].
break fill_seq
run > /dev/null
finish
delete
rwatch arr[2]
continue
delete

# An access watchpoint stops at the fill's write and at the loop's read of arr[1].
tbreak demo
run > /dev/null
awatch arr[1]
continue
continue
delete
kill
