# needs: program=lintaver
# The answer key's derivations for the quiz, each on a labelled line. Run from the build directory:
#   gdb -q -x ../../docs/instructor/gdb/lintaver-key.gdb ./lintaver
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

# Stop before the quiz reads anything; its own output would only clutter the key.
break main
run < /dev/null > /dev/null

# The text main compares the selected quotation with.
printf "expected text: %s\n", correct

# choices is a typeless pointer; the address it holds is the list header's.
info address choices
printf "choices holds %p\n", *(char **)&choices
info symbol *(char **)&choices

# list_get(list in %rdi, index in %esi): its cmp shows count's offset, its loop's mov next's.
disassemble list_get

# The header read by hand at the offsets list_get uses, and the count the quiz's prompt shows.
printf "header choices_actual at %p\n", &choices_actual
printf "first: %p\n", *(char **)&choices_actual
printf "count: %d\n", *(int *)((char *)&choices_actual + 8)
printf "max_size returns %d\n", (int) max_size()

# The walk: a node's slot is its distance from nodes in 264-byte records (256 text bytes, then next).
printf "nodes at %p\n", &nodes
set $nodes = (char *)&nodes
set $node = *(char **)&choices_actual
set $position = 0
set $answer = -1
set $answer_node = (char *) 0
while $node != 0
  printf "position %d: slot %d at %p\n", $position, ($node - $nodes) / 264, $node
  if $_streq($node, correct)
    set $answer = $position
    set $answer_node = $node
  end
  set $node = *(char **)($node + 256)
  set $position = $position + 1
end
printf "positions walked: %d\n", $position
printf "answer: position %d, slot %d, node %p\n", $answer, ($answer_node - $nodes) / 264, $answer_node
info symbol $answer_node

# For the heap question: once the prompt is out, stdio's buffer and so [heap] exist.
tbreak fflush
continue
info proc mappings

# End the program, so that quitting gdb asks nothing.
kill
