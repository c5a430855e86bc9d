#!/usr/bin/env bash
# Builds the deliverables again from a copy of the sources at another path, with the same
# build directory below it but another build type, and demands byte-identical files.
set -euo pipefail
src=$1 build=$2 generator=$3

rel=$(realpath --relative-to="$src" "$build")
case $rel in
    ..*) echo "the build directory lies outside the source tree; nothing to compare"; exit 77 ;;
esac

tmp=$(mktemp -d /tmp/kit-reproduce-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
copy=$tmp/another/checkout
mkdir -p "$copy"
tar -C "$src" --exclude="./${rel%%/*}" --exclude=./.git -cf - . | tar -C "$copy" -xf -

cmake -S "$copy" -B "$copy/$rel" -G "$generator" -DCMAKE_BUILD_TYPE=Release -DKIT_TESTS=OFF >/dev/null
cmake --build "$copy/$rel" >/dev/null

status=0
for file in lintaver lintobel zorvick1 zorvick2; do
    if cmp "$build/$file" "$copy/$rel/$file"; then
        echo "$file: identical"
    else
        status=1
    fi
done

# The copy's debug records lead gdb, started in its build directory, to the copy's sources.
listing=$(cd "$copy/$rel" && gdb -nx -batch -ex 'list main' ./lintaver 2>&1)
if grep -q 'int main()' <<<"$listing"; then
    echo "gdb lists the sources from the copy's build directory"
else
    echo "gdb did not find the sources:"; echo "$listing"; status=1
fi
exit $status
