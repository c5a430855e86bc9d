#!/usr/bin/env bash
# Shell: the commit's date is asked of git on every build and the stamp rewritten only when it changes, in a few lines that a CMake script would only lengthen.
# Writes the date of the archives' members, in seconds since the epoch, to a stamp file that
# changes only when the date does: SOURCE_DATE_EPOCH when set, else the time of the checkout's
# commit, else (a tree with no git history, such as an exported one) zero.
# Usage: epoch.sh SOURCE_DIR STAMP
set -euo pipefail
src=$1 stamp=$2
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
    epoch=$SOURCE_DATE_EPOCH
elif [ -e "$src/.git" ]; then
    epoch=$(git -C "$src" log -1 --format=%ct)
else
    epoch=0
fi
[ "$epoch" -ge 0 ] 2>/dev/null || { echo "epoch.sh: \"$epoch\" is no date in seconds" >&2; exit 1; }
if [ "$(cat "$stamp" 2>/dev/null)" != "$epoch" ]; then
    echo "$epoch" >"$stamp.part"
    mv "$stamp.part" "$stamp"
fi
