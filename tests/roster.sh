#!/usr/bin/env bash
# Shell: each scenario configures and builds a term's tree, changes its inputs and builds again, then reads the handouts with tar, cmp and gdb, which ctest alone cannot do and C++ would only wrap.
# One scenario of a term with a roster, as an instructor runs it, named by the first argument,
# each a ctest test of its own. A three-student roster builds three handouts whose quizzes a gdb
# walk of raw memory (the instructors' own key file) solves exactly as answer-key.csv says, with
# shared demos and no trace of the secret. Then the term changes: a student leaves, the secret
# changes, the variant is turned off; no stale key or archive remains. (kit_term's own test reads
# every roster of tests/rosters/; tests/CMakeLists.txt configures with a few of them.)
# The scenario grading-term builds the grading tests' term instead (tests/term's public secret and
# three-student roster), in SCRATCH_DIR/term, where it stays for them, with the kit-grade named
# by an argument after CTEST, KIT_GRADE (the suite's own, sanitized where the suite is) in place of its own.
# Usage: roster.sh SCENARIO SOURCE_DIR SCRATCH_DIR CMAKE GENERATOR MAKE_PROGRAM C_COMPILER CXX_COMPILER HANDOUT_TOP
#                  HOST_TOOLS KIT_VARIANT CTEST   (the suite's kit-host-tools.cmake, whose tools the terms run rather
#                  than build their own, its kit_variant, and ctest)
set -Eeuo pipefail
# Unix Makefiles build one target at a time unless told; Ninja is parallel by itself.
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
scenario=$1 src=$2 scratch=$3 cmake=$4 generator=$5 make_program=$6 cc=$7 cxx=$8 top=$9 host_tools=${10} kit_variant=${11} ctest=${12}
kit_grade=${13:-}
. "${BASH_SOURCE[0]%/*}/scenario.sh"

