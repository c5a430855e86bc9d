# Records a gdb session for handing in. Start gdb with it, in the folder you work in:
#   gdb -x session.gdb ./lintaver
# Long listings then scroll by instead of stopping at "--Type <RET> for more".
set pagination off

# Echo each command, prefixed with "+", so that the record shows what was typed.
set trace-commands on

# Append gdb's side of the session to gdb-session.txt; earlier sessions stay in it.
set logging file gdb-session.txt
set logging overwrite off
set logging enabled on

# Keep the commands typed, for the up arrow in later sessions.
set history save on
set history filename .gdb_history
