#!/usr/bin/env bash
# Wall-clock time and peak memory for kit-grade to grade one student whose recording was made to
# blow its screen up, for each such recording: a measurement to read, never a test to pass. Each
# recording's timing file claims a terminal of 512 rows by 4096 columns, the largest the screen
# once took as it stood. A fresh term tree with a roster of one student per bomb is built in a
# scratch folder of the build tree that runs it, and removed; each bomb is graded alone.
# Usage: screen.sh SOURCE_DIR SCRATCH_DIR CMAKE GENERATOR PEAK_RSS   (KIT_BENCH_KEEP=1 keeps the tree)
set -euo pipefail
src=$1 scratch=$2 cmake=$3 generator=$4 peak_rss=$5
mkdir -p -- "$scratch"
tmp=$(mktemp -d "$scratch/screen-XXXXXX")
trap '[ -n "${KIT_BENCH_KEEP-}" ] || rm -rf -- "$tmp"' EXIT
bombs=(enters-and-cursor-up enters-and-a-print-each-line delete-512-lines insert-512-lines region-line-feeds insert-characters)
printf '%s\n' "${bombs[@]}" >"$tmp/roster.txt"
(umask 077 && echo "the screen benchmark's own secret" >"$tmp/secret")
dir=$tmp/build
# The scratch folder lies in the build tree, so configure warns that the secret does: it is the benchmark's own.
"$cmake" -S "$src" -B "$dir" -G "$generator" -DKIT_TESTS=OFF -DKIT_SECRET_FILE="$tmp/secret" \
    -DKIT_ROSTER="$tmp/roster.txt" >"$tmp/build.log" 2>&1 &&
    "$cmake" --build "$dir" --target kit_grade lintaver handouts >>"$tmp/build.log" 2>&1 ||
    { cat "$tmp/build.log" >&2; exit 1; }

# Copies of PIECE, BYTES in all, made by doubling a file.
repeat() {
    printf '%s' "$1" >"$tmp/piece"
    while [ "$(stat -c %s "$tmp/piece")" -lt "$2" ]; do
        cat "$tmp/piece" "$tmp/piece" >"$tmp/double" && mv "$tmp/double" "$tmp/piece"
    done
    head -c "$2" "$tmp/piece"
}
wrapped=$(head -c $((8 * 4096)) /dev/zero | tr '\0' w)  # a line wrapped over every row of the claimed screen
# bomb NAME SETUP TYPED BOMB-PIECE BOMB-BYTES: a recording as script --log-io writes it.
bomb() {
    local folder=$tmp/$1/$1/recordings
    mkdir -p -- "$folder"
    local log=$folder/20250101T100000Z-lintaver.log timing=$folder/20250101T100000Z-lintaver.timing
    {
        echo 'Script started on 2025-01-01 10:00:00+00:00 [COMMAND="exec record"]'
        printf '%s' "$2"
        printf '%s' "$3"
        repeat "$4" "$5"
    } >"$log"
    {
        printf 'H 0.000000 START_TIME 2025-01-01 10:00:00+00:00\nH 0.000000 COLUMNS 4096\nH 0.000000 LINES 512\n'
        printf 'O 0.010000 %d\n' "$(printf '%s' "$2" | wc -c)"
        [ -z "$3" ] || printf 'I 0.500000 %d\n' "$(printf '%s' "$3" | wc -c)"
        printf 'O 0.010000 %d\n' "$5"
    } >"$timing"
}
cr=$(printf '\r.') cr=${cr%.}
enters=$(repeat "$cr" 64)
esc=$(printf '\033')
lf=$(printf '\n.') lf=${lf%.}
bomb enters-and-cursor-up "$wrapped" "$enters" "$esc[A$lf" $((2200 << 10))
bomb enters-and-a-print-each-line "$wrapped" "$enters" "x$esc[A$lf" $((2200 << 10))
bomb delete-512-lines "$esc[?1049h$wrapped" "" "$esc[512M" $((4200 << 10))
bomb insert-512-lines "$esc[?1049h$wrapped" "" "$esc[512L" $((4200 << 10))
bomb region-line-feeds "$esc[2;511r$esc[511;1H" "" "$lf" $(((32 << 20) - 4096))
bomb insert-characters "${wrapped:0:4096}" "" "$cr$esc[4096@" $((4200 << 10))

echo "| recording | bytes (MB) | kit-grade (s) | peak memory (MiB) |"
echo "|---|---:|---:|---:|"
for name in "${bombs[@]}"; do
    bytes=$(du -sb "$tmp/$name" | cut -f1)
    start=$(date +%s.%N)
    "$peak_rss" "$dir/kit-grade" "$tmp/$name" "$tmp/grades-$name" >/dev/null 2>"$tmp/peak"
    end=$(date +%s.%N)
    peak=$(tail -n 1 "$tmp/peak")
    grep -q "^$name," "$tmp/grades-$name/grades.csv" || { echo "screen.sh: $name was not graded" >&2; exit 1; }
    awk -v n="$name" -v b="$bytes" -v s="$start" -v e="$end" -v p="$peak" \
        'BEGIN {printf "| %s | %.1f | %.2f | %.0f |\n", n, b / 1e6, e - s, p / 1024}'
done
