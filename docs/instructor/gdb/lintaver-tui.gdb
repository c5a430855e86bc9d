# needs: program=lintaver terminal
# The text user interface, for a terminal. Run from the build directory, on a terminal:
#   gdb -q -x ../../docs/instructor/gdb/lintaver-tui.gdb ./lintaver
# The pager would stop a replay on a short terminal.
set pagination off

break main
run < /dev/null > /dev/null
layout src
next
info win
layout asm
stepi
info win
tui disable
kill
