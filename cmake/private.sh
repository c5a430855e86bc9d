#!/bin/sh
# Runs a compile readable by its owner only: a student's compiled module holds their answer. The
# output is removed first, since a compiler that rewrites a file keeps its earlier mode.
umask 077
previous=
for argument in "$@"; do
    [ "$previous" = -o ] && rm -f -- "$argument"
    previous=$argument
done
exec "$@"
