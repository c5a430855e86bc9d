# needs: program=zorvick1,zorvick2 terminal unsanitized
# The same eight-term fill of the four-element array, for either demo. Run from the build directory:
#   gdb -q -x ../../docs/instructor/gdb/overrun.gdb ./zorvick1
#   gdb -q -x ../../docs/instructor/gdb/overrun.gdb ./zorvick2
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

break fill_seq
run
finish

# Without its breakpoint, the call below would stop inside fill_seq instead of returning.
delete
call fill_seq(arr, 8)
print arr[0]@8

# zorvick1 dies in demo's epilogue ("stack smashing detected", SIGABRT); zorvick2 runs to its end.
continue

# zorvick1 is still there, stopped at the signal; end it, so that quitting gdb asks nothing.
if $_isvoid($_exitcode)
  kill
end
