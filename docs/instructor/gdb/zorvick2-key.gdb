# needs: program=zorvick2
# The answer key's derivations for the heap demo, each on a labelled line. Run from the build directory:
#   gdb -q -x ../../docs/instructor/gdb/zorvick2-key.gdb ./zorvick2
# The pager would stop a replay on a short terminal.
set pagination off

# Back in demo, after the fill.
break fill_seq
run > /dev/null
finish

# arr is a pointer to the block; the stack pointer is nowhere near it.
print arr
print *arr@4
printf "arr = %p, $sp = %p\n", arr, $sp

# The block lies in [heap]; in a static PIE that mapping lies below the program's own.
info proc mappings

# No local array and no local whose address escapes: no %fs:0x28, no canary.
disassemble demo

# End the program, so that quitting gdb asks nothing.
kill
