#!/usr/bin/env bash
# Wall-clock time for kit-grade to grade a synthetic class of 500 students: a measurement to
# read, never a test to pass. A fresh term tree with a 500-student roster is built in a scratch
# folder of the build tree that runs it, and removed. Each hand-in holds a sheet and a recording
# of about 1,800 lines in the form ./record writes: the kit's mark, gdb's banner, real gdb output
# of the quiz (disassembly, mappings, a dump of the table) and a walk of the student's own chain
# with the quiz's "Correct!"; one student in ten hands in a classmate's recording instead.
# Usage: grade.sh SOURCE_DIR SCRATCH_DIR CMAKE GENERATOR   (KIT_BENCH_KEEP=1 keeps the tree to look at)
set -euo pipefail
src=$1 scratch=$2 cmake=$3 generator=$4
students=500
mkdir -p -- "$scratch"
tmp=$(mktemp -d "$scratch/grade-XXXXXX")
trap '[ -n "${KIT_BENCH_KEEP-}" ] || rm -rf -- "$tmp"' EXIT
for i in $(seq -w 1 "$students"); do echo "student$i"; done >"$tmp/roster.txt"
(umask 077 && echo "the grading benchmark's own secret" >"$tmp/secret")
dir=$tmp/build
"$cmake" -S "$src" -B "$dir" -G "$generator" -DKIT_TESTS=OFF -DKIT_SECRET_FILE="$tmp/secret" \
    -DKIT_ROSTER="$tmp/roster.txt" >/dev/null
"$cmake" --build "$dir" --target kit_grade lintaver handouts >/dev/null

# Real gdb output of the quiz, the same in every session: what the worksheet's early questions print.
(cd "$dir" && gdb -batch -nx -ex 'break main' -ex 'run </dev/null' -ex 'disassemble main' -ex 'disassemble list_get' \
    -ex 'info proc mappings' -ex 'x/120gx &nodes' -ex 'info registers' -ex kill ./students/student001/lintaver 2>&1) >"$tmp/common.txt"
nodes=$(awk '/<nodes>:/ {print $1; exit}' "$tmp/common.txt")
[ -n "$nodes" ] || { echo "grade.sh: gdb showed no address of nodes" >&2; exit 1; }
nodes=$((nodes))

subs=$tmp/submissions
mkdir "$subs"
start=$(date +%s.%N)
# Folders are made and recordings copied here, in the shell, so that no path is ever run as a command.
tail -n +2 "$dir/answer-key.csv" | cut -d, -f1 | while IFS= read -r id; do mkdir -p -- "$subs/$id/recordings"; done
tail -n +2 "$dir/answer-key.csv" | while IFS=, read -r id position slot chain; do
    sum=$(sha256sum <"$dir/students/$id/lintaver" | cut -d' ' -f1)
    printf '%s,%s,%s,%s,%s\n' "$id" "$position" "$slot" "$chain" "$sum"
done | awk -F, -v subs="$subs" -v common="$tmp/common.txt" -v nodes="$nodes" -v copies="$tmp/copies" '
    # Addresses pass 2^32, where some awks print %x wrong; doubles hold them exactly.
    function hex(n,    s) {
        for (s = ""; n > 0; n = int(n / 16)) s = substr("0123456789abcdef", n % 16 + 1, 1) s
        return s
    }
    BEGIN {
        while ((getline line < common) > 0) block[++lines] = line
        base = nodes + 0
    }
    {
        id = $1; folder = subs "/" id; log_file = folder "/recordings/20250101T100000Z-lintaver.log"
        printf "# Answer sheet\n\nA4.2: 24\nA5.2: 7\nC4.2: 8\nC4.3: 256\nC4.4: 264\nC7.1: %s\nC7.2: %s\nC7.3: %s\n", \
            $2, $3, $4 > (folder "/answer-sheet.md")
        close(folder "/answer-sheet.md")
        out = "kit-record: started 2025-01-01T10:00:00Z, kit " id ", lintaver sha256 " $5 ", program lintaver\r\n"
        out = out "GNU gdb (Debian 13.1-3) 13.1\r\nReading symbols from ./lintaver...\r\n"
        for (r = 0; r < 4; r++) {
            out = out "(gdb) disassemble list_get\r\n"
            for (i = 1; i <= lines; i++) out = out block[i] "\r\n"
            out = out sprintf("(gdb) print $x%d\r\n$%d = %d\r\n", NR, r + 1, NR * 7 + r)
        }
        n = split($4, chain, " ")
        out = out "(gdb) while $node != 0\r\n"
        for (i = 1; i <= n; i++)
            out = out sprintf("position %d: slot %d at 0x%s\r\n", i - 1, chain[i], hex(base + chain[i] * 264))
        out = out sprintf("(gdb) run\r\nenter a number from 0 to 15: %s\r\n%s: a quotation\r\nCorrect!\r\n", $2, $2)
        printf "Script started on 2025-01-01 10:00:00+00:00 [COMMAND=\"exec record\"]\n%s\nScript done on 2025-01-01 10:30:00+00:00\n", \
            out > log_file
        close(log_file)
        printf "H 0.000000 START_TIME 2025-01-01 10:00:00+00:00\nO 0.100000 %d\n", length(out) + 1 > (folder "/recordings/20250101T100000Z-lintaver.timing")
        close(folder "/recordings/20250101T100000Z-lintaver.timing")
        # One in ten hands in the previous student'"'"'s recording as their own.
        if (NR % 10 == 0)
            print previous "\t" folder > copies
        previous = folder
    }'
while IFS=$'\t' read -r from to; do
    cp -- "$from"/recordings/* "$to/recordings/"
done <"$tmp/copies"
made=$(date +%s.%N)
bytes=$(du -sb "$subs" | cut -f1)

"$dir/kit-grade" "$subs" "$tmp/grades" >/dev/null
graded=$(date +%s.%N)
rows=$(($(wc -l <"$tmp/grades/grades.csv") - 1))
[ "$rows" = "$students" ] || { echo "grade.sh: $rows rows in grades.csv, not $students" >&2; exit 1; }
copies=$(grep -c ',[^,]*copy' "$tmp/grades/grades.csv" || true)
echo "| students | hand-ins (MB) | make the hand-ins (s) | kit-grade (s) | flagged copy |"
echo "|---:|---:|---:|---:|---:|"
awk -v n="$students" -v b="$bytes" -v a="$start" -v m="$made" -v g="$graded" -v c="$copies" \
    'BEGIN {printf "| %d | %.0f | %.1f | %.2f | %d |\n", n, b / 1e6, m - a, g - m, c}'
