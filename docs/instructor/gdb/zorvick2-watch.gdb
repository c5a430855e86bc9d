# needs: program=zorvick2 unsanitized
# A watchpoint on the word after the heap block stops at the store that overruns it. Run from the build directory:
#   gdb -q -x ../../docs/instructor/gdb/zorvick2-watch.gdb ./zorvick2
# The pager would stop a replay on a short terminal.
set pagination off

# The program overruns the block itself once its argument says eight terms.
break fill_seq
run > /dev/null
set var n = 8
set $usable = (unsigned long) malloc_usable_size(a)
set $after = (unsigned long *) ((char *) a + $usable)
printf "usable bytes: %lu; watched word at %p holds %#lx\n", $usable, $after, *$after

# -l watches the memory itself, past the end of fill_seq's frame.
delete
watch -l *$after
continue
backtrace
printf "first change: i = %d, word = %#lx\n", i, *$after
continue
printf "second change: i = %d, word = %#lx\n", i, *$after
info args
kill
