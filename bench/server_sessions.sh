#!/usr/bin/env bash
# Shell: N ssh logins at once, each typing on a terminal of script(1) at a student's pace, and
# /proc sampled meanwhile, which only a shell and ps-like reads do plainly.
# The course server's load: run by bench/server.sh through tests/server.sh, inside its namespaces
# (sshd on 127.0.0.1, three student accounts). Starts N recorded logins at once, round robin over the
# accounts; each runs ./record ./lintaver and a gdb walk (breakpoint, run, 12 rounds of memory and
# frame reads, a pause of 0.4 s between commands, as a student types) and logs out. Meanwhile every
# 0.2 s it reads /proc: the CPU time and the proportional memory (PSS) of every process of the
# students and of sshd's sessions. Prints one line of figures: per session, CPU seconds and MiB.
# Bounded: N is at most 100, each login at most 120 s.
set -euo pipefail
n=${KIT_BENCH_SESSIONS:-10}
[ "$n" -ge 1 ] && [ "$n" -le 100 ] || { echo "KIT_BENCH_SESSIONS is 1 to 100" >&2; exit 2; }
work=$KIT_SERVER_WORK/bench
mkdir -p -- "$work"
ids=(ada bob.smith carol_3)
hz=$(getconf CLK_TCK)

session() {
    local i=$1 id=${ids[$(($1 % 3))]} fifo=$work/in-$1
    mkfifo -- "$fifo"
    {
        exec 3>"$fifo"
        sleep 2
        printf 'cd lintaver-kit-student-1.0.0-%s\r' "$id" >&3; sleep 0.5
        printf './record ./lintaver\r' >&3; sleep 2
        printf 'break get_it\r' >&3; sleep 0.4
        printf 'run\r' >&3; sleep 1
        printf '3\r' >&3; sleep 1
        for _ in $(seq 12); do
            for c in 'x/2a &nodes' 'info frame' 'bt' 'x/8xg $sp' 'p $rip'; do
                printf '%s\r' "$c" >&3; sleep 0.4
            done
        done
        printf 'kill\r' >&3; sleep 0.3; printf 'y\r' >&3; sleep 0.3
        printf 'quit\r' >&3; sleep 0.5
        printf 'exit\r' >&3; sleep 1
    } &
    timeout 120 script -q -c "stty rows 24 cols 80; exec ssh -tt -q -i $KIT_SERVER_KEYS/$id -o StrictHostKeyChecking=no \
        -o UserKnownHostsFile=/dev/null -o BatchMode=yes -p $KIT_SERVER_PORT $id@127.0.0.1" /dev/null <"$fifo" >"$work/out-$i" 2>&1 || true
    wait
}

# Every process of the sessions: the students' own, and sshd's per-login processes.
sample() {
    local pid stat uid rest ticks pss
    for d in /proc/[0-9]*; do
        pid=${d#/proc/}
        read -r uid _ <<<"$(sed -n 's/^Uid:[[:space:]]*\([0-9]*\).*/\1/p' "$d/status" 2>/dev/null)" || continue
        [ -n "$uid" ] || continue
        if [ "$uid" -lt 1000 ] || [ "$uid" -ge 60000 ]; then
            # sshd's session processes run as root (or the recorder's account, for tlog): by name.
            grep -qsE '^sshd: .*@|^sshd: [a-z]' "$d/cmdline" || [ "$(cat "$d/comm" 2>/dev/null)" = tlog-rec-sessio ] || continue
        fi
        stat=$(cat "$d/stat" 2>/dev/null) || continue
        rest=${stat##*) }
        read -r -a f <<<"$rest"
        ticks=$((f[11] + f[12]))
        pss=$(sed -n 's/^Pss:[[:space:]]*\([0-9]*\).*/\1/p' "$d/smaps_rollup" 2>/dev/null || echo 0)
        echo "$pid ${f[19]} $ticks ${pss:-0}"
    done
}

start=$(date +%s.%N)
for i in $(seq "$n"); do
    session "$i" &
done
peak_pss=0 samples=$work/samples
: >"$samples"
while [ -n "$(jobs -rp)" ]; do
    s=$(sample)
    printf '%s\n' "$s" >>"$samples"
    pss=$(awk '{ k += $4 } END { print k + 0 }' <<<"$s")
    [ "$pss" -le "$peak_pss" ] || peak_pss=$pss
    sleep 0.2
done
wait
end=$(date +%s.%N)
# Each process's last CPU reading (pid and start time name it), summed.
cpu_ticks=$(awk '{ last[$1 " " $2] = $3 } END { for (p in last) t += last[p]; print t + 0 }' "$samples")
done_ok=$(grep -l 'on the course server' "$work"/out-* | wc -l)
awk -v n="$n" -v ok="$done_ok" -v ticks="$cpu_ticks" -v hz="$hz" -v pss="$peak_pss" -v t0="$start" -v t1="$end" 'BEGIN {
    cpu = ticks / hz; wall = t1 - t0
    printf "sessions %d (%d reached gdb), wall %.1f s, CPU %.2f s in all, %.3f s per session, %.1f%% of a core per session; ", n, ok, wall, cpu, cpu / n, 100 * cpu / n / wall
    printf "peak PSS %.0f MiB in all, %.1f MiB per session\n", pss / 1024, pss / 1024 / n
}'
