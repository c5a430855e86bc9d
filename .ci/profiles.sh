#!/usr/bin/env bash
# Shell, not CMake: it runs ctest again and again, each time in another environment.
# The tests that read what gdb does (ctest label gdb) once per processor profile that glibc's tunables
# can give on this machine (as it is; without AVX-512 where it has it; without AVX), unforced and with
# the kit's target description forced, in each build tree given (each configured with its own gdb).
# glibc's tunables only take vector extensions away, so a profile the machine cannot give is named as
# not run. A profile takes effect or fails: Profile.TheProgramsRunTheProfilesStringCode checks that the
# programs gdb starts run its string code. No run may leave gdb's internal-error in a test's log.
# Usage: .ci/profiles.sh TREE...
set -euo pipefail

[ $# -gt 0 ] || { echo "usage: $0 BUILD_TREE..." >&2; exit 2; }
flags=" $(grep -m 1 '^flags' /proc/cpuinfo | cut -d : -f 2) "
has() { [[ $flags == *" $1 "* ]]; }

# name, GLIBC_TUNABLES, and why the machine cannot give it (empty when it can).
profiles=(
    "native||"
    "avx2|glibc.cpu.hwcaps=-AVX512F,-AVX512VL,-AVX512BW|$(has avx512f || echo 'this processor has no AVX-512, so the native profile is its AVX2 one')"
    "sse2|glibc.cpu.hwcaps=-AVX2,-AVX,-AVX_Fast_Unaligned_Load|$(has avx || echo 'this processor has no AVX, so the native profile is this one')"
)

summary=()
for tree in "$@"; do
    gdb=$(sed -n 's/^KIT_GDB:FILEPATH=//p' "$tree/CMakeCache.txt")
    [ -n "$gdb" ] || { echo "profiles: $tree was configured without a gdb (KIT_GDB)" >&2; exit 1; }
    version=$("$gdb" --version | head -n 1)
    for profile in "${profiles[@]}"; do
        IFS='|' read -r name tunables unable <<<"$profile"
        if [ -n "$unable" ]; then
            summary+=("not run   $name with $version: $unable")
            continue
        fi
        for forced in no yes; do
            leg="$name with $version"
            [ "$forced" = yes ] && leg="$name, the description forced, with $version"
            echo "== profile $leg (GLIBC_TUNABLES=$tunables, $tree)"
            env=(KIT_PROFILE="$name" GLIBC_TUNABLES="$tunables")
            [ "$forced" = yes ] && env+=(KIT_TDESC_FORCE=1)
            status=0
            env "${env[@]}" ctest --test-dir "$tree" -L gdb --output-on-failure -j "$(nproc)" --timeout 600 ||
                status=$?
            log=$tree/Testing/Temporary/LastTest.log
            if grep -n 'internal-error' "$log"; then
                echo "profiles: gdb failed an internal check in $leg (above, from $log)" >&2
                status=1
            fi
            code=$(sed -n 's/^string code: //p' "$log" | head -n 1)
            if [ "$status" -ne 0 ]; then
                summary+=("FAILED    $leg")
                printf '%s\n' "${summary[@]}"
                exit 1
            fi
            summary+=("passed    $leg: ${code:-no string code read}")
        done
    done
done
echo "== processor profiles"
printf '%s\n' "${summary[@]}"
