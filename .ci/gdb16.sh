#!/usr/bin/env bash
# Shell, not CMake: it drives apt-get and dpkg-deb, which only a shell runs sensibly.
# Fetches Debian 13's gdb and the libraries it needs into FOLDER (default: build/gdb-16 of the
# checkout), without changing the system: apt-get gets a sources list, package lists and a cache of
# its own there, dpkg-deb unpacks the packages into FOLDER/root, and FOLDER/bin/gdb runs that gdb
# through the unpacked loader. A second run finds the folder ready and fetches nothing.
# Usage: .ci/gdb16.sh [FOLDER]; then put FOLDER/bin first on the PATH.
set -euo pipefail

folder=${1:-"$(cd -- "$(dirname -- "$0")/.." && pwd -P)/build/gdb-16"}
mkdir -p -- "$folder"
folder=$(cd -- "$folder" && pwd -P)
root=$folder/root
wrapper=$folder/bin/gdb

fail() {
    echo "gdb16: $*" >&2
    exit 1
}

# Runs a command, and on failure says which one and what it printed.
step() {
    local out
    if ! out=$("$@" 2>&1); then
        printf '%s\n' "$out" >&2
        fail "this failed: $*"
    fi
}

if [ ! -x "$root/usr/bin/gdb" ]; then
    rm -rf -- "$root"
    apt_dir=$folder/apt
    mkdir -p -- "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/debs" "$root"
    : >"$apt_dir/status"
    # The machine's own Debian mirror, as its sources name it, for trixie's main.
    mirror=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Created-By: Packages' 2>/dev/null |
        awk '$2 ~ /^(bookworm|trixie|stable|oldstable)$/ { print $1; exit }')
    [ -n "$mirror" ] || fail "no Debian mirror found in this machine's apt sources (apt-get indextargets)"
    keyring=/usr/share/keyrings/debian-archive-keyring.gpg
    [ -r "$keyring" ] || fail "no $keyring: install debian-archive-keyring"
    printf 'deb [signed-by=%s] %s trixie main\n' "$keyring" "$mirror" >"$apt_dir/sources.list"
    apt=(-o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
         -o Dir::State="$apt_dir" -o Dir::State::Lists="$apt_dir/lists" -o Dir::State::status="$apt_dir/status"
         -o Dir::Cache="$apt_dir/cache" -o Debug::NoLocking=1 -o APT::Sandbox::User=root)
    step apt-get "${apt[@]}" update
    # gdb and every package it needs, down to the C library, from trixie alone.
    mapfile -t packages < <(apt-cache "${apt[@]}" depends --recurse --no-recommends --no-suggests --no-conflicts \
        --no-breaks --no-replaces --no-enhances gdb | grep -v '^ ' | grep -v '^<' | sort -u)
    [ ${#packages[@]} -gt 0 ] || fail "apt-cache found no packages for gdb in trixie"
    (cd -- "$apt_dir/debs" && step apt-get "${apt[@]}" download "${packages[@]}")
    for deb in "$apt_dir/debs"/*.deb; do
        step dpkg-deb -x "$deb" "$root"
    done
    echo "gdb16: unpacked ${#packages[@]} packages into $root"
fi
loader=
for candidate in "$root/usr/lib64/ld-linux-x86-64.so.2" "$root/lib64/ld-linux-x86-64.so.2" \
                 "$root/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2"; do
    [ -e "$candidate" ] && { loader=${candidate#"$root/"}; break; }
done
[ -n "$loader" ] || fail "no ld-linux-x86-64.so.2 among the unpacked packages"
ls -d "$root"/usr/lib/python3.* >/dev/null 2>&1 || fail "no Python library among the unpacked packages"
mkdir -p -- "$folder/bin"
# The wrapper finds the folder from its own path, so the folder may move or hold a space.
cat >"$wrapper" <<EOF
#!/bin/sh
# Debian 13's gdb, unpacked beside this script, run with its own loader, libraries and Python;
# the programs it starts get the environment without PYTHONHOME, and the thread library this
# system's programs use, as under a gdb installed here.
root=\$(dirname -- "\$(dirname -- "\$(readlink -f -- "\$0")")")/root
PYTHONHOME=\$root/usr exec "\$root/$loader" \\
    --library-path "\$root/usr/lib/x86_64-linux-gnu:\$root/lib/x86_64-linux-gnu" \\
    "\$root/usr/bin/gdb" --data-directory "\$root/usr/share/gdb" -iex "unset environment PYTHONHOME" \\
    -iex "add-auto-load-safe-path /usr/lib/x86_64-linux-gnu/libthread_db.so.1:/lib/x86_64-linux-gnu/libthread_db.so.1" "\$@"
EOF
chmod +x -- "$wrapper"
version=$("$wrapper" --version 2>&1 | head -n 1) || fail "$wrapper does not run ($version): remove $folder to fetch it again"
echo "gdb16: $wrapper is $version"
