#!/usr/bin/env bash
# Builds the deliverables and the student handout again from a copy of the checkout at another
# path, twice: with the build directory inside the copy under another build type, and with it
# outside the copy altogether and reached through a symbolic link. Every file must be
# byte-identical to this build's, and the two copies' archives to each other.
# Usage: reproducible.sh SOURCE_DIR BUILD_DIR CMAKE GENERATOR MAKE_PROGRAM C_COMPILER CXX_COMPILER HANDOUT
set -euo pipefail
src=$1 build=$2 cmake=$3 generator=$4 make_program=$5 cc=$6 cxx=$7 handout=$8
# A variant build keeps its secret here, and nowhere a test log would show it.
variant=$(cat "$build/module/secret" 2>/dev/null || true)

tmp=$(mktemp -d "${TMPDIR:-/tmp}/kit-reproduce-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
copy=$tmp/another/checkout
mkdir -p "$copy"
# The copy keeps .git, whose commit time dates the archive's members, and leaves build trees behind.
tar -C "$src" --exclude=./build --exclude="./$(realpath --relative-to="$src" "$build")" -cf - . | tar -C "$copy" -xf -

# The outside build directory is reached through a symbolic link, which the compiler resolves.
mkdir "$tmp/real-outside"
ln -s real-outside "$tmp/outside"

status=0
for tree in "$copy/build/reproduce Release" "$tmp/outside/build RelWithDebInfo"; do
    read -r dir type <<<"$tree"
    "$cmake" -S "$copy" -B "$dir" -G "$generator" -DCMAKE_MAKE_PROGRAM="$make_program" \
        -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE="$type" -DKIT_VARIANT="$variant" -DKIT_TESTS=OFF >/dev/null
    "$cmake" --build "$dir" >/dev/null
    for file in lintaver lintobel zorvick1 zorvick2 answer-key.csv; do
        if cmp "$build/$file" "$dir/$file"; then
            echo "$file: identical in ${dir#"$tmp"/}"
        else
            status=1
        fi
    done
    # The copy's debug records lead gdb, started in its build directory, to the copy's sources.
    listing=$(cd "$dir" && gdb -nx -batch -ex 'list main' ./lintaver 2>&1)
    if grep -q 'int main()' <<<"$listing"; then
        echo "gdb lists the sources in ${dir#"$tmp"/}"
    else
        echo "gdb did not find the sources in $dir:"; echo "$listing"; status=1
    fi
done
# The archive is dated by the commit, which may have moved on since this tree was built, so the
# two fresh copies are compared with each other.
if cmp "$copy/build/reproduce/$handout" "$tmp/outside/build/$handout"; then
    echo "$handout: identical in both copies"
else
    status=1
fi
exit $status
