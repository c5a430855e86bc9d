#!/usr/bin/env bash
# Instructions executed (callgrind) and peak memory of each program, beside an empty main
# built with the same flags and link mode; the quiz's read against a plain scanf("%d") build;
# then get_it's cost at each list position.
# Programs run with an empty environment: the loader's start-up work grows with it.
# Usage: bench.sh BUILD_DIR
set -euo pipefail
build=$1
mkdir -p -- "$build/bench/scratch"
tmp=$(mktemp -d "$build/bench/scratch/bench-XXXXXX")
trap 'rm -rf -- "$tmp"' EXIT
valgrind=$(command -v valgrind) || { echo "bench.sh: valgrind is not installed" >&2; exit 1; }

blank_bytes=$((4 << 20))
printf '6\n' >"$tmp/six"
: >"$tmp/empty"
head -c "$blank_bytes" /dev/zero | tr '\0' ' ' >"$tmp/blanks"

# Instructions executed by a program on an input file, within the named function only if one is given.
# The programs end with status 0 or 1; anything else, or no profile written, means the run failed.
instructions() {
    local program=$1 input=$2 function=${3:-} status=0
    local toggle=()
    [ -n "$function" ] && toggle=(--toggle-collect="$function")
    rm -f "$tmp/out"
    env -i "$valgrind" --tool=callgrind "${toggle[@]}" --callgrind-out-file="$tmp/out" \
        "$build/$program" <"$input" >/dev/null 2>"$tmp/log" || status=$?
    if [ "$status" -gt 1 ] || ! grep -q '^totals:' "$tmp/out" 2>/dev/null; then
        echo "bench.sh: callgrind failed on $program (status $status):" >&2
        cat "$tmp/log" >&2
        exit 1
    fi
    awk '/^totals:/ {print $2}' "$tmp/out"
}

# The median of five runs: resident pages vary a little from run to run, unlike instructions.
peak_kib() {
    for _ in 1 2 3 4 5; do
        env -i "$build/bench/peak_rss" "$build/$1" <"$2" 2>&1 >/dev/null
    done | sort -n | sed -n 3p
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }

floor_dynamic=$(instructions bench/empty_dynamic "$tmp/empty")
floor_static=$(instructions bench/empty_static "$tmp/empty")

echo "| program | link | instructions | empty main | over the floor | peak RSS (KiB) | empty main (KiB) |"
echo "|---|---|---:|---:|---:|---:|---:|"
for row in "lintaver dynamic six" "zorvick1 static empty" "zorvick2 static empty"; do
    read -r program link input <<<"$row"
    floor=$([ "$link" = dynamic ] && echo "$floor_dynamic" || echo "$floor_static")
    count=$(instructions "$program" "$tmp/$input")
    over=$(awk -v a="$count" -v b="$floor" 'BEGIN {printf "%+.1f%%", 100 * (a - b) / b}')
    echo "| $program | $link | $count | $floor | $over | $(peak_kib "$program" "$tmp/$input") | $(peak_kib bench/empty_$link "$tmp/empty") |"
done

echo
echo "| quiz's read | instructions with input 6 | per blank byte (4 MiB of blanks) |"
echo "|---|---:|---:|"
declare -A startup blanks
for row in "read_index lintaver" 'plain scanf("%d") bench/plain_scanf'; do
    program=${row##* } name=${row% *}
    startup[$program]=$(instructions "$program" "$tmp/six")
    blanks[$program]=$(($(instructions "$program" "$tmp/blanks") - $(instructions "$program" "$tmp/empty")))
    echo "| $name | ${startup[$program]} | $(ratio "${blanks[$program]}" "$blank_bytes") |"
done
echo "| read_index against plain scanf | $(ratio "${startup[lintaver]}" "${startup[bench/plain_scanf]}") |" \
    "$(ratio "${blanks[lintaver]}" "${blanks[bench/plain_scanf]}") |"

echo
echo "| position | get_it instructions |"
echo "|---:|---:|"
for position in $(seq 0 14); do
    echo "$position" >"$tmp/position"
    echo "| $position | $(instructions lintaver "$tmp/position" get_it) |"
done
