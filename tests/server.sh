#!/usr/bin/env bash
# Shell: the course server set up by server/setup and logged in to over ssh needs mount and network
# namespaces, overlays and a real sshd, which only a shell starts plainly.
# The course server, for real, on this machine, leaving it as it was: inside mount and network
# namespaces of its own (no PID namespace), with /etc, /usr, /var and /home overlaid by folders of
# this test's scratch folder and a fresh /run, server/setup turns the machine into the course's from
# a three-student term; run again it changes nothing, and a longer roster adds only the new student.
# Then sshd listens on 127.0.0.1 (the namespace's loopback, the only network there is) and
# server_test logs a student in over ssh -tt, works a gdb session through the recorder and grades it.
# Usage: server.sh SOURCE_DIR SCRATCH_DIR CMAKE GENERATOR MAKE_PROGRAM C_COMPILER CXX_COMPILER HOST_TOOLS SERVER_TEST KIT_GRADE
#        (KIT_GRADE: the suite's own kit-grade, put beside the term's key in place of compiling it again)
# Exits 77 (skipped) where it cannot run: not root, no namespaces or overlays, no sshd or tlog.
set -Eeuo pipefail
scenario=server
. "${BASH_SOURCE[0]%/*}/scenario.sh"

skip() { echo "SKIPPED: $*"; exit 77; }
if [ "${1-}" != --inside ]; then
    src=$1 scratch=$2
    [ "$(id -u)" -eq 0 ] || skip "the course server's test needs root (it adds users and starts sshd inside namespaces of its own)"
    # The set-up would install a missing one, which a namespace without a network cannot.
    for tool in unshare:util-linux /usr/sbin/sshd:openssh-server ssh:openssh-client /usr/bin/tlog-rec-session:tlog \
                dpkg-statoverride:dpkg setpriv:util-linux ip:iproute2 useradd:passwd /usr/bin/gdb:gdb /usr/bin/g++:g++ /usr/bin/nano:nano; do
        command -v "${tool%%:*}" >/dev/null || skip "needs ${tool%%:*} (Debian package ${tool#*:})"
    done
    unshare -m -n true 2>/dev/null || skip "this machine allows no mount and network namespaces (unshare -m -n)"
    mkdir -p -- "$scratch"
    tmp=$(mktemp -d "$scratch/server-XXXXXX")
    # The overlays' upper folders hold root's files of the namespace: removed with the namespace gone.
    trap 'rm -rf -- "$tmp"' EXIT
    status=0
    unshare -m -n --propagation private -- "$0" --inside "$tmp" "$@" || status=$?
    exit $status
fi

shift
tmp=$1 src=$2 scratch=$3 cmake=$4 generator=$5 make_program=$6 cc=$7 cxx=$8 host_tools=$9 server_test=${10} kit_grade=${11}
status=0
fail() { echo "FAIL: $*"; status=1; }

# ---- the namespace: a loopback, overlays over what the set-up writes, a /run of its own -----------
ip link set lo up
for d in etc usr var home; do
    mkdir -p -- "$tmp/overlay/$d/upper" "$tmp/overlay/$d/work"
    mount -t overlay overlay -o "lowerdir=/$d,upperdir=$tmp/overlay/$d/upper,workdir=$tmp/overlay/$d/work" "/$d" ||
        { echo "SKIPPED: no overlay file system over /$d here"; exit 77; }
done
mount -t tmpfs -o mode=755 tmpfs /run
mkdir -m 755 /run/sshd
echo "namespace: mount and network of its own, loopback only; /etc /usr /var /home overlaid, /run fresh"

