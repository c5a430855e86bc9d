#!/usr/bin/env bash
# Keeps a stamp whose bytes change whenever a file's do: its path, inode, size and change time,
# which no copy or editor can keep. The stamp is rewritten only then, so what depends on the
# stamp is rebuilt only then; and the file's bytes themselves never land in the build tree.
# Usage: stamp.sh FILE STAMP
set -euo pipefail
file=$1 stamp=$2
line="$file $(stat -L -c '%d %i %s %y %z' -- "$file")"
if [ "$(cat -- "$stamp" 2>/dev/null)" != "$line" ]; then
    printf '%s\n' "$line" >"$stamp.part"
    mv -- "$stamp.part" "$stamp"
fi
