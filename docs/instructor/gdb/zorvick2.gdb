# needs: program=zorvick2
# The allocated-storage demo. Run from the build directory:
#   gdb -q -x ../../docs/instructor/gdb/zorvick2.gdb ./zorvick2
# The pager would stop a replay on a short terminal.
set pagination off

# Stop in fill_seq, then let it return to demo.
break fill_seq
run > /dev/null
finish

# arr is only a pointer: print it, then the four ints behind it.
print arr
print *arr@4

# The block lies on the heap, far from the stack pointer.
printf "arr at %p, stack pointer at %p\n", arr, $sp
info proc mappings

# demo holds no array and takes no local's address, so it has no canary.
disassemble demo

# End the program, so that quitting gdb asks nothing.
kill
