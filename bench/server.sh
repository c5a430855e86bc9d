#!/usr/bin/env bash
# The course server's load test, for the sizing table of docs/instructor/course-server.md: for each
# count given (default 1, 10, 25, 50), that many recorded ssh logins at once on the loopback of a
# course server set up inside namespaces of its own (tests/server.sh), each walking a quiz in gdb.
# Needs root, as the server test does. Not a test: it measures and prints; nothing is asserted.
# Usage: bench/server.sh BUILD_DIR [COUNT...]   (BUILD_DIR: a configured and built tree, such as build/default)
set -euo pipefail
here=$(cd -- "$(dirname -- "$0")" && pwd -P)
build=$(cd -- "$1" && pwd -P); shift
[ $# -gt 0 ] || set -- 1 10 25 50
gen=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$build/CMakeCache.txt")
make_program=$(sed -n 's/^CMAKE_MAKE_PROGRAM:[A-Z]*=//p' "$build/CMakeCache.txt")
cc=$(sed -n 's/^CMAKE_C_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
sampler_dir=$(mktemp -d)
trap 'rm -rf -- "$sampler_dir"' EXIT
cc -O2 -Wall -o "$sampler_dir/session_sampler" "$here/session_sampler.c"
chmod 755 "$sampler_dir"
echo "machine: $(nproc) cores, $(free -g | awk '/^Mem:/ { print $2 }') GiB, load $(cut -d' ' -f1-3 /proc/loadavg)"
for n in "$@"; do
    # The file route alone: one set of logins per count (the journal route would run the logins again).
    KIT_SERVER_JOURNAL=0 KIT_BENCH_SESSIONS=$n KIT_BENCH_SAMPLER=$sampler_dir/session_sampler "$here/../tests/server.sh" "$here/.." "$build/tests/scratch" "$(command -v cmake)" "$gen" "$make_program" \
        "$cc" "$cxx" "$build/kit-host-tools.cmake" "$here/server_sessions.sh" "$build/kit-grade" | grep '^sessions '
done
