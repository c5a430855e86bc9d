/* Samples the course server's sessions every 0.2 s until STOP_FILE exists: every process of an
   account with a uid of 1000 or more (the students' shells, tlog, gdb, the quiz, sshd's user side)
   and sshd's root-side session processes ("sshd: ID [priv]"). Prints, at the end, the CPU seconds
   they used (each process's last reading) and the peak of their summed proportional memory (PSS). */
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define MAX_PROCS 65536

static struct { long pid; unsigned long long start, ticks; } seen[MAX_PROCS];
static int seen_count;

static int read_text(const char *path, char *buf, size_t size)
{
    FILE *f = fopen(path, "r");
    if (!f)
        return 0;
    size_t n = fread(buf, 1, size - 1, f);
    fclose(f);
    buf[n] = 0;
    return n > 0;
}

static int counted(const char *pid)
{
    char path[300], buf[4096];
    snprintf(path, sizeof path, "/proc/%s/status", pid);
    if (!read_text(path, buf, sizeof buf))
        return 0;
    char *uid = strstr(buf, "\nUid:");
    if (uid && strtol(uid + 5, NULL, 10) >= 1000 && strtol(uid + 5, NULL, 10) < 60000)
        return 1;
    snprintf(path, sizeof path, "/proc/%s/cmdline", pid);
    return read_text(path, buf, sizeof buf) && strncmp(buf, "sshd: ", 6) == 0 && strstr(buf, "[priv]") != NULL;
}

static void note(long pid, unsigned long long start, unsigned long long ticks)
{
    for (int i = 0; i < seen_count; ++i)
        if (seen[i].pid == pid && seen[i].start == start) {
            seen[i].ticks = ticks;
            return;
        }
    if (seen_count < MAX_PROCS)
        seen[seen_count++] = (typeof(seen[0])){pid, start, ticks};
}

/* One pass over /proc: the summed PSS in KiB; each counted process's CPU ticks noted. */
static long long sample(void)
{
    long long pss = 0;
    DIR *d = opendir("/proc");
    if (!d) {
        perror("session_sampler: /proc");
        exit(2);
    }
    for (struct dirent *e; (e = readdir(d));) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9' || !counted(e->d_name))
            continue;
        char path[300], buf[4096];
        snprintf(path, sizeof path, "/proc/%s/stat", e->d_name);
        if (!read_text(path, buf, sizeof buf))
            continue;
        char *rest = strrchr(buf, ')');
        unsigned long long utime, stime, start;
        if (!rest || sscanf(rest + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu %*d %*d %*d %*d %*d %*d %llu",
                            &utime, &stime, &start) != 3)
            continue;
        note(atol(e->d_name), start, utime + stime);
        snprintf(path, sizeof path, "/proc/%s/smaps_rollup", e->d_name);
        if (read_text(path, buf, sizeof buf)) {
            char *p = strstr(buf, "\nPss:");
            if (p)
                pss += strtoll(p + 5, NULL, 10);
        }
    }
    closedir(d);
    return pss;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: session_sampler STOP_FILE\n");
        return 2;
    }
    long long peak = 0;
    int samples = 0;
    while (access(argv[1], F_OK) != 0 && samples < 3000) { /* at most 10 minutes */
        long long pss = sample();
        peak = pss > peak ? pss : peak;
        ++samples;
        nanosleep(&(struct timespec){0, 200000000}, NULL);
    }
    unsigned long long ticks = 0;
    for (int i = 0; i < seen_count; ++i)
        ticks += seen[i].ticks;
    printf("%.2f %lld %d %d\n", (double)ticks / sysconf(_SC_CLK_TCK), peak, samples, seen_count);
    return 0;
}
