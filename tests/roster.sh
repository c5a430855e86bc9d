#!/usr/bin/env bash
# A term with a roster, as an instructor runs it. Configure reads every roster byte for byte:
# bad ones are refused with the line at fault, and odd but sound ones (brackets, backslashes, a
# byte-order mark, CRLF) are taken whole. A three-student roster builds three handouts whose
# quizzes a gdb walk of raw memory (the instructors' own key file) solves exactly as
# answer-key.csv says, with shared demos and no trace of the secret. Then the term changes: a
# student leaves, the secret changes, the variant is turned off; no stale key or archive remains.
# Usage: roster.sh SOURCE_DIR SCRATCH_DIR CMAKE GENERATOR MAKE_PROGRAM C_COMPILER CXX_COMPILER HANDOUT_TOP
set -euo pipefail
src=$1 scratch=$2 cmake=$3 generator=$4 make_program=$5 cc=$6 cxx=$7 top=$8

mkdir -p -- "$scratch"
tmp=$(mktemp -d "$scratch/roster-XXXXXX")
trap 'rm -rf -- "$tmp"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }
secret_file=$tmp/term.secret
(umask 077 && printf '%s\n' "the roster test's own secret" >"$secret_file")
configure() {
    local dir=$1; shift
    "$cmake" -S "$src" -B "$tmp/$dir" -G "$generator" -DCMAKE_MAKE_PROGRAM="$make_program" \
        -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DKIT_TESTS=OFF "$@" 2>&1
}
# The student column of a built answer key, one id per line.
students_in_key() { tail -n +2 "$1/answer-key.csv" | sed 's/,[^,]*,[^,]*,[^,]*$//'; }

long_id=$(printf 'a%.0s' {1..65})
# Each row: a name, the roster's bytes (printf %b), whether a secret is set, and either the
# message configure must refuse with, or "=" and the ids it must take, in order, separated by blanks.
while IFS='|' read -r name roster with_secret expected; do
    printf '%b' "$roster" >"$tmp/$name.txt"
    args=(-DKIT_ROSTER="$tmp/$name.txt")
    [ "$with_secret" = yes ] && args+=(-DKIT_SECRET_FILE="$secret_file")
    if [ "${expected:0:1}" = "=" ]; then
        want=$(tr ' ' '\n' <<<"${expected:1}")
        if ! log=$(configure "$name" "${args[@]}"); then
            fail "$name: configure refused the roster:"$'\n'"$log"
        elif ! "$cmake" --build "$tmp/$name" --target handouts >/dev/null; then
            fail "$name: the handouts did not build"
        elif [ "$(students_in_key "$tmp/$name")" != "$want" ]; then
            fail "$name: the key holds $(students_in_key "$tmp/$name" | tr '\n' ' '), not ${expected:1}"
        else
            for id in ${expected:1}; do
                [ -f "$tmp/$name/$top-$id.tar.gz" ] || fail "$name: no archive for $id"
            done
            echo "$name: taken as ${expected:1}"
        fi
        rm -rf -- "${tmp:?}/$name"
        continue
    fi
    if log=$(configure "$name" "${args[@]}"); then
        fail "$name: configure accepted the roster"
    elif ! tr -s ' \n' '  ' <<<"$log" | grep -qF -- "$expected"; then  # CMake wraps its messages
        fail "$name: configure did not say \"$expected\":"$'\n'"$log"
    elif LC_ALL=C grep -q $'[\x01-\x08\x0b-\x1f\x7f]' <<<"$log"; then
        fail "$name: configure's message carries a control byte of the roster to the terminal"
    else
        echo "$name: refused with \"$expected\""
    fi
    rm -rf -- "${tmp:?}/$name"