mkdir -p -- "$scratch"
tmp=$(mktemp -d "$scratch/roster-$scenario-XXXXXX")
trap 'rm -rf -- "$tmp"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }
secret_file=$tmp/term.secret
(umask 077 && printf '%s\n' "the roster test's own secret" >"$secret_file")
configure() {
    local dir=$1; shift
    configure_at "$tmp/$dir" "$@"
}
configure_at() {
    local dir=$1; shift
    "$cmake" -S "$src" -B "$dir" -G "$generator" -DCMAKE_MAKE_PROGRAM="$make_program" \
        -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DKIT_TESTS=OFF -DKIT_HOST_TOOLS="$host_tools" "$@" 2>&1
}
build=$tmp/term
# The handouts of the students named, and the answer key, which is all a scenario checks.
build_handouts() {
    quietly "$cmake" --build "$build" --target answer_key programs handout $(printf 'handout.%s ' "$@")
}
# The term as first configured and built, for the scenarios that change it.
first_term() {
    printf '# term roster\nada\n\n  bob.smith   # late enrolment\ncarol_3\n' >"$tmp/roster.txt"
    log=$(configure term -DKIT_SECRET_FILE="$secret_file" -DKIT_ROSTER="$tmp/roster.txt") || { echo "FAIL: configure: $log"; exit 1; }
}
# handouts/ holds exactly the archives of the students named, in the order ls gives.
check_folder() {
    local round=$1; shift
    local expected held
    expected=$(for id in "$@"; do printf '%s-%s.tar.gz\n' "$top" "$id"; done)
    held=$(LC_ALL=C ls -A "$build/handouts" 2>&1)
    [ "$held" = "$expected" ] || fail "$round: handouts/ holds \"$held\", not the roster's archives \"$expected\""
}
canonical_key() {
    "$kit_variant" --canonical "$tmp/canonical.key"
    canonical_position=$(cut -d, -f1 "$tmp/canonical.key")
}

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
        quietly tar -xzf "$archive" -C "$tmp/unpacked" || { fail "$round: $id's archive does not unpack"; continue; }
        root=$tmp/unpacked/$top-$id
        [ "$(tar -tzf "$archive" | sed "s|^$top-$id/||")" = "$(tar -tzf "$build/$top.tar.gz" | sed "s|^$top/||")" ] ||
            fail "$round: $id's archive does not hold the same files as the term's handout, in one folder $top-$id"
        for demo in zorvick1 zorvick2; do
            cmp -s "$root/$demo" "$build/$demo" || fail "$round: $id's $demo is not everyone's"
        done
        # The instructors' own key file, run on the student's quiz as the answer key says it may be.
        found=$(cd "$root" && gdb -nx -batch -x "$src/docs/instructor/gdb/lintaver-key.gdb" ./lintaver 2>&1) ||
            fail "$round: $id: gdb exited $? on the key file: $found"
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
case $scenario in
first-build)
    # The term: --target handouts alone writes the key too.
    first_term
    grep -qF "one for each student on the roster (3 students)" <<<"$log" || fail "configure does not say what it builds: $log"
    if grep -qF "the roster test's own secret" "$build/CMakeCache.txt"; then fail "the secret is in the cache"; fi
    if [ "$generator" = Ninja ]; then
        # Ninja's dry run lists what --target handouts runs, without compiling the grader, which
        # no scenario checks (make's dry run cannot: its recursive steps need what it skips).
        plan=$("$cmake" --build "$build" --verbose --target handouts -- -n 2>&1) || { echo "FAIL: the dry run of handouts failed: $plan"; exit 1; }
        grep -qE -- '--answer-key .*answer-key\.csv' <<<"$plan" || fail "--target handouts does not write answer-key.csv: $plan"
        for id in ada bob.smith carol_3; do
            grep -qF -- "$top-$id.tar.gz" <<<"$plan" || fail "--target handouts does not pack $id's handout: $plan"
        done
        if grep -qE -- '(kit_term|kit_variant|hint_pack)\.cpp' <<<"$plan"; then
            fail "the term compiles host tools of its own though KIT_HOST_TOOLS names the suite's: $plan"
        fi
        # The grader is built with the rest of the tree, not on the way to the handouts.
        if grep -qE -- 'grader/[a-z_]+\.cpp|-o kit-grade( |$)' <<<"$plan"; then
            fail "--target handouts compiles the grader: $plan"
        fi
    else
        quietly "$cmake" --build "$build" --target handouts || { echo "FAIL: the handouts did not build"; exit 1; }
        [ -f "$build/answer-key.csv" ] || fail "--target handouts wrote no answer-key.csv"
    fi
    build_handouts ada bob.smith carol_3 || { echo "FAIL: the build failed"; exit 1; }
    canonical_key
    check_handouts "first build" ada bob.smith carol_3
    check_folder "first build" ada bob.smith carol_3
    cmp -s "$build/students/ada/lintaver" "$build/students/carol_3/lintaver" && fail "two students got the same quiz"
    ;;
new-roster)
    # A student leaves and another joins: the leaver's archive and folder go.
    first_term
    build_handouts ada bob.smith carol_3 || exit 1
    canonical_key
    printf 'ada\nbob.smith\ndave\n' >"$tmp/roster.txt"
    quietly configure term || fail "configure with the new roster failed"
    build_handouts ada bob.smith dave || fail "the new roster's handouts did not build"
    [ ! -e "$build/$top-carol_3.tar.gz" ] && [ ! -e "$build/students/carol_3" ] || fail "carol_3's handout outlived her"
    check_handouts "new roster" ada bob.smith dave
    check_folder "new roster" ada bob.smith dave
    ;;
new-secret)
    # A new secret, written in place with its old date: every variant and the key follow it.
    first_term
    build_handouts ada bob.smith carol_3 || exit 1
    canonical_key
    cp "$build/answer-key.csv" "$tmp/first-key.csv"
    touch -r "$secret_file" "$tmp/date"
    printf '%s\n' "the roster test's second secret" >"$secret_file"
    touch -r "$tmp/date" "$secret_file"
    build_handouts ada bob.smith carol_3 || fail "the handouts did not build after the secret changed"
    [ "$(sed -n 2p "$build/answer-key.csv")" != "$(sed -n 2p "$tmp/first-key.csv")" ] ||
        echo "note: ada's answer is the same under both secrets"
    check_handouts "new secret" ada bob.smith carol_3
    ;;
