# needs: program=zorvick1 scratch unsanitized
# The canary's abort kept in a core file, and read back without the process. Run from a folder it may write to:
#   gdb -q -x .../docs/instructor/gdb/zorvick1-core.gdb .../zorvick1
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

# The eight-term overrun of A5, stopped at the abort.
break fill_seq
run > /dev/null
finish
delete
call fill_seq(arr, 8)
continue
backtrace

# demo's frame, found by name: its pc lies past demo's last instruction, a call that does not return,
# so "frame function demo" finds no frame, and info symbol names main.
set $level = 0
while !$_caller_is("demo", $level) && $level < 30
  set $level = $level + 1
end
frame $level
printf "demo's frame at pc %p\n", $pc
info symbol $pc
info symbol $pc - 1
info frame

# The snapshot, written into the current folder; then the process ends.
gcore zorvick1.core
kill

# The same state, read from the file alone.
core-file zorvick1.core
backtrace
set $level = 0
while !$_caller_is("demo", $level) && $level < 30
  set $level = $level + 1
end
frame $level
print arr
printf "core's demo frame at pc %p\n", $pc

# run on a core starts a new live process from the program file, and the core is dropped.
run > /dev/null
info program
