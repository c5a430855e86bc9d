# needs: program=zorvick1 unsanitized
# The answer key's derivations for the stack demo, each on a labelled line. Run from the build directory:
#   gdb -q -x ../../docs/instructor/gdb/zorvick1-key.gdb ./zorvick1
# The pager would stop a replay on a short terminal.
set pagination off

# kit: the kit's own target description, applied before the program starts where gdb needs it to
# call the program's functions (gdb before 16 on a processor with AMX), or where KIT_TDESC_FORCE is set.
shell grep -qsw amx_tile /proc/cpuinfo
set $kit_amx = !$_shell_exitcode
shell printenv KIT_TDESC_FORCE > /dev/null
set $kit_forced = !$_shell_exitcode
if $_gdb_setting_str("tdesc filename")[0] == 0 && ($kit_forced || $kit_amx && $_gdb_major < 16)
  shell test -r x86-64-kit.xml
  if $_shell_exitcode
    echo kit: gdb needs the kit's target description here, but x86-64-kit.xml is not in this folder: start gdb in the kit's folder\n
  else
    set tdesc filename x86-64-kit.xml
    if $kit_forced
      echo kit: applied the kit's target description (x86-64-kit.xml), as KIT_TDESC_FORCE asks\n
    else
      printf "kit: applied the kit's target description (x86-64-kit.xml): without it gdb %d cannot call the program's functions on this processor (AMX)\n", $_gdb_major
    end
  end
end
# kit: end of the target description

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