variant-off)
    # The variant turned off: only the canonical quiz and its one-row key remain.
    first_term
    build_handouts ada bob.smith carol_3 || exit 1
    canonical_key
    log=$(configure term -DKIT_SECRET_FILE= -DKIT_ROSTER=) || fail "turning the variant off failed: $log"
    grep -qF "the canonical quiz" <<<"$log" || fail "configure does not say it builds the canonical quiz: $log"
    quietly "$cmake" --build "$build" --target programs answer_key handout || fail "the canonical build failed"
    leftovers=$(cd "$build" && ls -d students handouts "$top"-*.tar.gz module/quote_layout.h 2>/dev/null || true)
    [ -z "$leftovers" ] || fail "the variant left behind: $leftovers"
    [ "$(cat "$build/answer-key.csv")" = "student,position,slot,chain"$'\n'",$(cat "$tmp/canonical.key")" ] ||
        fail "the canonical key is not one row: $(cat "$build/answer-key.csv")"
    ;;
accepted-odd-bytes | accepted-odd-ids | accepted-false-ids)
    # Rosters of tests/rosters/ that are taken whole: each one's ids, in order, become the key's
    # rows and an archive each. One tree, configured with one roster after another.
    # Each row: a roster's name, =, and its ids in order.
    if [ "$scenario" = accepted-odd-bytes ]; then
        rows=("bracket-in-comment=ada bob.smith" "backslash-comment=ada bob.smith" "byte-order-mark=ada bob"
              "crlf-and-any-bytes=ada bob.smith" "no-final-newline=ada bob")
    elif [ "$scenario" = accepted-odd-ids ]; then
        rows=("id-and-its-suffix=x x.key x.file" "longest-id=$(printf 'a%.0s' {1..64})" "header=student_id ada bob")
    else
        # Ids that CMake reads as false, each alone on a roster.
        rows=("false-0=0" "false-n=n" "false-off=off" "false-notfound=NOTFOUND" "false-x-notfound=x-NOTFOUND")
    fi
    for row in "${rows[@]}"; do
        name=${row%%=*} ids=${row#*=}
        if ! log=$(configure term -DKIT_SECRET_FILE="$secret_file" -DKIT_ROSTER="$src/tests/rosters/$name.txt"); then
            fail "$name: configure refused the roster:"$'\n'"$log"
            continue
        fi
        # shellcheck disable=SC2086  # the ids hold no blank, by the reader's own rules
        build_handouts $ids || { fail "$name: the handouts did not build"; continue; }
        keyed=$(tail -n +2 "$build/answer-key.csv" | sed 's/,[^,]*,[^,]*,[^,]*$//' | paste -sd ' ')
        [ "$keyed" = "$ids" ] || fail "$name: the key holds $keyed, not $ids"
        for id in $ids; do
            [ -f "$build/$top-$id.tar.gz" ] || fail "$name: no archive for $id"
        done
        echo "$name: taken as $ids"
    done
    ;;
term-preset)
    # A term as running-a-term.md gives it, in a copy of the checkout: the preset's own tree,
    # build/term, and nothing in build/default; its handouts/ holds the roster's archives alone,
    # with a stray file put there gone at the next configure, after the tree's other targets
    # too; the tree's ctest says in one line where the suite runs; it installs nothing; kit-grade
    # is built with the tree.
    copy=$tmp/checkout
    mkdir "$copy"
    tar -C "$src" --exclude=./.git --exclude='./build*' -cf - . | tar -C "$copy" -xf -
    printf 'ada\nbob.smith\n' >"$tmp/roster.txt"
    ninja=()
    [ "$generator" = Ninja ] && ninja=(-DCMAKE_MAKE_PROGRAM="$make_program")
    log=$(cd "$copy" && "$cmake" --preset term "${ninja[@]}" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
        -DKIT_SECRET_FILE="$secret_file" -DKIT_ROSTER="$tmp/roster.txt" 2>&1) || { echo "FAIL: configure: $log"; exit 1; }
    build=$copy/build/term
    [ -d "$build" ] && [ ! -e "$copy/build/default" ] || fail "the term is not in build/term alone: $(ls "$copy/build")"
    quietly "$cmake" --build "$build" --target handouts || exit 1
    check_folder "handouts" ada bob.smith
    touch "$build/handouts/notes.txt"
    quietly "$cmake" "$build" || exit 1
    quietly "$cmake" --build "$build" --target handout answer_key programs || exit 1
    check_folder "the tree's other targets" ada bob.smith
    [ -f "$build/$top.tar.gz" ] || fail "no term handout at the top of build/term"
    said=$(cd "$build" && "$ctest" 2>&1) && fail "ctest passed in a term's tree: $said"
    grep -qF "Suite.RunsInTheDefaultTreeOnly" <<<"$said" || fail "ctest in a term's tree does not say where the suite runs: $said"
    # Installing it is refused, and puts nothing anywhere: its quiz is the term's own, no student's.
    said=$("$cmake" --install "$build" --prefix "$tmp/installed" 2>&1) && fail "a term's tree installed: $said"
    grep -qF "builds a term's own quiz" <<<"$said" || fail "installing a term's tree does not say why it refuses: $said"
    [ -z "$(find "$tmp/installed" -type f 2>/dev/null)" ] || fail "a term's tree installed $(find "$tmp/installed" -type f)"
    # kit-grade (where libarchive is found) is part of the tree's build, beside the key.
    if [ "$generator" = Ninja ] && "$make_program" -C "$build" -t targets all | grep -q '^kit-grade:'; then
        plan=$("$cmake" --build "$build" --verbose -- -n 2>&1) || fail "the dry run of the tree failed: $plan"
        grep -qE -- ' -o kit-grade( |$)' <<<"$plan" || fail "the term's tree does not build kit-grade: $plan"
    fi
    echo "term-preset: build/term alone, its handouts/ the roster's two archives"
    ;;
