# needs: program=lintaver
# Find the quiz's answer with gdb alone. Run from the build directory:
#   gdb -q -x ../../docs/instructor/gdb/lintaver.gdb ./lintaver
# The pager would stop a replay on a short terminal.
set pagination off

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
