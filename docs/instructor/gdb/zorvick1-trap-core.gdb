# needs: program=zorvick1 scratch unsanitized
# A6.3 and C13.3: a gcore taken at a breakpoint reads back as ended by SIGTRAP, the signal of that stop.
# Run from a folder it may write to (it writes demo-stop.core):
#   gdb -q -x .../docs/instructor/gdb/zorvick1-trap-core.gdb .../zorvick1
# The pager would stop a replay on a short terminal.
set pagination off

break demo
run > /dev/null
gcore demo-stop.core
kill
core-file demo-stop.core
backtrace
