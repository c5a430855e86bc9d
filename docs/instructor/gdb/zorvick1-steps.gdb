# needs: program=zorvick1 unsanitized
# The everyday loop in fill_seq: stepping, displays, a conditional breakpoint, an ignore count. Run from the build directory:
#   gdb -q -x ../../docs/instructor/gdb/zorvick1-steps.gdb ./zorvick1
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

# break demo lands on its first instruction (-Og sets up no frame pointer for gdb to skip), which the line table gives to the brace.
break demo
run > /dev/null
next
step
info args
info locals

# Two rounds of the loop, with the array shown after every stop.
display *a@4
next
next
next
next
undisplay

# until at the loop's head runs the loop out: it stops back in demo.
until

# The condition stops the loop's body once, in its third round.
delete
break zorvick1.cpp:12 if i == 2
run > /dev/null
printf "stopped in round i = %d with the array so far: ", i
output *a@4
echo \n

# An ignore count of 2 lets the body's breakpoint pass twice and stop in the third round too.
delete
break zorvick1.cpp:12
ignore $bpnum 2
run > /dev/null
printf "after ignoring two crossings, i = %d\n", i
info breakpoints
kill
