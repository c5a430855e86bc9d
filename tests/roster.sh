#!/usr/bin/env bash
# A term with a roster, as an instructor runs it: configure refuses bad rosters with the line at
# fault; a three-student roster builds three handouts whose quizzes a gdb walk of raw memory
# (the instructors' own key file) solves exactly as answer-key.csv says, with shared demos and no
# trace of the secret.
# Usage: roster.sh SOURCE_DIR CMAKE GENERATOR MAKE_PROGRAM C_COMPILER CXX_COMPILER HANDOUT_TOP
set -euo pipefail
src=$1 cmake=$2 generator=$3 make_program=$4 cc=$5 cxx=$6 top=$7

tmp=$(mktemp -d "${TMPDIR:-/tmp}/kit-roster-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }
secret="the roster test's own secret"
configure() {
    local dir=$1; shift
    "$cmake" -S "$src" -B "$tmp/$dir" -G "$generator" -DCMAKE_MAKE_PROGRAM="$make_program" \
        -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DKIT_TESTS=OFF "$@" 2>&1
}

# Each row: the roster's text, whether a secret is set, and what configure must say.
while IFS='|' read -r name roster with_secret message; do
    printf '%b' "$roster" >"$tmp/$name.txt"
    args=(-DKIT_ROSTER="$tmp/$name.txt")
    [ "$with_secret" = yes ] && args+=(-DKIT_VARIANT="$secret")
    if log=$(configure "$name" "${args[@]}"); then
        fail "$name: configure accepted the roster"
    elif ! tr -s ' \n' '  ' <<<"$log" | grep -qF "$message"; then  # CMake wraps its messages
        fail "$name: configure did not say \"$message\":"$'\n'"$log"
    else
        echo "$name: refused with \"$message\""
    fi
done <<'ROWS'
no-secret|ada\n|no|KIT_ROSTER needs KIT_VARIANT
bad-id|ada\n\n# a comment\nbad id\n|yes|line 4: "bad id" is no student id
slash|ada\n../x\n|yes|line 2: "../x" is no student id
dot-dot|ada\n..\n|yes|line 2: ".." is no student id
dot|.\nada\n|yes|line 1: "." is no student id
duplicate|ada\nbob # from the waiting list\nada\n|yes|line 3: "ada" already stands on line 1
empty|# nobody yet\n\n|yes|names no student
ROWS

printf '# term roster\nada\n\n  bob.smith   # late enrolment\ncarol_3\n' >"$tmp/roster.txt"
configure term -DKIT_VARIANT="$secret" -DKIT_ROSTER="$tmp/roster.txt" >/dev/null || { echo "FAIL: configure"; exit 1; }
"$cmake" --build "$tmp/term" >/dev/null && "$cmake" --build "$tmp/term" --target handouts >/dev/null ||
    { echo "FAIL: the handouts did not build"; exit 1; }
build=$tmp/term

mapfile -t rows < <(tail -n +2 "$build/answer-key.csv")
[ "$(head -n 1 "$build/answer-key.csv")" = "student,position,slot" ] || fail "answer-key.csv has no header"
[ "${#rows[@]}" = 3 ] || fail "answer-key.csv has ${#rows[@]} rows, not one per student"

i=0
for id in ada bob.smith carol_3; do
    row=${rows[$i]:-}
    i=$((i + 1))
    [ "${row%%,*}" = "$id" ] || fail "row $i of the key is \"$row\", not $id's"
    archive=$build/$top-$id.tar.gz
    [ -f "$archive" ] || { fail "no archive for $id"; continue; }
    mkdir "$tmp/$id"
    tar -xzf "$archive" -C "$tmp/$id"
    root=$tmp/$id/$top-$id
    [ "$(tar -tzf "$archive" | sed "s|^$top-$id/||")" = "$(tar -tzf "$build/$top.tar.gz" | sed "s|^$top/||")" ] ||
        fail "$id's archive does not hold the same files as the term's handout, in one folder $top-$id"
    for demo in zorvick1 zorvick2; do
        cmp -s "$root/$demo" "$build/$demo" || fail "$id's $demo is not everyone's"
    done
    # The instructors' own key file, run on the student's quiz as the answer key says it may be.
    found=$(cd "$root" && gdb -nx -batch -x "$src/docs/instructor/gdb/lintaver-key.gdb" ./lintaver 2>&1)
    grep -q '^positions walked: 15$' <<<"$found" || fail "$id: the walk did not visit fifteen nodes: $found"
    answer=$(sed -n 's/^answer: position \([0-9]*\), slot \([0-9]*\),.*/\1,\2/p' <<<"$found")
    [ "$id,$answer" = "$row" ] || fail "$id: the walk finds $answer, the key says $row"
    position=${answer%,*}
    verdict=$(cd "$root" && echo "$position" | ./lintaver | tail -n 1)
    [ "$verdict" = "Correct!" ] || fail "$id: position $position is judged \"$verdict\""
    [ "$(cd "$root" && echo 6 | ./lintaver | tail -n 1)" != "Correct!" ] || fail "$id: the canonical answer is right"
    if grep -rqF "$secret" "$root" || zcat "$archive" | grep -qF "$secret"; then
        fail "$id's handout holds the secret"
    fi
    echo "$id: the key's row $row is what gdb finds in the handout"
done
[ "$(sort -u <<<"$(printf '%s\n' "${rows[@]#*,}")" | wc -l)" -gt 1 ] || echo "note: all three students share an answer"
cmp -s "$tmp/ada/$top-ada/lintaver" "$tmp/carol_3/$top-carol_3/lintaver" && fail "two students got the same quiz"
exit $status
