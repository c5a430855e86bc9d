# needs: program=lintaver scratch
# step runs over get_it, which has no line information; stepi enters it. Run from a folder it may write to:
#   gdb -q -x .../docs/instructor/gdb/lintaver-step.gdb .../lintaver
# The pager would stop a replay on a short terminal.
set pagination off

# Any number will do; the quiz must only get as far as get_it.
shell echo 0 > step-input.txt
break lintaver.cpp:93
run < step-input.txt > /dev/null
step
printf "after step, pc %p is in: ", $pc
info symbol $pc

run < step-input.txt > /dev/null
# A few instructions load the argument, then the call's own stepi lands on get_it's first byte.
set $steps = 0
while $pc != (unsigned long) &get_it && $steps < 100
  stepi
  set $steps = $steps + 1
end
printf "after %d stepi, pc %p is in: ", $steps, $pc
info symbol $pc
kill
