# needs: program=zorvick2,lintaver
# Who sets up the thread block that %fs points to, and where it lies. Run from the build directory, on each program:
#   gdb -q -x ../../docs/instructor/gdb/thread-block.gdb ./zorvick2
#   gdb -q -x ../../docs/instructor/gdb/thread-block.gdb ./lintaver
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

# The fs base is set by the arch_prctl system call, before main.
catch syscall arch_prctl
run < /dev/null > /dev/null
backtrace
printf "set up from pc %p\n", $pc
delete

# Once main's first line is out, stdio has allocated its buffer, so [heap] exists in both programs.
tbreak puts
continue
finish
printf "fs base: %p\n", $fs_base
info proc mappings
kill
