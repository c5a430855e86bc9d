#!/usr/bin/env bash
# Shell: GNU tar's --sort, --owner, --numeric-owner and --mode, and gzip -n, make the archive reproducible; cmake -E tar has none of them.
# Packs a student handout so that the same files give the same archive bytes anywhere: one
# top folder, sorted members, fixed mtime, owners and modes, and no timestamp in the gzip header.
# The members are dated by the stamp that epoch.sh writes. gzip's fastest level: a term packs one
# archive per student, and the better levels take three times as long for a twelfth less.
# Usage: pack.sh ARCHIVE TOP_FOLDER EPOCH_STAMP FILE...
set -euo pipefail
umask 077  # a student's archive holds their own quiz: the instructor hands it on, nobody else reads it
archive=$1 top=$2 epoch=$(cat "$3")
shift 3

stage=$(mktemp -d "$archive.stage-XXXXXX")
trap 'rm -rf "$stage" "$archive.part"' EXIT
mkdir "$stage/$top"
cp -- "$@" "$stage/$top/"
tar --sort=name --mtime="@$epoch" --owner=0 --group=0 --numeric-owner --mode=u=rwX,go=rX --format=gnu \
    -C "$stage" -cf - "$top" | gzip -n -1 >"$archive.part"
mv "$archive.part" "$archive"
