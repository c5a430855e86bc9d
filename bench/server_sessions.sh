#!/usr/bin/env bash
# Shell: N ssh logins at once, each typing on a terminal of script(1) at a student's pace, and
# /proc sampled meanwhile, which only a shell and ps-like reads do plainly.
# The course server's load: run by bench/server.sh through tests/server.sh, inside its namespaces
# (sshd on 127.0.0.1, three student accounts). Starts N recorded logins at once, round robin over the
# accounts; each runs ./record ./lintaver and a gdb walk (breakpoint, run, 12 rounds of memory and
# frame reads, a pause of 0.4 s between commands, as a student types) and logs out. Meanwhile
# session_sampler (bench/session_sampler.c, KIT_BENCH_SAMPLER) reads /proc every 0.2 s: the CPU
# time and the proportional memory (PSS) of every process of the students and of sshd's sessions.
# Prints one line of figures: per session, CPU seconds and MiB.
# Bounded: N is at most 100, each login at most 120 s.
set -euo pipefail
n=${KIT_BENCH_SESSIONS:-10}
[ "$n" -ge 1 ] && [ "$n" -le 100 ] || { echo "KIT_BENCH_SESSIONS is 1 to 100" >&2; exit 2; }
work=$KIT_SERVER_WORK/bench
mkdir -p -- "$work"
ids=(ada bob.smith carol_3)
hz=$(getconf CLK_TCK)

# Waits (at most 60 s) until the login's output holds the text: nothing is typed on a screen not yet there.
wait_for() {
    for _ in $(seq 300); do
        grep -qsF -- "$2" "$1" && return 0
        sleep 0.2
    done
    return 1
}

session() {
    local i=$1 id=${ids[$(($1 % 3))]} fifo=$work/in-$1
    mkfifo -- "$fifo"
    {
        exec 3>"$fifo"
        wait_for "$work/out-$i" 'recorded for the course' && wait_for "$work/out-$i" '$ ' || exit 0
        printf 'cd lintaver-kit-student-1.0.0-%s\r' "$id" >&3; sleep 0.5
        printf './record ./lintaver\r' >&3
        wait_for "$work/out-$i" '(gdb) ' || exit 0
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
    # script -c takes one shell line: the key's path quoted in it, since a scratch folder may hold a blank.
    local key
    key=$(printf '%q' "$KIT_SERVER_KEYS/$id")
    timeout 120 script -q -c "stty rows 24 cols 80; exec ssh -tt -q -i $key -o StrictHostKeyChecking=no \
        -o UserKnownHostsFile=/dev/null -o BatchMode=yes -p $KIT_SERVER_PORT $id@127.0.0.1" /dev/null <"$fifo" >"$work/out-$i" 2>&1 || true
    wait
}

"$KIT_BENCH_SAMPLER" "$work/stop" >"$work/sampled" &
sampler_pid=$!
start=$(date +%s.%N)
sessions=()
for i in $(seq "$n"); do
    session "$i" &
    sessions+=($!)
done
wait_sessions() {
    for pid in "${sessions[@]}"; do
        wait "$pid" || true
    done
}
wait_sessions
end=$(date +%s.%N)
: >"$work/stop"
wait "$sampler_pid"
read -r cpu peak_kib samples processes <"$work/sampled"
done_ok=$(grep -l 'on the course server' "$work"/out-* | wc -l)
awk -v n="$n" -v ok="$done_ok" -v cpu="$cpu" -v pss="$peak_kib" -v t0="$start" -v t1="$end" -v s="$samples" -v p="$processes" 'BEGIN {
    wall = t1 - t0
    printf "sessions %d (%d reached gdb), wall %.1f s, CPU %.2f s in all, %.3f s per session, %.1f%% of a core per session; ", n, ok, wall, cpu, cpu / n, 100 * cpu / n / wall
    printf "peak PSS %.0f MiB in all, %.1f MiB per session (%d samples of %d processes)\n", pss / 1024, pss / 1024 / n, s, p
}'
