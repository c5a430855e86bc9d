#!/usr/bin/env bash
# Packs a student handout so that the same files give the same archive bytes anywhere: one
# top folder, sorted members, fixed mtime, owners and modes, and no timestamp in the gzip header.
# The members are dated SOURCE_DATE_EPOCH when it is set, else the time of the checkout's commit.
# Usage: pack.sh ARCHIVE TOP_FOLDER SOURCE_DIR FILE...
set -euo pipefail
archive=$1 top=$2 src=$3
shift 3
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$src" log -1 --format=%ct 2>/dev/null || echo 0)}

stage=$(mktemp -d "$archive.stage-XXXXXX")
trap 'rm -rf "$stage" "$archive.part"' EXIT
mkdir "$stage/$top"
cp -- "$@" "$stage/$top/"
tar --sort=name --mtime="@$epoch" --owner=0 --group=0 --numeric-owner --mode=u=rwX,go=rX --format=gnu \
    -C "$stage" -cf - "$top" | gzip -n >"$archive.part"
mv "$archive.part" "$archive"
