# needs: program=zorvick1 unsanitized
# One call of fill_seq recorded and run backwards. Run from the build directory:
#   gdb -q -x ../../docs/instructor/gdb/zorvick1-record.gdb ./zorvick1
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

# Record only the kit's own code: fill_seq's loop holds no vector instruction, and the C library's
# string code may hold some that gdb's recorder does not know.
break demo
run > /dev/null
next
record full
next

# Backwards into fill_seq's last line, where i is out of scope, back to its loop with the loop done,
# back into the last round with its store undone, back out to the call.
reverse-step
info locals
reverse-step
info locals
printf "after two reverse-steps: a = {%d, %d, %d, %d}\n", a[0], a[1], a[2], a[3]
reverse-step
printf "after three reverse-steps: i = %d, a[3] = %d\n", i, a[3]
reverse-finish
record stop

# One printf line recorded: gdb stops at the first vector instruction of the C library's string code
# that its recorder does not know (AVX-512's with gdb 13 to 16, AVX2's before gdb 16), or records
# the line and stops at the loop's head.
next
next
record full
next
record stop
kill
