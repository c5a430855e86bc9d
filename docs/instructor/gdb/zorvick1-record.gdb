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

# Backwards into fill_seq's last line, back to its loop with the loop done, back out to the call.
reverse-step
reverse-step
info locals
reverse-finish
record stop

# printf is where recording gives up.
next
next
record full
next
record stop
kill
