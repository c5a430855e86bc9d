#!/usr/bin/env bash
# Shell: each scenario copies the checkout with tar, configures and builds a tree of the copy and compares it with cmp and gdb, which ctest alone cannot do and C++ would only wrap.
# Builds the deliverables, the answer key and the student handout again from a copy of the
# checkout at another path, twice: with the build directory inside the copy under another build
# type, and with it outside the copy altogether, reached through a symbolic link and made by the
# other generator (Ninja or Unix Makefiles). Every path holds a space. Every file must be
# byte-identical to this build's, and the two copies' archives to each other. A term build is
# rebuilt from its own secret file and roster. Each step is a ctest test of its own, named by the
# first argument: copy (a fixture's setup), inside, outside (run side by side), archives, and
# clean (the fixture's cleanup).
# Usage: reproducible.sh STEP SOURCE_DIR BUILD_DIR SCRATCH_DIR CMAKE GENERATOR MAKE_PROGRAM C_COMPILER CXX_COMPILER
#                        HANDOUT SECRET_FILE ROSTER   (the last two empty for the canonical build)
set -Eeuo pipefail
# Unix Makefiles build one target at a time unless told; Ninja is parallel by itself.
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
scenario=$1 src=$2 build=$3 scratch=$4 cmake=$5 generator=$6 make_program=$7 cc=$8 cxx=$9 handout=${10}
secret_file=${11:-} roster=${12:-}  # empty ones may be dropped on the way
. "${BASH_SOURCE[0]%/*}/scenario.sh"

tmp=$scratch/reproduce
copy="$tmp/another place/checkout"
status=0

# Configures and builds one tree of the copy: its directory, build type, generator and make program.
build_tree() {
    local dir=$1 type=$2 gen=$3 make=$4
    local where="${dir#"$tmp"/} ($gen)"
    quietly "$cmake" -S "$copy" -B "$dir" -G "$gen" -DCMAKE_MAKE_PROGRAM="$make" -DCMAKE_C_COMPILER="$cc" \
        -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE="$type" -DKIT_SECRET_FILE="$secret_file" \
        -DKIT_ROSTER="$roster" -DKIT_TESTS=OFF || exit 1
    # What is compared, and nothing else (the grader is no part of it).
    quietly "$cmake" --build "$dir" --target programs answer_key handout || exit 1
    for file in lintaver lintobel zorvick1 zorvick2 answer-key.csv; do
        if cmp -- "$build/$file" "$dir/$file"; then
            echo "$file: identical in $where"
        else
            status=1
        fi
    done
    # The copy's debug records lead gdb, started in its build directory, to the copy's sources.
    local listing
    listing=$(cd "$dir" && gdb -nx -batch -ex 'list main' ./lintaver 2>&1) || true
    if grep -q 'int main()' <<<"$listing"; then
        echo "gdb lists the sources in $where"
    else
        echo "gdb did not find the sources in $where:"; echo "$listing"; status=1
    fi
}

case $scenario in
copy)
    rm -rf -- "$tmp"
    mkdir -p -- "$copy"
    # The copy keeps .git, whose commit time dates the archive's members, and leaves build trees behind.
    tar -C "$src" --exclude=./build --exclude="./$(realpath --relative-to="$src" "$build")" -cf - . | tar -C "$copy" -xf -
    # The outside build directory is reached through a symbolic link, which the compiler resolves.
    mkdir "$tmp/real outside"
    ln -s "real outside" "$tmp/outside"
    ;;
inside)
    build_tree "$copy/build/re produce" Release "$generator" "$make_program"
    ;;
outside)
    # The other generator, with the make program it needs.
    if [ "$generator" = Ninja ]; then
        build_tree "$tmp/outside/build" RelWithDebInfo "Unix Makefiles" "$(command -v make)"
    else
        build_tree "$tmp/outside/build" RelWithDebInfo Ninja "$(command -v ninja)"
    fi
    ;;
archives)
    # The archive is dated by the commit, which may have moved on since this tree was built, so the
    # two fresh copies are compared with each other.
    if cmp -- "$copy/build/re produce/$handout" "$tmp/outside/build/$handout"; then
        echo "$handout: identical in both copies"
    else
        status=1
    fi
    ;;
clean)
    rm -rf -- "$tmp"
    ;;
*)
    echo "FAIL: no step $scenario"; exit 2
    ;;
esac
exit $status