# ---- a term of three students, and a roster that grows by one ------------------------------------
term=$tmp/term
(umask 077 && printf '%s\n' "the server test's own secret" >"$tmp/term.secret")
printf '# the server test\nada\nbob.smith\n' >"$tmp/roster-2.txt"
printf '# the server test\nada\nbob.smith\ncarol_3   # joined late\n' >"$tmp/roster-3.txt"
quietly "$cmake" -S "$src" -B "$term" -G "$generator" -DCMAKE_MAKE_PROGRAM="$make_program" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_CXX_COMPILER="$cxx" -DKIT_TESTS=OFF -DKIT_HOST_TOOLS="$host_tools" -DKIT_SECRET_FILE="$tmp/term.secret" \
    -DKIT_ROSTER="$tmp/roster-3.txt"
quietly "$cmake" --build "$term" --target handouts handout kit_facts
# kit-grade reads the files beside it and nothing of its configure: the suite's own stands in the term.
cp -- "$kit_grade" "$term/kit-grade.part" && mv -- "$term/kit-grade.part" "$term/kit-grade"
# kit_term comes from the suite's tree here; the set-up finds it in the term's tools/.
mkdir -p -- "$term/tools"
[ -x "$term/tools/kit_term" ] || cp -- "$(sed -n 's/.*IMPORTED_LOCATION "\(.*kit_term\)".*/\1/p' "$host_tools" | head -n 1)" "$term/tools/kit_term"

# Keys: the students', and the grader's account.
mkdir -p -- "$tmp/keys" "$tmp/client"
for id in ada bob.smith carol_3; do
    ssh-keygen -q -t ed25519 -N '' -C "$id" -f "$tmp/client/$id"
    cp -- "$tmp/client/$id.pub" "$tmp/keys/$id.pub"
done
useradd --system --no-create-home --shell /usr/sbin/nologin kitgrader
[ -n "$(ls /etc/ssh/ssh_host_*_key 2>/dev/null)" ] || quietly ssh-keygen -A

# ---- set-up, again, and with a longer roster ----------------------------------------------------------
# What the set-up owns, as a list of paths with their mode, owner, size and content's checksum.
state() {
    {
        find /etc /home /var/log/kit-tlog /usr/local /usr/bin/tlog-rec-session /run/tlog /run/utmp -xdev \
            \( -path /etc/ssh/ssh_host_\* -o -path /etc/ld.so.cache \) -prune -o -printf '%p %m %u %g %s\n' 2>/dev/null
        getent passwd; getent group; cat /etc/shadow /var/lib/dpkg/statoverride
    } | sort
    find /etc /home /usr/local -xdev -type f ! -path '/etc/ssh/ssh_host_*' -newer "$tmp/term.secret" -exec sha256sum {} + 2>/dev/null | sort
}
writer=file
setup() { "$src/server/setup" --keys "$tmp/keys" --grader kitgrader --writer "$writer" "$term" "$@"; }
echo "set-up: tlog's file writer first, live; then the journal writer, live where journald starts in this namespace (no systemd runs in it); the journal route is also read from the recorded export of tests/tlog_test.cpp"
first=$(setup "$tmp/roster-2.txt" 2>&1) || { echo "$first"; fail "the set-up failed"; exit 1; }
echo "$first" | sed 's/^/  first run: /'
state >"$tmp/state-1"
again=$(setup "$tmp/roster-2.txt" 2>&1) || fail "the second run failed: $again"
[ "$(tail -n 1 <<<"$again")" = "setup: 0 changes; 2 students on the roster; recordings to the file" ] ||
    fail "the second run changed something: $again"
state >"$tmp/state-2"
diff -u "$tmp/state-1" "$tmp/state-2" >"$tmp/state.diff" || fail "the second run changed the machine: $(cat "$tmp/state.diff")"
more=$(setup "$tmp/roster-3.txt" 2>&1) || fail "the run with carol_3 failed: $more"
echo "$more" | sed 's/^/  with carol_3: /'
state >"$tmp/state-3"
# Only carol_3's account, home, key and groups may differ (the shadow and group files' copies too).
accounts='/etc/(passwd|group|shadow|gshadow|subuid|subgid)-?'
if diff "$tmp/state-2" "$tmp/state-3" | grep '^[<>]' | grep -v 'carol_3' |
    grep -Ev -e "^[<>] ($accounts |[0-9a-f]{64}  $accounts\$)" -e '^[<>] kit-students:' >"$tmp/other"; then
    fail "adding carol_3 changed more than carol_3's: $(cat "$tmp/other")"
