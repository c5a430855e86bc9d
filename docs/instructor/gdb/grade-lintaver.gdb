# The values that are the same in every student's quiz, taken from the built quiz for kit-grade,
# each on a line "name: value". Run from the top of the build directory:
#   gdb -batch -nx -q -x ../../docs/instructor/gdb/grade-lintaver.gdb ./lintaver
set pagination off
set confirm off

# The quiz: the header's count is the field that holds max_size(); next is the first field of
# the head node that points into nodes; a node's size is the smallest distance between two.
break main
run < /dev/null > /dev/null
set $max = (int) max_size()
set $o = 0
while $o < 64 && *(int *)((char *)&choices_actual + $o) != $max
  set $o = $o + 4
end
if $o < 64
  printf "count-offset: %d\n", $o
end
set $head = *(char **)&choices_actual
set $nodes = (char *)&nodes
set $o = 8
while $o < 4096 && (*(char **)($head + $o) < $nodes || *(char **)($head + $o) >= $nodes + 65536)
  set $o = $o + 8
end
if $o < 4096
  printf "next-offset: %d\n", $o
  set $next = $o
  set $size = 1 << 30
  set $node = $head
  while $node != 0
    if $node > $nodes && $node - $nodes < $size
      set $size = $node - $nodes
    end
    set $node = *(char **)($node + $next)
  end
  printf "node-size: %d\n", $size
end
printf "nodes-at: %#lx\n", (unsigned long) &nodes
kill
