# needs: program=zorvick1,zorvick2 terminal unsanitized
# The same eight-term fill of the four-element array, for either demo. Run from the build directory:
#   gdb -q -x ../../docs/instructor/gdb/overrun.gdb ./zorvick1
#   gdb -q -x ../../docs/instructor/gdb/overrun.gdb ./zorvick2
# The pager would stop a replay on a short terminal.
set pagination off

break fill_seq
run
finish

# Without its breakpoint, the call below would stop inside fill_seq instead of returning.
delete
call fill_seq(arr, 8)
print arr[0]@8

# zorvick1 dies in demo's epilogue ("stack smashing detected", SIGABRT); zorvick2 runs to its end.
continue

# zorvick1 is still there, stopped at the signal; end it, so that quitting gdb asks nothing.
if $_isvoid($_exitcode)
  kill
end