done <<ROWS
no-secret|ada\n|no|KIT_ROSTER needs KIT_SECRET_FILE
no-secret-says-what-to-clear|ada\n|no|clear the roster too (-DKIT_ROSTER=)
bad-id|ada\n\n# a comment\nbad id\n|yes|line 4: "bad id" is no student id
slash|ada\n../x\n|yes|line 2: "../x" is no student id
dot-dot|ada\n..\n|yes|line 2: ".." is no student id
dot|.\nada\n|yes|line 1: "." is no student id
duplicate|ada\nbob # from the waiting list\nada\n|yes|line 3: "ada" already stands on line 1
case|Ada\nbob\nada\n|yes|line 3: "ada" differs only by case from "Ada" on line 1
too-long|ada\n$long_id\n|yes|line 2: the id "$long_id" has 65 characters, more than the 64
empty|# nobody yet\n\n|yes|names no student
line-after-bracket|ada\n# [ a note\nbad id\n|yes|line 3: "bad id" is no student id
line-after-backslash|ada # a note \\\\\n\nbad id\n|yes|line 3: "bad id" is no student id
escape-bytes|ada\nx\\033[31m\n|yes|line 2: "x\\x1b[31m" is no student id
bom-inside|ada\n\\0357\\0273\\0277bob\n|yes|line 2: "\\xef\\xbb\\xbfbob" is no student id
bracket-in-comment|ada\n# note [\nbob.smith\n|yes|=ada bob.smith
backslash-ends-lines|ada # see \\\\\nbob.smith\\\\\ncarol\n|yes|line 2: "bob.smith\\x5c" is no student id
backslash-comment|ada # see \\\\\nbob.smith\n|yes|=ada bob.smith
byte-order-mark|\\0357\\0273\\0277ada\nbob\n|yes|=ada bob
crlf-and-any-bytes|ada\r\n# \\0377\\0001 ; \\\\; [[ ]]\r\nbob.smith  \r\n|yes|=ada bob.smith
id-and-its-suffix|x\nx.key\nx.file\n|yes|=x x.key x.file
longest-id|${long_id:1}\n|yes|=${long_id:1}
ROWS

# The term: --target handouts alone writes the key too.
printf '# term roster\nada\n\n  bob.smith   # late enrolment\ncarol_3\n' >"$tmp/roster.txt"
build=$tmp/term
log=$(configure term -DKIT_SECRET_FILE="$secret_file" -DKIT_ROSTER="$tmp/roster.txt") || { echo "FAIL: configure: $log"; exit 1; }
grep -qF "one for each student on the roster (3 students)" <<<"$log" || fail "configure does not say what it builds: $log"
if grep -qF "the roster test's own secret" "$build/CMakeCache.txt"; then fail "the secret is in the cache"; fi
"$cmake" --build "$build" --target handouts >/dev/null || { echo "FAIL: the handouts did not build"; exit 1; }
[ -f "$build/answer-key.csv" ] || fail "--target handouts wrote no answer-key.csv"
"$cmake" --build "$build" >/dev/null || { echo "FAIL: the build failed"; exit 1; }
"$build/tools/kit_variant" --canonical "$tmp/canonical.key"
canonical_position=$(cut -d, -f1 "$tmp/canonical.key")

# Checks each roster student's handout against their key row: the gdb walk, the quiz's verdict,
# the shared demos, no secret; $1 names the round in messages.
check_handouts() {
    local round=$1; shift
    mapfile -t rows < <(tail -n +2 "$build/answer-key.csv")
    [ "$(head -n 1 "$build/answer-key.csv")" = "student,position,slot,chain" ] || fail "$round: answer-key.csv has no header"
    [ "${#rows[@]}" = $# ] || fail "$round: answer-key.csv has ${#rows[@]} rows, not one per student"
    local i=0 id row archive root found answer position verdict chain
    for id in "$@"; do
        row=${rows[$i]:-}
        i=$((i + 1))
        [ "${row%%,*}" = "$id" ] || fail "$round: row $i of the key is \"$row\", not $id's"
        archive=$build/$top-$id.tar.gz
        [ -f "$archive" ] || { fail "$round: no archive for $id"; continue; }
        rm -rf -- "${tmp:?}/unpacked"
        mkdir "$tmp/unpacked"
        tar -xzf "$archive" -C "$tmp/unpacked"
        root=$tmp/unpacked/$top-$id
        [ "$(tar -tzf "$archive" | sed "s|^$top-$id/||")" = "$(tar -tzf "$build/$top.tar.gz" | sed "s|^$top/||")" ] ||
            fail "$round: $id's archive does not hold the same files as the term's handout, in one folder $top-$id"
        for demo in zorvick1 zorvick2; do
            cmp -s "$root/$demo" "$build/$demo" || fail "$round: $id's $demo is not everyone's"
        done
        # The instructors' own key file, run on the student's quiz as the answer key says it may be.
        found=$(cd "$root" && gdb -nx -batch -x "$src/docs/instructor/gdb/lintaver-key.gdb" ./lintaver 2>&1)
        grep -q '^positions walked: 15$' <<<"$found" || fail "$round: $id: the walk did not visit fifteen nodes: $found"
        answer=$(sed -n 's/^answer: position \([0-9]*\), slot \([0-9]*\),.*/\1,\2/p' <<<"$found")
        chain=$(sed -n 's/^position [0-9]*: slot \([0-9]*\) at .*/\1/p' <<<"$found" | paste -sd ' ')
        [ "$id,$answer,$chain" = "$row" ] || fail "$round: $id: the walk finds $answer,$chain, the key says $row"
        position=${answer%,*}
        verdict=$(cd "$root" && echo "$position" | ./lintaver | tail -n 1)
        [ "$verdict" = "Correct!" ] || fail "$round: $id: position $position is judged \"$verdict\""
        [ "$(cd "$root" && echo "$canonical_position" | ./lintaver | tail -n 1)" != "Correct!" ] ||
            fail "$round: $id: the canonical answer is right"
        if grep -rqF "$(cat "$secret_file")" "$root" || zcat "$archive" | grep -qF "$(cat "$secret_file")"; then
            fail "$round: $id's handout holds the secret"
        fi
        echo "$round: $id: the key's row $row is what gdb finds in the handout"
    done
}
check_handouts "first build" ada bob.smith carol_3
cmp -s "$build/students/ada/lintaver" "$build/students/carol_3/lintaver" && fail "two students got the same quiz"
cp "$build/answer-key.csv" "$tmp/first-key.csv"

# A student leaves and another joins: the leaver's archive and folder go.
printf 'ada\nbob.smith\ndave\n' >"$tmp/roster.txt"
configure term >/dev/null || fail "configure with the new roster failed"
"$cmake" --build "$build" --target handouts >/dev/null || fail "the new roster's handouts did not build"
[ ! -e "$build/$top-carol_3.tar.gz" ] && [ ! -e "$build/students/carol_3" ] || fail "carol_3's handout outlived her"
check_handouts "new roster" ada bob.smith dave

# A new secret, written in place with its old date: every variant and the key follow it.
touch -r "$secret_file" "$tmp/date"
printf '%s\n' "the roster test's second secret" >"$secret_file"
touch -r "$tmp/date" "$secret_file"
"$cmake" --build "$build" --target handouts >/dev/null || fail "the handouts did not build after the secret changed"
[ "$(sed -n 2p "$build/answer-key.csv")" != "$(sed -n 2p "$tmp/first-key.csv")" ] ||
    echo "note: ada's answer is the same under both secrets"
check_handouts "new secret" ada bob.smith dave

# The variant turned off: only the canonical quiz and its one-row key remain.
log=$(configure term -DKIT_SECRET_FILE= -DKIT_ROSTER=) || fail "turning the variant off failed: $log"
grep -qF "the canonical quiz" <<<"$log" || fail "configure does not say it builds the canonical quiz: $log"
"$cmake" --build "$build" >/dev/null || fail "the canonical build failed"
leftovers=$(cd "$build" && ls -d students "$top"-*.tar.gz module/quote_layout.h 2>/dev/null || true)
[ -z "$leftovers" ] || fail "the variant left behind: $leftovers"
[ "$(cat "$build/answer-key.csv")" = "student,position,slot,chain"$'\n'",$(cat "$tmp/canonical.key")" ] ||
    fail "the canonical key is not one row: $(cat "$build/answer-key.csv")"
exit $status
