#!/usr/bin/env bash
# Shell: the scenario configures and builds the corpus's term as its README says, then grades the hand-ins made outside the team with kit-grade and reads the reports with grep, which ctest alone cannot do and C++ would only wrap.
# The hand-ins in ../shared/corpus (beside the checkout), graded on the term they were made on:
# each student's report must say what the corpus's README says. The term's tree builds only the
# key, the facts and the students' quizzes; kit-grade is this tree's, copied into the term's
# tree, since it grades the build it lies in.
# Usage: corpus.sh SCENARIO SOURCE_DIR SCRATCH_DIR CMAKE GENERATOR MAKE_PROGRAM C_COMPILER CXX_COMPILER HOST_TOOLS KIT_GRADE
set -Eeuo pipefail
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
scenario=$1 src=$2 scratch=$3 cmake=$4 generator=$5 make_program=$6 cc=$7 cxx=$8 host_tools=$9 grader=${10}
. "${BASH_SOURCE[0]%/*}/scenario.sh"

corpus=$src/../shared/corpus
[ -f "$corpus/README.md" ] || { echo "SKIP: no corpus at $corpus"; exit 77; }
mkdir -p -- "$scratch"
tmp=$(mktemp -d "$scratch/corpus-XXXXXX")
trap 'rm -rf -- "$tmp"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

build=$tmp/term
quietly "$cmake" -S "$src" -B "$build" -G "$generator" -DCMAKE_MAKE_PROGRAM="$make_program" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_CXX_COMPILER="$cxx" -DKIT_TESTS=OFF -DKIT_HOST_TOOLS="$host_tools" \
    -DKIT_SECRET_FILE="$corpus/term/secret.txt" -DKIT_ROSTER="$corpus/term/roster.txt"
mapfile -t ids < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' -e '/^$/d' "$corpus/term/roster.txt")
quietly "$cmake" --build "$build" --target answer_key kit_facts lintaver $(printf 'student_quiz.%s ' "${ids[@]}")
cp -- "$grader" "$build/kit-grade"
quietly "$build/kit-grade" "$corpus/handins" "$tmp/out"

# pia: the README's grade, line by line of her report.
report=$tmp/out/pia.txt
expect() { grep -qxF -- "$1" "$report" || fail "pia's report lacks \"$1\""; }
expect "flags: none"
expect '  C4.2 right: "8"  (offset of count in the list header, the same in every kit)'
expect '  C4.3 right: "256"  (offset of next in a node, the same in every kit)'
expect '  C4.4 right: "264"  (bytes one node takes, the same in every kit)'
expect '  C7.1 right: "3"  (the number the quiz wants, this student'"'"'s own kit)'
expect '  C7.2 right: "2"  (the slot of that node, this student'"'"'s own kit)'
expect '  C7.3 right: "0 12 8 2 7 4 10 5 6 14 1 13 11 3 9"  (the slots in chain order, this student'"'"'s own kit)'
expect '  C11.2 right: "0x110"  (the address the faulting instruction tried to read, the same in every kit)'
expect "  reads the own chain in gdb: 15 of 15 nodes in order"
expect "  the quiz says Correct! to the own position: yes"
expect "  2027-01-03T01:38:12Z C11.4 stage 1"
expect "  2027-01-03T01:38:18Z C11.4 stage 2"
expect "  2027-01-03T01:38:25Z C11.4 stage 1"
[ $status = 0 ] || { echo "pia's report:"; cat -- "$report"; }
exit $status