grading-term)
    # The term the grading tests grade: its key and facts, each student's archive and the term's own
    # handout, as --target handouts builds them for an instructor, kept for those tests. kit-grade
    # reads the files beside it and nothing of its configure, so the suite's own stands at the
    # term's top in place of the term's, which is the same source compiled again.
    term=$scratch/term
    log=$(configure_at "$term" -DKIT_SECRET_FILE="$src/tests/term/secret" -DKIT_ROSTER="$src/tests/term/roster.txt") ||
        { echo "FAIL: configure: $log"; exit 1; }
    quietly "$cmake" --build "$term" --target answer_key kit_facts handout handout.ada handout.bob.smith handout.carol_3 ||
        { echo "FAIL: the grading term did not build"; exit 1; }
    [ -x "$kit_grade" ] || { echo "FAIL: no kit-grade to grade the term with: \"$kit_grade\""; exit 1; }
    cp -- "$kit_grade" "$term/kit-grade.part" && mv -- "$term/kit-grade.part" "$term/kit-grade"
    for file in answer-key.csv kit-facts.txt kit-grade "$top.tar.gz" "$top-ada.tar.gz" "$top-bob.smith.tar.gz" "$top-carol_3.tar.gz"; do
        [ -f "$term/$file" ] || fail "the grading term has no $file"
    done
    [ "$(cut -d, -f1 "$term/answer-key.csv" | paste -sd ' ')" = "student ada bob.smith carol_3" ] ||
        fail "the grading term's key is not the roster's: $(cat "$term/answer-key.csv")"
    ;;
*)
    echo "FAIL: no scenario $scenario"; exit 2
    ;;
esac
exit $status
