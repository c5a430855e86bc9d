#!/usr/bin/env bash
# Wall-clock time to build the handouts of a 100-student roster in a fresh build tree, on 2
# cores (taskset) and on every core: a measurement to read, never a test to pass. The trees are
# made, and removed, in a scratch folder of the build tree that runs it.
# Usage: handouts.sh SOURCE_DIR SCRATCH_DIR CMAKE GENERATOR
set -euo pipefail
src=$1 scratch=$2 cmake=$3 generator=$4
mkdir -p -- "$scratch"
tmp=$(mktemp -d "$scratch/handouts-XXXXXX")
trap 'rm -rf -- "$tmp"' EXIT
for i in $(seq -w 1 100); do echo "student$i"; done >"$tmp/roster.txt"
(umask 077 && echo "the benchmark's own secret" >"$tmp/secret")
cores=$(nproc)

# The build's CPU time (user and system, every process) beside its wall-clock time: on a shared
# machine the first says what the work costs, the second what the other loads left of it.
TIMEFORMAT='%R %U %S'
echo "| cores | configure (s) | build the 100 handouts (s) | its CPU (s) | archives |"
echo "|---:|---:|---:|---:|---:|"
for jobs in 2 "$cores"; do
    dir=$tmp/build-$jobs
    start=$(date +%s.%N)
    "$cmake" -S "$src" -B "$dir" -G "$generator" -DKIT_TESTS=OFF -DKIT_SECRET_FILE="$tmp/secret" \
        -DKIT_ROSTER="$tmp/roster.txt" >/dev/null
    configured=$(date +%s.%N)
    { time taskset -c "0-$((jobs - 1))" "$cmake" --build "$dir" --target handouts --parallel "$jobs" >/dev/null 2>&3; } 3>&2 2>"$tmp/time"
    read -r wall user system <"$tmp/time"
    archives=$(find "$dir/handouts" -mindepth 1 -name 'lintaver-kit-student-*-student*.tar.gz' | wc -l)
    [ "$archives" = 100 ] || { echo "handouts.sh: $archives archives, not 100" >&2; exit 1; }
    awk -v j="$jobs" -v a="$start" -v b="$configured" -v w="$wall" -v u="$user" -v s="$system" -v n="$archives" \
        'BEGIN {printf "| %s | %.1f | %.1f | %.1f | %d |\n", j, b - a, w, u + s, n}'
done
