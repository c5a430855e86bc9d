# needs: program=zorvick1 unsanitized
# The answer key's derivations for the stack demo, each on a labelled line. Run from the build directory:
#   gdb -q -x ../../docs/instructor/gdb/zorvick1-key.gdb ./zorvick1
# The pager would stop a replay on a short terminal.
set pagination off

# At fill_seq's breakpoint the arguments are still in the registers the caller filled.
break fill_seq
run > /dev/null
info args
info registers rdi rsi

# Back in demo, after the fill.
finish
print arr
printf "arr at %p, $sp at %p, arr - $sp = %d bytes\n", &arr, $sp, (char *)&arr - (char *)$sp

# demo's prologue copies %fs:0x28 into its frame; its epilogue compares the copy and calls __stack_chk_fail_local.
disassemble demo

# The reference value lives in the thread's control block, at the fs segment base plus 0x28.
printf "reference value at %p: %#lx\n", $fs_base + 0x28, *(unsigned long *)($fs_base + 0x28)

# The frame's copy: the one 8-byte word above the stack pointer that holds the same value.
find /g (char *)$sp, (char *)$sp + 0x40, *(unsigned long *)($fs_base + 0x28)
printf "canary copies found: %d\n", $numfound
printf "canary at %p: %d bytes past the start of arr, %d past its end\n", $_, (char *)$_ - (char *)&arr, (char *)$_ - (char *)(&arr + 1)

# Which mapping holds what: arr and the canary in [stack]; in a static program the control block came from brk.
info proc mappings

# End the program, so that quitting gdb asks nothing.
kill
