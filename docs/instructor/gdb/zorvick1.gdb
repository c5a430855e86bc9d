# The automatic-storage demo. Run from the build directory:
#   gdb -q -x ../../docs/gdb/zorvick1.gdb ./zorvick1

# Stop in fill_seq, then let it return to demo.
break fill_seq
run > /dev/null
finish

# The local array after the fill.
print arr

# It lies in demo's own frame, just above the stack pointer.
printf "arr at %p, stack pointer at %p\n", &arr, $sp

# demo holds a local array, so it loads the stack canary from %fs:0x28 and checks it before returning.
disassemble demo
