# Sets up a gdb session for handing in; ./record starts gdb with it. Started by hand, from the kit's folder:
#   gdb -x session.gdb ./lintaver
# Long listings then scroll by instead of stopping at "--Type <RET> for more".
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

# debuginfod would fetch the C library's sources, so that step would go into them, and it would ask
# a question at the first run; gdb 12 and later know the setting.
if $_gdb_major >= 12
  set debuginfod enabled off
end

# Echo each command, prefixed with "+", so that the record shows what was typed.
set trace-commands on

# Append gdb's side of the session to gdb-session.txt; earlier sessions stay in it.
# "set logging enabled on" needs gdb 12 or later; an older gdb needs "set logging on" instead.
set logging file gdb-session.txt
set logging overwrite off
set logging enabled on

# Keep the commands typed at the terminal, for the up arrow in later sessions
# (gdb saves none from -ex, command files or batch mode).
set history save on
set history filename .gdb_history
