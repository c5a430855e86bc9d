# needs: program=zorvick1 unsanitized
# The everyday loop in fill_seq: stepping, displays, a conditional breakpoint, an ignore count. Run from the build directory:
#   gdb -q -x ../../docs/instructor/gdb/zorvick1-steps.gdb ./zorvick1
# The pager would stop a replay on a short terminal.
set pagination off

# break demo lands on its first instruction (-Og sets up no frame pointer for gdb to skip), which the line table gives to the brace.
break demo
run > /dev/null
next
step
info args
info locals

# Two rounds of the loop, with the array shown after every stop.
display *a@4
next
next
next
next
undisplay

# until at the loop's head runs the loop out: it stops back in demo.
until

# The condition stops the loop's body once, in its third round.
delete
break zorvick1.cpp:12 if i == 2
run > /dev/null
printf "stopped in round i = %d with the array so far: ", i
output *a@4
echo \n

# An ignore count of 2 lets the body's breakpoint pass twice and stop in the third round too.
delete
break zorvick1.cpp:12
ignore $bpnum 2
run > /dev/null
printf "after ignoring two crossings, i = %d\n", i
info breakpoints
kill
