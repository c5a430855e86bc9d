#!/usr/bin/env bash
# Wall-clock time and peak memory for kit-grade to grade a synthetic class of 500 students and
# five archive bombs: a measurement to read, never a test to pass. (A shell script: it drives a
# whole term build and times a process, which neither CMake nor the grader's tests can do.) A fresh
# term tree with a 500-student roster is built in a scratch folder of the build tree that runs it,
# and removed. Each hand-in holds a sheet and a recording of about 1,800 lines in the form
# ./record writes, typed commands and gdb's replies in chunks of a timing file: the kit's mark,
# gdb's banner, real gdb output of the quiz (disassembly, mappings, a dump of the first node) and a
# walk of the student's own chain with the quiz's "Correct!"; one student in ten hands in a
# classmate's recording instead. Five more students hand in a 130 KB .tar.gz that unpacks to
# 128 MiB of zeros in a member the grader does not want; one more hands in a recording of 32 MiB less 4 KiB (the cap is 32 MiB) of
# newlines, and one a recording that deletes 4096 lines of the TUI's screen 7,000 times over.
# Usage: grade.sh SOURCE_DIR SCRATCH_DIR CMAKE GENERATOR PEAK_RSS   (KIT_BENCH_KEEP=1 keeps the tree)
set -euo pipefail
src=$1 scratch=$2 cmake=$3 generator=$4 peak_rss=$5
students=500 bombs=7 archives=5
mkdir -p -- "$scratch"
tmp=$(mktemp -d "$scratch/grade-XXXXXX")
trap '[ -n "${KIT_BENCH_KEEP-}" ] || rm -rf -- "$tmp"' EXIT
for i in $(seq -w 1 $((students + bombs))); do echo "student$i"; done >"$tmp/roster.txt"
(umask 077 && echo "the grading benchmark's own secret" >"$tmp/secret")
dir=$tmp/build
"$cmake" -S "$src" -B "$dir" -G "$generator" -DKIT_TESTS=OFF -DKIT_SECRET_FILE="$tmp/secret" \
    -DKIT_ROSTER="$tmp/roster.txt" >/dev/null
"$cmake" --build "$dir" --target kit_grade lintaver handouts >/dev/null

# Real gdb output of the quiz, the same in every session: what the worksheet's early questions print.
(cd "$dir" && gdb -batch -nx -ex 'break main' -ex 'run </dev/null' -ex 'disassemble main' -ex 'disassemble list_get' \
    -ex 'info proc mappings' -ex 'x/32gx &nodes' -ex 'info registers' -ex kill ./students/student001/lintaver 2>&1) >"$tmp/common.txt"
nodes=$(awk '/<nodes>:/ {print $1; exit}' "$tmp/common.txt")
[ -n "$nodes" ] || { echo "grade.sh: gdb showed no address of nodes; it said:" >&2; tail -n 5 "$tmp/common.txt" >&2; exit 1; }
nodes=$((nodes))

subs=$tmp/submissions
mkdir "$subs"
start=$(date +%s.%N)
# Folders are made and recordings copied here, in the shell, so that no path is ever run as a command.
tail -n +2 "$dir/answer-key.csv" | head -n "$students" | cut -d, -f1 | while IFS= read -r id; do mkdir -p -- "$subs/$id/recordings"; done
tail -n +2 "$dir/answer-key.csv" | head -n "$students" | while IFS=, read -r id position slot chain; do
    sum=$(sha256sum <"$dir/students/$id/lintaver" | cut -d' ' -f1)
    printf '%s,%s,%s,%s,%s\n' "$id" "$position" "$slot" "$chain" "$sum"
