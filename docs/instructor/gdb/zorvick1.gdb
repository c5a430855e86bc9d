# needs: program=zorvick1 unsanitized
# The automatic-storage demo. Run from the build directory:
#   gdb -q -x ../../docs/instructor/gdb/zorvick1.gdb ./zorvick1
# The pager would stop a replay on a short terminal.
set pagination off

# Stop in fill_seq, then let it return to demo.
break fill_seq
run > /dev/null
finish

# The local array after the fill.
print arr

# At -Og it is the bottom of demo's frame: its address is the stack pointer itself.
printf "arr at %p, stack pointer at %p\n", &arr, $sp

# demo holds a local array, so it stores the canary from %fs:0x28 in its frame and checks it before returning.
disassemble demo

# End the program, so that quitting gdb asks nothing.
kill
