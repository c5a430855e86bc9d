#!/usr/bin/env bash
# Shell: each scenario configures and builds a tree of its own, then reads it with cmp, readelf and ctest, which ctest alone cannot do and C++ would only wrap.
# One scenario of configuring the kit the way a user might, named by the first argument, each a
# ctest test of its own: flags from the environment, a custom build type's flags and settings
# such as the language standard leave the deliverables' bytes alone (and configure says so in one
# line); without GoogleTest the deliverables still build while the test command fails with a
# clear message; installing follows the directories configured for the prefix /usr; the secret is
# taken only from a file, and its file is checked before anything is built. (Plain refusals are
# configures whose message ctest matches; see tests/CMakeLists.txt.)
# Usage: configure.sh SCENARIO SOURCE_DIR BUILD_DIR SCRATCH_DIR CMAKE GENERATOR MAKE_PROGRAM C_COMPILER CXX_COMPILER
#                     CTEST HOST_TOOLS SECRET_FILE ROSTER   (HOST_TOOLS: the suite's kit-host-tools.cmake, which
#                     the refused configures run; the last two empty for the canonical build)
set -Eeuo pipefail
# Unix Makefiles build one target at a time unless told; Ninja is parallel by itself.
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
scenario=$1 src=$2 build=$3 scratch=$4 cmake=$5 generator=$6 make_program=$7 cc=$8 cxx=$9 ctest=${10}
host_tools=${11} secret_file=${12:-} roster=${13:-}  # empty ones may be dropped on the way
. "${BASH_SOURCE[0]%/*}/scenario.sh"

mkdir -p -- "$scratch"
tmp=$(mktemp -d "$scratch/configure-$scenario-XXXXXX")
trap 'rm -rf -- "$tmp"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }
configure() {
    local dir=$1; shift
    "$cmake" -S "$src" -B "$tmp/$dir" -G "$generator" -DCMAKE_MAKE_PROGRAM="$make_program" \
        -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DKIT_SECRET_FILE="$secret_file" -DKIT_ROSTER="$roster" "$@" 2>&1
}
# Builds the deliverables of a configured tree, the only files it checks, and compares them with this build's.
build_and_compare() {
    quietly "$cmake" --build "$tmp/$1" --target programs || { fail "$1: the build failed"; return; }
    local same=yes
    for file in lintaver lintobel zorvick1 zorvick2; do
        cmp -- "$build/$file" "$tmp/$1/$file" || { fail "$1: $file differs"; same=no; }
    done
    [ $same = no ] || echo "$1: the deliverables are identical to this build's"
}
# The configure log must name each ignored flag, all on one line.
names_in_one_line() {
    local name=$1 log=$2; shift 2
    local line
    line=$(grep 'keep their own flags and ignore' <<<"$log") || { fail "$name: configure did not say it ignores flags"; return; }
    [ "$(wc -l <<<"$line")" = 1 ] || fail "$name: the notice takes more than one line"
    for flag in "$@"; do
        grep -qF -- "$flag" <<<"$line" || fail "$name: the notice does not name $flag: $line"
    done
}
# Configure must refuse, saying $2 (CMake wraps its messages, so blanks and line ends are one).
refused() {
    local name=$1 expected=$2 log; shift 2
    if log=$(configure "$name" -DKIT_HOST_TOOLS="$host_tools" "$@"); then
        fail "$name: configure accepted it"
    elif ! tr -s ' \n' '  ' <<<"$log" | grep -qF -- "$expected"; then
        fail "$name: configure did not say \"$expected\":"$'\n'"$log"
    else
        echo "$name: refused with \"$expected\""
    fi
}

case $scenario in
environment)
    log=$(CFLAGS=-O3 CXXFLAGS="-O2 -fno-stack-protector" LDFLAGS="-Wl,-z,norelro" configure environment -DKIT_TESTS=OFF) ||
        fail "environment: configure failed: $log"
    names_in_one_line environment "$log" "CMAKE_CXX_FLAGS='-O2 -fno-stack-protector'" "CMAKE_C_FLAGS='-O3'" \
        "CMAKE_EXE_LINKER_FLAGS='-Wl,-z,norelro'"
    build_and_compare environment
    ;;
