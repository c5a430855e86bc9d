#!/usr/bin/env bash
# Instructions executed (callgrind) and peak memory of each program, beside an empty main
# built with the same flags and link mode; then get_it's cost at each list position.
# Programs run with an empty environment: the loader's start-up work grows with it.
# Usage: bench.sh BUILD_DIR
set -euo pipefail
build=$1
tmp=$(mktemp -d /tmp/kit-bench-XXXXXX)
trap 'rm -rf "$tmp"' EXIT

# Instructions executed by a program on the given input, within the named function only if one is given.
instructions() {
    local program=$1 input=$2 function=${3:-}
    local toggle=()
    [ -n "$function" ] && toggle=(--toggle-collect="$function")
    printf '%s' "$input" | env -i "$(command -v valgrind)" --tool=callgrind "${toggle[@]}" --callgrind-out-file="$tmp/out" \
        "$build/$program" >/dev/null 2>"$tmp/log" || true
    awk '/^totals:/ {print $2}' "$tmp/out"
}

# The median of five runs: resident pages vary a little from run to run, unlike instructions.
peak_kib() {
    for _ in 1 2 3 4 5; do
        printf '%s' "$2" | env -i "$build/bench/peak_rss" "$build/$1" 2>&1 >/dev/null
    done | sort -n | sed -n 3p
}

floor_dynamic=$(instructions bench/empty_dynamic "")
floor_static=$(instructions bench/empty_static "")

echo "| program | link | instructions | empty main | over the floor | peak RSS (KiB) | empty main (KiB) |"
echo "|---|---|---:|---:|---:|---:|---:|"
for row in "lintaver dynamic 6" "zorvick1 static" "zorvick2 static"; do
    read -r program link input <<<"$row"
    input=${input:+$input$'\n'}
    floor=$([ "$link" = dynamic ] && echo "$floor_dynamic" || echo "$floor_static")
    count=$(instructions "$program" "$input")
    over=$(awk -v a="$count" -v b="$floor" 'BEGIN {printf "%+.1f%%", 100 * (a - b) / b}')
    echo "| $program | $link | $count | $floor | $over | $(peak_kib "$program" "$input") | $(peak_kib bench/empty_$link "") |"
done

echo
echo "| position | get_it instructions |"
echo "|---:|---:|"
for position in $(seq 0 14); do
    echo "| $position | $(instructions lintaver "$position"$'\n' get_it) |"
done
