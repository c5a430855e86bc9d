#!/usr/bin/env bash
# Builds the deliverables, the answer key and the student handout again from a copy of the
# checkout at another path, twice: with the build directory inside the copy under another build
# type, and with it outside the copy altogether, reached through a symbolic link and made by the
# other generator (Ninja or Unix Makefiles). Every path holds a space. Every file must be
# byte-identical to this build's, and the two copies' archives to each other. A term build is
# rebuilt from its own secret file and roster.
# Usage: reproducible.sh SOURCE_DIR BUILD_DIR SCRATCH_DIR CMAKE GENERATOR MAKE_PROGRAM C_COMPILER CXX_COMPILER
#                        HANDOUT SECRET_FILE ROSTER   (the last two empty for the canonical build)
set -euo pipefail
src=$1 build=$2 scratch=$3 cmake=$4 generator=$5 make_program=$6 cc=$7 cxx=$8 handout=$9 secret_file=${10} roster=${11}

mkdir -p -- "$scratch"
tmp=$(mktemp -d "$scratch/reproduce-XXXXXX")
trap 'rm -rf -- "$tmp"' EXIT
copy="$tmp/another place/checkout"
mkdir -p -- "$copy"
# The copy keeps .git, whose commit time dates the archive's members, and leaves build trees behind.
tar -C "$src" --exclude=./build --exclude="./$(realpath --relative-to="$src" "$build")" -cf - . | tar -C "$copy" -xf -

# The outside build directory is reached through a symbolic link, which the compiler resolves.
mkdir "$tmp/real outside"
ln -s "real outside" "$tmp/outside"

# The other generator, with the make program it needs.
if [ "$generator" = Ninja ]; then
    other=("Unix Makefiles" "$(command -v make)")
else
    other=(Ninja "$(command -v ninja)")
fi

status=0
# Each tree: its directory, build type, generator and make program.
trees=("$copy/build/re produce" Release "$generator" "$make_program"
       "$tmp/outside/build" RelWithDebInfo "${other[@]}")
for ((t = 0; t < ${#trees[@]}; t += 4)); do
    dir=${trees[t]} type=${trees[t + 1]} gen=${trees[t + 2]} make=${trees[t + 3]}
    where="${dir#"$tmp"/} ($gen)"
    "$cmake" -S "$copy" -B "$dir" -G "$gen" -DCMAKE_MAKE_PROGRAM="$make" -DCMAKE_C_COMPILER="$cc" \
        -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE="$type" -DKIT_SECRET_FILE="$secret_file" \
        -DKIT_ROSTER="$roster" -DKIT_TESTS=OFF >/dev/null
    "$cmake" --build "$dir" >/dev/null
    for file in lintaver lintobel zorvick1 zorvick2 answer-key.csv; do
        if cmp -- "$build/$file" "$dir/$file"; then
            echo "$file: identical in $where"
        else
            status=1
        fi
    done
    # The copy's debug records lead gdb, started in its build directory, to the copy's sources.
    listing=$(cd "$dir" && gdb -nx -batch -ex 'list main' ./lintaver 2>&1)
    if grep -q 'int main()' <<<"$listing"; then
        echo "gdb lists the sources in $where"
    else
        echo "gdb did not find the sources in $where:"; echo "$listing"; status=1
    fi
done
# The archive is dated by the commit, which may have moved on since this tree was built, so the
# two fresh copies are compared with each other.
if cmp -- "$copy/build/re produce/$handout" "$tmp/outside/build/$handout"; then
    echo "$handout: identical in both copies"
else
    status=1
fi
exit $status
