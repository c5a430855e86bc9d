# The values that are the same in every kit's stack demo, taken from the built zorvick1 for
# kit-grade, each on a line "name: value". Run from the top of the build directory:
#   gdb -batch -nx -q -x ../../docs/instructor/gdb/grade-zorvick1.gdb ./zorvick1
set pagination off
set confirm off

# The stack demo: the canary's copy in demo's frame, and the shortest fill that reaches it.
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
else
  kill
end