environment-tests)
    # The test build of zorvick2 with a refusing allocator is built as delivered too.
    log=$(CXXFLAGS="-O2 -fno-stack-protector" configure environment-tests -DKIT_TESTS=ON) ||
        fail "environment-tests: configure failed: $log"
    if quietly "$cmake" --build "$tmp/environment-tests" --target zorvick2_nomem zorvick2; then
        producer() { readelf --debug-dump=info "$1" | grep -m1 -o 'GNU C++.*'; }
        [ "$(producer "$tmp/environment-tests/tests/zorvick2_nomem")" = "$(producer "$tmp/environment-tests/zorvick2")" ] ||
            fail "environment-tests: zorvick2_nomem was not compiled as zorvick2 is"
        echo "environment-tests: zorvick2_nomem is compiled with the deliverable's flags alone"
    else
        fail "environment-tests: zorvick2_nomem did not build"
    fi
    ;;
libraries)
    log=$(configure libraries -DKIT_TESTS=OFF -DCMAKE_C_STANDARD_LIBRARIES=-Wl,-z,execstack \
        -DCMAKE_CXX_STANDARD_LIBRARIES=-Wl,-z,execstack) || fail "libraries: configure failed: $log"
    names_in_one_line libraries "$log" "CMAKE_C_STANDARD_LIBRARIES='-Wl,-z,execstack'"
    build_and_compare libraries
    ;;
profile)
    log=$(configure profile -DKIT_TESTS=OFF -DCMAKE_BUILD_TYPE=Profile -DCMAKE_C_FLAGS_PROFILE=-pg \
        -DCMAKE_CXX_FLAGS_PROFILE=-pg -DCMAKE_EXE_LINKER_FLAGS_PROFILE=-pg) || fail "profile: configure failed: $log"
    names_in_one_line profile "$log" "CMAKE_CXX_FLAGS_PROFILE='-pg'" "CMAKE_EXE_LINKER_FLAGS_PROFILE='-pg'"
    build_and_compare profile
    ;;
settings)
    log=$(configure settings -DKIT_TESTS=OFF -DCMAKE_CXX_STANDARD=23 -DCMAKE_CXX_EXTENSIONS=OFF \
        -DCMAKE_CXX_VISIBILITY_PRESET=hidden -DCMAKE_POSITION_INDEPENDENT_CODE=OFF -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON) ||
        fail "settings: configure failed: $log"
    names_in_one_line settings "$log" "CMAKE_CXX_STANDARD='23'" "CMAKE_CXX_VISIBILITY_PRESET='hidden'" \
        "CMAKE_INTERPROCEDURAL_OPTIMIZATION='ON'"
    build_and_compare settings
    ;;
no-gtest)
    log=$(configure no-gtest -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON) || fail "no-gtest: configure failed: $log"
    [ "$(grep -c 'GoogleTest not found: the tests are off' <<<"$log")" = 1 ] || fail "no-gtest: no one-line notice: $log"
    build_and_compare no-gtest
    if log=$(cd "$tmp/no-gtest" && "$ctest" --output-on-failure 2>&1); then
        fail "no-gtest: the test command passed"
    else
        grep -q "GoogleTest was not found" <<<"$log" || fail "no-gtest: ctest fails without saying why: $log"
        echo "no-gtest: the test command fails and says why"
    fi
    ;;
missing-tools)
    # Configure on a PATH of only what a compile needs: each test tool missing is named in one line
    # with its package, Chromium is not found in /usr/bin behind the PATH's back, nor kept in the cache.
    mkdir "$tmp/bin"
    for tool in as ld; do
        ln -s -- "$(command -v "$tool")" "$tmp/bin/$tool"
    done
    log=$(PATH="$tmp/bin" configure missing-tools -DKIT_TESTS=ON -DKIT_HOST_TOOLS="$host_tools" \
        -DCMAKE_DISABLE_FIND_PACKAGE_LibArchive=ON) || fail "missing-tools: configure failed: $log"
    for said in "Test tool missing: valgrind, .*(install Debian's valgrind)" \
                "Test tool missing: chromium, .*(install Debian's chromium)" \
                "Test tool missing: lesspipe, .*(install Debian's less)" \
                "Test tool missing: script, .*(install Debian's bsdutils)" \
                "Test tool missing: strace, .*(install Debian's strace)" \
                "Test tool missing: tmux, .*(install Debian's tmux)" \
                "Test tool missing: tmux, .*(install Debian's tmux)" \
                "libarchive not found: kit-grade is off (install libarchive-dev"; do
        [ "$(grep -c -- "$said" <<<"$log")" = 1 ] || fail "missing-tools: configure does not say, in one line: $said"$'\n'"$log"
    done
    if grep -q '^KIT_CHROMIUM' "$tmp/missing-tools/CMakeCache.txt"; then fail "missing-tools: Chromium's path is in the cache"; fi
    # And on the full PATH, the same tree finds them all.
    log=$(configure missing-tools) || fail "missing-tools: configure again failed: $log"
    if grep -q 'Test tool missing' <<<"$log"; then fail "missing-tools: on the PATH, still missing: $log"; fi
    echo "missing-tools: each named with its package"
    ;;
