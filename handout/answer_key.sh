#!/usr/bin/env bash
# Writes the instructors' answer key, readable by its owner only: one row per student, from each
# variant's key file.
# Usage: answer_key.sh OUT STUDENT=KEY_FILE...   (STUDENT is empty for a build without a roster)
set -euo pipefail
umask 077
out=$1
shift
{
    echo "student,position,slot,chain"
    for row in "$@"; do
        key=$(cat -- "${row#*=}")
        printf '%s,%s\n' "${row%%=*}" "$key"
    done
} >"$out.part"
mv -- "$out.part" "$out"