fi

# An id that names an account the set-up did not make is refused, and the account left alone.
printf 'ada\nroot\n' >"$tmp/roster-root.txt"
if out=$(setup "$tmp/roster-root.txt" 2>&1); then
    fail "a roster naming root was taken: $out"
fi
grep -q 'an account named "root" exists and is no student' <<<"$out" || fail "root's refusal said: $out"

# ---- sshd on the loopback, and the session ---------------------------------------------------------
port=2222
/usr/sbin/sshd -t || fail "sshd refuses the set-up's configuration"
/usr/sbin/sshd -D -e -o ListenAddress=127.0.0.1 -o Port=$port -o PidFile=none 2>"$tmp/sshd.log" &
sshd_pid=$!
stop_sshd() { kill -TERM "$sshd_pid" 2>/dev/null || true; wait "$sshd_pid" 2>/dev/null || true; }
trap stop_sshd EXIT
for _ in $(seq 50); do
    ss -ltn 2>/dev/null | grep -q "127.0.0.1:$port " && break
    sleep 0.1
done
echo "sshd: listening on 127.0.0.1:$port"
# What sshd makes of a student's login: the Match block holds, and nothing of the block for others.
effective=$(/usr/sbin/sshd -T -C user=ada,host=localhost,addr=127.0.0.1)
for want in "disableforwarding yes" "permittunnel no" "permituserrc no" "passwordauthentication no" \
            "authorizedkeysfile /etc/kit-server/keys/%u" "forcecommand /usr/local/lib/kit-server/login" "maxstartups 100:30:200"; do
    grep -qxF "$want" <<<"$effective" || fail "sshd does not apply \"$want\" to a student"
done
grep -qxF "forcecommand /usr/local/lib/kit-server/login" <<<"$(/usr/sbin/sshd -T -C user=root,host=localhost,addr=127.0.0.1)" &&
    fail "the students' ForceCommand applies to root too"
export KIT_SERVER_PORT=$port KIT_SERVER_KEYS="$tmp/client" KIT_SERVER_TERM="$term" KIT_SERVER_WORK="$tmp"
"$server_test" || fail "server_test failed"

# The journal route, live where journald runs in this namespace (it needs no systemd as PID 1).
mkdir -p /run/systemd/journal /run/log/journal
if [ -x /lib/systemd/systemd-journald ] && [ "${KIT_SERVER_JOURNAL-1}" != 0 ]; then
    /lib/systemd/systemd-journald 2>"$tmp/journald.log" &
    journald_pid=$!
    trap 'stop_sshd; kill -TERM "$journald_pid" 2>/dev/null || true; wait "$journald_pid" 2>/dev/null || true' EXIT
    for _ in $(seq 50); do
        [ -S /run/systemd/journal/socket ] && break
        sleep 0.1
    done
fi
if [ -S /run/systemd/journal/socket ]; then
    echo "journal: journald started in the namespace; the set-up again, with --writer journal"
    writer=journal
    switched=$(setup "$tmp/roster-3.txt" 2>&1) || fail "the set-up with the journal failed: $switched"
    grep -q '^setup: wrote /etc/tlog/tlog-rec-session.conf$' <<<"$switched" || fail "the journal writer was not set: $switched"
    KIT_SERVER_JOURNAL=1 "$server_test" --gtest_filter='CourseServer.AJournal*' || fail "server_test failed on the journal"
else
    echo "journal: no journald could be started here; the journal route is read from the recorded export only"
fi
[ $status -eq 0 ] || sed 's/^/sshd: /' "$tmp/sshd.log" | tail -n 30
exit $status
