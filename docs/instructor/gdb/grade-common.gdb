# The values that are the same in every student's kit, taken from the built programs for
# kit-grade, each on a line "name: value". Run from the top of the build directory:
#   gdb -batch -nx -q -x ../../docs/instructor/gdb/grade-common.gdb
set pagination off
set confirm off

# The stack demo: the canary's copy in demo's frame, and the shortest fill that reaches it.
file ./zorvick1
break fill_seq
run > /dev/null 2>&1
finish
find /g (char *)$sp, (char *)$sp + 0x40, *(unsigned long *)($fs_base + 0x28)
printf "canary-from-arr: %d\n", (char *)$_ - (char *)&arr
kill
# Each length is tried on a fresh run; the abort ends the process, so $_exitsignal tells.
handle SIGABRT nostop noprint
set $n = 4
set $fired = 0
while !$fired && $n < 64
  set $n = $n + 1
  enable
  run > /dev/null 2>&1
  finish
  disable
  call fill_seq(arr, $n)
  continue
  set $fired = !$_isvoid($_exitsignal)
end
if $fired
  printf "smallest-firing-length: %d\n", $n
end
delete

# The quiz: the header's count is the field that holds max_size(); next is the first field of
# the head node that points into nodes; a node's size is the smallest distance between two.
file ./lintaver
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
