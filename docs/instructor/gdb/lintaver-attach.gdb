# needs: program=lintaver attach
# Attached to a quiz that waits at its prompt, started by the student in another terminal:
#   gdb -q -p PID -x .../docs/instructor/gdb/lintaver-attach.gdb
# The pager would stop a replay on a short terminal.
set pagination off

# The quiz waits inside the C library's read, called from read_index, called from main.
backtrace
show disable-randomization
printf "main's code runs at %p: randomised, since gdb did not start this process\n", main

# Let it go on without gdb; it still waits for its number.
detach
