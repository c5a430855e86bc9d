#!/usr/bin/env bash
# Configures the kit the ways a user might and checks what each must give: flags from the
# environment, a custom build type's flags and settings such as the language standard leave the
# deliverables' bytes alone (and configure says so in one line), a multi-configuration generator
# is refused, without GoogleTest the deliverables still build while the test command fails with
# a clear message, installing follows the directories configured for the prefix /usr, a compiler
# named with arguments is refused, and the secret is taken only from a file.
# Usage: configure.sh SOURCE_DIR BUILD_DIR SCRATCH_DIR CMAKE GENERATOR MAKE_PROGRAM C_COMPILER CXX_COMPILER CTEST
#                     SECRET_FILE ROSTER   (the last two empty for the canonical build)
set -euo pipefail
src=$1 build=$2 scratch=$3 cmake=$4 generator=$5 make_program=$6 cc=$7 cxx=$8 ctest=$9 secret_file=${10} roster=${11}

mkdir -p -- "$scratch"
tmp=$(mktemp -d "$scratch/configure-XXXXXX")
trap 'rm -rf -- "$tmp"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }
configure() {
    local dir=$1; shift
    "$cmake" -S "$src" -B "$tmp/$dir" -G "$generator" -DCMAKE_MAKE_PROGRAM="$make_program" \
        -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DKIT_SECRET_FILE="$secret_file" -DKIT_ROSTER="$roster" "$@" 2>&1
}
# Builds a configured tree and compares its deliverables with this build's.
build_and_compare() {
    "$cmake" --build "$tmp/$1" >/dev/null || { fail "$1: the build failed"; return; }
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

log=$(CFLAGS=-O3 CXXFLAGS="-O2 -fno-stack-protector" LDFLAGS="-Wl,-z,norelro" configure environment -DKIT_TESTS=OFF) ||
    fail "environment: configure failed: $log"
names_in_one_line environment "$log" "CMAKE_CXX_FLAGS='-O2 -fno-stack-protector'" "CMAKE_C_FLAGS='-O3'" \
    "CMAKE_EXE_LINKER_FLAGS='-Wl,-z,norelro'"
build_and_compare environment
rm -rf -- "${tmp:?}/environment"  # the disk is shared: one tree at a time
# The test build of zorvick2 with a refusing allocator is built as delivered too.
log=$(CXXFLAGS="-O2 -fno-stack-protector" configure environment-tests -DKIT_TESTS=ON) ||
    fail "environment-tests: configure failed: $log"
if "$cmake" --build "$tmp/environment-tests" --target zorvick2_nomem zorvick2 >/dev/null; then
    producer() { readelf --debug-dump=info "$1" | grep -m1 -o 'GNU C++.*'; }
    [ "$(producer "$tmp/environment-tests/tests/zorvick2_nomem")" = "$(producer "$tmp/environment-tests/zorvick2")" ] ||
        fail "environment-tests: zorvick2_nomem was not compiled as zorvick2 is"
    echo "environment-tests: zorvick2_nomem is compiled with the deliverable's flags alone"
else
    fail "environment-tests: zorvick2_nomem did not build"
fi
rm -rf -- "${tmp:?}/environment-tests"

log=$(configure libraries -DKIT_TESTS=OFF -DCMAKE_C_STANDARD_LIBRARIES=-Wl,-z,execstack \
    -DCMAKE_CXX_STANDARD_LIBRARIES=-Wl,-z,execstack) || fail "libraries: configure failed: $log"
names_in_one_line libraries "$log" "CMAKE_C_STANDARD_LIBRARIES='-Wl,-z,execstack'"
build_and_compare libraries
rm -rf -- "${tmp:?}/libraries"

log=$(configure profile -DKIT_TESTS=OFF -DCMAKE_BUILD_TYPE=Profile -DCMAKE_C_FLAGS_PROFILE=-pg \
    -DCMAKE_CXX_FLAGS_PROFILE=-pg -DCMAKE_EXE_LINKER_FLAGS_PROFILE=-pg) || fail "profile: configure failed: $log"
names_in_one_line profile "$log" "CMAKE_CXX_FLAGS_PROFILE='-pg'" "CMAKE_EXE_LINKER_FLAGS_PROFILE='-pg'"
build_and_compare profile
rm -rf -- "${tmp:?}/profile"

log=$(configure settings -DKIT_TESTS=OFF -DCMAKE_CXX_STANDARD=23 -DCMAKE_CXX_EXTENSIONS=OFF \
    -DCMAKE_CXX_VISIBILITY_PRESET=hidden -DCMAKE_POSITION_INDEPENDENT_CODE=OFF -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON) ||
    fail "settings: configure failed: $log"
names_in_one_line settings "$log" "CMAKE_CXX_STANDARD='23'" "CMAKE_CXX_VISIBILITY_PRESET='hidden'" \
    "CMAKE_INTERPROCEDURAL_OPTIMIZATION='ON'"
build_and_compare settings
rm -rf -- "${tmp:?}/settings"

if log=$("$cmake" -S "$src" -B "$tmp/multi" -G "Ninja Multi-Config" 2>&1); then
    fail "a multi-configuration generator was accepted"
else
    tr -s ' \n' '  ' <<<"$log" | grep -q "use a single-configuration generator" || fail "the refusal does not say what to do: $log"
    echo "Ninja Multi-Config: refused with a message"
fi

log=$(configure no-gtest -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON) || fail "no-gtest: configure failed: $log"
[ "$(grep -c 'GoogleTest not found: the tests are off' <<<"$log")" = 1 ] || fail "no-gtest: no one-line notice: $log"
build_and_compare no-gtest
if log=$(cd "$tmp/no-gtest" && "$ctest" --output-on-failure 2>&1); then
    fail "no-gtest: the test command passed"
else
    grep -q "GoogleTest was not found" <<<"$log" || fail "no-gtest: ctest fails without saying why: $log"
    echo "no-gtest: the test command fails and says why"
fi
rm -rf -- "${tmp:?}/no-gtest"
log=$(configure usr-prefix -DCMAKE_INSTALL_PREFIX=/usr) || fail "usr-prefix: configure failed: $log"
if "$cmake" --build "$tmp/usr-prefix" --target release_test >/dev/null; then
    "$tmp/usr-prefix/tests/release_test" --gtest_filter='Installed.*' --gtest_brief=1 || fail "usr-prefix: the install tests failed"
    echo "usr-prefix: installs into $(grep -m1 '^CMAKE_INSTALL_LIBDIR:' "$tmp/usr-prefix/CMakeCache.txt")"
else
    fail "usr-prefix: the install test did not build"
fi
rm -rf -- "${tmp:?}/usr-prefix"
# A compiler named with arguments would pass them to every compile: refused, naming them.
for var in CC CXX; do
    compiler=$cc
    [ $var = CXX ] && compiler=$cxx
    if log=$(env "$var=$compiler -fno-stack-protector -O2" "$cmake" -S "$src" -B "$tmp/arguments-$var" -G "$generator" \
            -DCMAKE_MAKE_PROGRAM="$make_program" -DKIT_TESTS=OFF 2>&1); then
        fail "$var with arguments was accepted"
    elif ! tr -s ' \n' '  ' <<<"$log" | grep -qF "named with the arguments '-fno-stack-protector -O2'"; then
        fail "$var with arguments: the refusal does not name them: $log"
    else
        echo "$var with arguments: refused, naming them"
    fi
done

# The secret the old way, on the command line into the cache: refused, and gone from the cache.
old_secret="an old-style secret that must not stay"
if log=$(configure old-secret -DKIT_TESTS=OFF -DKIT_VARIANT="$old_secret"); then
    fail "KIT_VARIANT was accepted"
else
    tr -s ' \n' '  ' <<<"$log" | grep -qF -- "-DKIT_SECRET_FILE=" || fail "the KIT_VARIANT refusal does not say what to do: $log"
    if grep -rqF "$old_secret" "$tmp/old-secret"; then
        fail "the refused secret stays in the build tree"
    else
        echo "KIT_VARIANT: refused, and kept nowhere in the tree"
    fi
fi

# A secret file that others can read: configure warns, and builds.
(umask 022 && printf 'a shared secret\n' >"$tmp/shared.secret")
log=$(configure shared-secret -DKIT_TESTS=OFF -DKIT_ROSTER= -DKIT_SECRET_FILE="$tmp/shared.secret") ||
    fail "shared-secret: configure failed: $log"
tr -s ' \n' '  ' <<<"$log" | grep -qF "can be read by its group or by others (mode 644)" ||
    fail "shared-secret: no warning: $log"
exit $status
