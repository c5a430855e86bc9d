# needs: program=zorvick1 unsanitized
# One call of fill_seq recorded and run backwards. Run from the build directory:
#   gdb -q -x ../../docs/instructor/gdb/zorvick1-record.gdb ./zorvick1
# The pager would stop a replay on a short terminal.
set pagination off

# Record only the kit's own code: the C library's vector string code cannot be recorded.
break demo
run > /dev/null
next
record full
next

# Backwards into fill_seq's last line, where i is out of scope, back to its loop with the loop done,
# back into the last round with its store undone, back out to the call.
reverse-step
info locals
reverse-step
info locals
printf "after two reverse-steps: a = {%d, %d, %d, %d}\n", a[0], a[1], a[2], a[3]
reverse-step
printf "after three reverse-steps: i = %d, a[3] = %d\n", i, a[3]
reverse-finish
record stop

# printf is where recording gives up.
next
next
record full
next
record stop
kill