usr-prefix)
    # This tree's install tests, on the deliverables and directories of a tree configured for /usr.
    log=$(configure usr-prefix -DCMAKE_INSTALL_PREFIX=/usr -DKIT_HOST_TOOLS="$host_tools") || fail "usr-prefix: configure failed: $log"
    if quietly "$cmake" --build "$tmp/usr-prefix" --target programs handout; then
        KIT_INSTALLED_TREE="$tmp/usr-prefix" "$build/tests/release_test" --gtest_filter='Installed.*' --gtest_brief=1 ||
            fail "usr-prefix: the install tests failed"
        echo "usr-prefix: installs into $(grep -m1 '^CMAKE_INSTALL_LIBDIR:' "$tmp/usr-prefix/CMakeCache.txt")"
    else
        fail "usr-prefix: the deliverables did not build"
    fi
    ;;
old-secret)
    # The secret the old way, on the command line into the cache: refused, and gone from the cache.
    old_secret="an old-style secret that must not stay"
    refused old-secret "-DKIT_SECRET_FILE=" -DKIT_TESTS=OFF -DKIT_VARIANT="$old_secret"
    if grep -rqF "$old_secret" "$tmp/old-secret"; then
        fail "the refused secret stays in the build tree"
    else
        echo "KIT_VARIANT: kept nowhere in the tree"
    fi
    ;;
shared-secret)
    # A secret file that others can read: configure warns, and builds.
    (umask 022 && printf 'a shared secret\n' >"$tmp/shared.secret")
    log=$(configure shared-secret -DKIT_TESTS=OFF -DKIT_ROSTER= -DKIT_SECRET_FILE="$tmp/shared.secret") ||
        fail "shared-secret: configure failed: $log"
    tr -s ' \n' '  ' <<<"$log" | grep -qF "can be read by its group or by others (mode 644)" ||
        fail "shared-secret: no warning: $log"
    ;;
fifo-secret)
    # A FIFO would block the build that reads it; configure refuses it without opening it for reading alone.
    mkfifo -m 600 "$tmp/term.secret"
    refused fifo-secret "term.secret: is a FIFO, not a file" -DKIT_TESTS=OFF -DKIT_ROSTER= -DKIT_SECRET_FILE="$tmp/term.secret"
    ;;
empty-secret)
    (umask 077 && : >"$tmp/term.secret")
    refused empty-secret "term.secret: is empty" -DKIT_TESTS=OFF -DKIT_ROSTER= -DKIT_SECRET_FILE="$tmp/term.secret"
    ;;
huge-secret)
    (umask 077 && head -c 65537 /dev/zero | tr '\0' s >"$tmp/term.secret")
    refused huge-secret "term.secret: is longer than 64 KiB" -DKIT_TESTS=OFF -DKIT_ROSTER= -DKIT_SECRET_FILE="$tmp/term.secret"
    ;;
semicolon-secret)
    # CMake would split the path into two that were never typed.
    mkdir "$tmp/a;b"
    (umask 077 && printf 'a secret\n' >"$tmp/a;b/term.secret")
    refused semicolon-secret "holds a ';', which CMake takes for a list separator" -DKIT_TESTS=OFF -DKIT_ROSTER= \
        -DKIT_SECRET_FILE="$tmp/a;b/term.secret"
    ;;
linked-checkout)
    # The checkout reached through a symbolic link still holds the secret that lies inside it.
    ln -s "$src" "$tmp/linked checkout"
    log=$("$cmake" -S "$tmp/linked checkout" -B "$tmp/linked" -G "$generator" -DCMAKE_MAKE_PROGRAM="$make_program" \
        -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DKIT_TESTS=OFF -DKIT_ROSTER= \
        -DKIT_SECRET_FILE="$tmp/linked checkout/tests/term/secret" 2>&1) || fail "configure failed: $log"
    tr -s ' \n' '  ' <<<"$log" | grep -qF "lies inside the checkout" || fail "no warning that the secret lies inside the checkout: $log"
    ;;
*)
    echo "FAIL: no scenario $scenario"; exit 2
    ;;
esac
exit $status
