# needs: program=lintaver
# Find the quiz's answer with gdb alone. Run from the build directory:
#   gdb -q -x ../../docs/instructor/gdb/lintaver.gdb ./lintaver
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

# Stop at the start of main, before the quiz asks anything.
break main
run < /dev/null > /dev/null

# The quiz keeps its own copy of the sentence's expected second half.
x/s correct

# The list module has no debug records, so gdb knows only its symbols' addresses.
info address choices
info address choices_actual
info address nodes

# choices holds the address of the list header, choices_actual.
x/gx &choices

# The header: first, a pointer at offset 0; count, an int at offset 8.
x/gx &choices_actual
x/dw (char *)&choices_actual + 8

# list_get's code shows both offsets: count at 8 from the header, next at 0x100 (256) in a node.
disassemble list_get

# Each node starts with its text, so x/s on a node's address prints its quotation.
x/s *(char **)&choices_actual

# Follow next from first, counting positions from 0; a node's slot is its index in nodes, 264 bytes a node.
set $nodes = (char *)&nodes
set $node = *(char **)&choices_actual
set $position = 0
while $node != 0
  printf "position %d, slot %d: %s\n", $position, ($node - $nodes) / 264, $node
  set $node = *(char **)($node + 256)
  set $position = $position + 1
end
printf "end of list after %d nodes\n", $position

# End the program, so that quitting gdb asks nothing.
kill