done | awk -F, -v subs="$subs" -v common="$tmp/common.txt" -v nodes="$nodes" -v copies="$tmp/copies" '
    # Addresses pass 2^32, where some awks print %x wrong; doubles hold them exactly.
    function hex(n,    s) {
        for (s = ""; n > 0; n = int(n / 16)) s = substr("0123456789abcdef", n % 16 + 1, 1) s
        return s
    }
    # Each chunk as script --log-io writes it, with its line in the timing file.
    function out(bytes) { body = body bytes; timing = timing sprintf("O 0.010000 %d\n", length(bytes)) }
    function typed(bytes) { body = body bytes; timing = timing sprintf("I 0.500000 %d\n", length(bytes)) }
    function command(c, reply) { typed(c "\r"); out(c "\r\n+" c "\r\n" reply "(gdb) ") }
    BEGIN {
        while ((getline line < common) > 0) block[++lines] = line
        base = nodes + 0
    }
    {
        id = $1; folder = subs "/" id; log_file = folder "/recordings/20250101T100000Z-lintaver.log"
        printf "# Answer sheet\n\nA4.2: 24\nA5.2: 7\nC4.2: 8\nC4.3: 256\nC4.4: 264\nC7.1: %s\nC7.2: %s\nC7.3: %s\nC11.2: 0x110\n", \
            $2, $3, $4 > (folder "/answer-sheet.md")
        close(folder "/answer-sheet.md")
        mark = "kit-record: started 2025-01-01T10:00:00Z, kit " id ", lintaver sha256 " $5 ", program lintaver\r\n"
        body = ""; timing = "H 0.000000 START_TIME 2025-01-01 10:00:00+00:00\n"
        out(mark "GNU gdb (Debian 13.1-3) 13.1\r\nReading symbols from ./lintaver...\r\n(gdb) ")
        for (r = 0; r < 4; r++) {
            text = ""
            for (i = 1; i <= lines; i++) text = text block[i] "\r\n"
            command("disassemble list_get", text)
            command(sprintf("print $x%d", NR), sprintf("$%d = %d\r\n", r + 1, NR * 7 + r))
        }
        # Each student names their own variable, as students do; the rest of the walk is everyone'"'"'s.
        v = sprintf("$%c%c", 97 + NR % 26, 97 + int(NR / 26) % 26)
        n = split($4, chain, " ")
        command("set " v " = *(char **) &choices_actual", "")
        for (i = 1; i <= n; i++) {
            next_node = i < n ? sprintf("0x%s <nodes+%d>", hex(base + chain[i + 1] * 264), chain[i + 1] * 264) : "0x0"
            command("x/a " v " + 256", sprintf("0x%s <nodes+%d>:\t%s\r\n", hex(base + chain[i] * 264 + 256), chain[i] * 264 + 256, next_node))
            command("set " v " = *(char **) (" v " + 256)", "")
            # Where each student stops to look around differs, as in any class: their sessions go their own ways.
            if (int(NR / 2 ^ (i - 1)) % 2) command("info frame", "Stack level 0, frame at 0x7fffffffe4f0:\r\n")
        }
        typed("run\r"); out("run\r\nenter a number from 0 to 15: ")
        typed($2 "\r"); out($2 "\r\n" $2 ": C++ makes it harder, but when you do, it blows away your whole leg.\r\n\r\nCorrect!\r\n(gdb) ")
        printf "Script started on 2025-01-01 10:00:00+00:00 [COMMAND=\"exec \"$KIT_RECORD_SELF\" --in-session\" TERM=\"xterm\"]\n%s\nScript done on 2025-01-01 10:30:00+00:00\n", \
            body > log_file
        close(log_file)
        printf "%s", timing > (folder "/recordings/20250101T100000Z-lintaver.timing")
        close(folder "/recordings/20250101T100000Z-lintaver.timing")
        # One in ten hands in the previous student'"'"'s recording as their own.
        if (NR % 10 == 0)
            print previous "\t" folder > copies
        previous = folder
    }'
while IFS=$'\t' read -r from to; do
    cp -- "$from"/recordings/* "$to/recordings/"
done <"$tmp/copies"
# The bombs: 128 MiB of zeros in a member that is not wanted, packed small.
bomb=$tmp/bomb
mkdir -p -- "$bomb/x"
head -c $((128 << 20)) /dev/zero >"$bomb/x/zeros"
tail -n "$bombs" "$tmp/roster.txt" | head -n "$archives" | while IFS= read -r id; do
    tar -czf "$subs/$id.tar.gz" -C "$bomb" x
done
rm -rf -- "$bomb"
# The recording bombs: the screen they show is small, however much they write.
tail -n $((bombs - archives)) "$tmp/roster.txt" | {
    IFS= read -r id
    mkdir -p -- "$subs/$id/recordings"
    { echo 'Script started on 2025-01-01 10:00:00+00:00 [COMMAND="exec record"]'; printf '(gdb) x\n'; head -c $(((32 << 20) - 4096)) /dev/zero | tr '\0' '\n'; } \
        >"$subs/$id/recordings/20250101T100000Z-lintaver.log"
    IFS= read -r id
    mkdir -p -- "$subs/$id/recordings"
    { echo 'Script started on 2025-01-01 10:00:00+00:00 [COMMAND="exec record"]'; printf '\033[?1049h'
      for _ in $(seq 7000); do printf '\033[4096M'; done; } >"$subs/$id/recordings/20250101T100000Z-lintaver.log"
}
made=$(date +%s.%N)
bytes=$(du -sb "$subs" | cut -f1)

"$peak_rss" "$dir/kit-grade" "$subs" "$tmp/grades" >/dev/null 2>"$tmp/peak"
graded=$(date +%s.%N)
peak=$(tail -n 1 "$tmp/peak")
rows=$(grep -vc '^#' "$tmp/grades/grades.csv")
[ "$rows" = $((students + bombs + 1)) ] || { echo "grade.sh: $rows rows in grades.csv, not $((students + bombs + 1))" >&2; exit 1; }
copies=$(grep -v '^#' "$tmp/grades/grades.csv" | grep -c ',[^,]*copy' || true)
clean=$(grep -c '^student[0-9]*,9,9,,15,yes' "$tmp/grades/grades.csv" || true)
echo "| students | bombs | hand-ins (MB) | make the hand-ins (s) | kit-grade (s) | peak memory (MiB) | graded clean | flagged copy |"
echo "|---:|---:|---:|---:|---:|---:|---:|---:|"
awk -v n="$students" -v k="$bombs" -v b="$bytes" -v a="$start" -v m="$made" -v g="$graded" -v p="$peak" -v c="$copies" -v o="$clean" \
    'BEGIN {printf "| %d | %d | %.0f | %.1f | %.2f | %.0f | %d | %d |\n", n, k, b / 1e6, m - a, g - m, p / 1024, o, c}'
