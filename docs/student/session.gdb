# Records a gdb session for handing in. Start gdb with it, in the folder you work in:
#   gdb -x session.gdb ./lintaver
# Long listings then scroll by instead of stopping at "--Type <RET> for more".
set pagination off

# Echo each command, prefixed with "+", so that the record shows what was typed.
set trace-commands on

# Append gdb's side of the session to gdb-session.txt; earlier sessions stay in it.
# "set logging enabled on" needs gdb 12 or later; an older gdb needs "set logging on" instead.
set logging file gdb-session.txt
set logging overwrite off
set logging enabled on

# Keep the commands typed at the terminal, for the up arrow in later sessions
# (gdb saves none from -ex, command files or batch mode).
set history save on
set history filename .gdb_history
