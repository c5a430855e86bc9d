# needs: program=zorvick1 unsanitized
# A8: tbreak, disable and enable, delete N and clear, watch on a variable, advance, run with arguments. Run from the build directory:
#   gdb -q -x ../../docs/instructor/gdb/zorvick1-loop.gdb ./zorvick1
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

# A temporary breakpoint is gone once it has stopped the program.
tbreak demo
run > /dev/null
echo after the tbreak stop:\n
info breakpoints

# A disabled breakpoint stays listed with Enb n and stops nothing.
break fill_seq
set $fill = $bpnum
break zorvick1.cpp:42
disable $fill
run > /dev/null
echo with fill_seq's breakpoint disabled:\n
info breakpoints
enable $fill
delete $fill
clear zorvick1.cpp:42
echo after delete N and clear:\n
info breakpoints

# watch on an expression of fill_seq's frame: the store's old and new value, then gone with the frame.
break fill_seq
run > /dev/null
watch a[3]
continue
continue
delete

# advance runs to a line, as a tbreak there would, and leaves nothing behind.
tbreak demo
run > /dev/null
advance 42
info breakpoints

# run with arguments and a redirection; a later bare run keeps both, set args clears them.
tbreak demo
run one two > /dev/null
info proc cmdline
show args
tbreak demo
run
info proc cmdline
echo the bare run goes on to its end:\n
continue
set args
show args
echo after set args, the output is on gdb's again:\n
run
