# needs: program=zorvick2
# The allocated-storage demo. Run from the build directory:
#   gdb -q -x ../../docs/instructor/gdb/zorvick2.gdb ./zorvick2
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
