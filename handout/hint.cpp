// ./hint: the worksheet's hints, one stage at a time. `./hint` lists the questions that have
// hints; `./hint A4.5` says what the next stage gives away and shows it if the answer is y;
// `./hint A4.5 2` shows an opened stage again. Every stage shown is first appended, with its
// time, to recordings/hints.log beside this program: a hint that cannot be noted is not shown.
#include "hint_format.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

// One stage of a question's hints; its fields point into the unpacked hints.dat.
struct Hint {
    const char *label;
    int stage;
    const char *gives_away;
    const char *text;
};

// Bytes being put together for one write (a message, a log line), cut at its room.
struct Text {
    char *bytes;
    size_t size;
    size_t room;
};

// What was asked: a list, one question's next stage, or one stage of it.
enum Kind { listing, next_stage, one_stage, help, bad };

struct Request {
    Kind kind;
    char label[8];  // no label is longer than 6 bytes (A99.99)
    int stage;
};

// A record takes at least 9 bytes (A1.1, 0, an empty give-away and text, four NULs).
static constexpr size_t most_records = hints::largest_file / 9 + 1;
// A listing puts at most 18 bytes per question (" A99.99 (999999)" and a row's "\n "); a message at most one file's fields.
static constexpr size_t most_said = 2 * hints::largest_file + 18 * most_records + 4096;

static char packed[hints::largest_file + 1];
static char logged[hints::largest_file];
static char said_bytes[most_said];
constinit static Text said = {said_bytes, 0, sizeof said_bytes};
static bool stage_opened[most_records + 1];
// The unpacked records lie from first_record to end_of_records.
static const char *first_record = nullptr;
static const char *end_of_records = nullptr;
static char kit[4096];

static constexpr char usage[] =
    "usage: ./hint               lists the questions that have hints\n"
    "       ./hint QUESTION      says what QUESTION's next hint gives away, and shows it if you answer y\n"
    "       ./hint QUESTION N    shows hint N of QUESTION again, once it is opened\n"
    "QUESTION is a worksheet question's name, such as A4.5. Each hint shown is noted, with its time,\n"
    "in recordings/hints.log, which you hand in with your recordings.\n";

static void add(Text *t, const char *s, size_t n)
{
    if (n > t->room - t->size)
        n = t->room - t->size;
    memcpy(t->bytes + t->size, s, n);
    t->size += n;
}

static void add(Text *t, const char *s)
{
    add(t, s, strlen(s));
}

// Appends printf's rendering of format, cut short of the room left (said's room holds every message whole).
[[gnu::format(printf, 2, 3)]] static void addf(Text *t, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    size_t left = t->room - t->size;
    int n = vsnprintf(t->bytes + t->size, left, format, args);  // it ends what it writes with a NUL
    va_end(args);
    if (n > 0 && left > 0)
        t->size += static_cast<size_t>(n) < left ? static_cast<size_t>(n) : left - 1;
}

// Writes what was put together in said, in one write where the file takes it, and empties it.
static void say(int fd)
{
    const char *at = said.bytes;
    size_t left = said.size;
    while (left > 0) {
        ssize_t n = write(fd, at, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        at += n;
        left -= static_cast<size_t>(n);
    }
    said.size = 0;
}

// A whole decimal int, as in "-12" or "7": no sign but minus, no blank, no other byte, no overflow.
static bool read_int(const char *s, size_t size, int *value)
{
    bool negative = size > 0 && s[0] == '-';
    size_t at = negative ? 1 : 0;
    if (at == size)
        return false;
    long long n = 0;
    for (; at < size; at++) {
        if (s[at] < '0' || s[at] > '9')
            return false;
        if (n <= 2147483648ll)
            n = n * 10 + (s[at] - '0');
    }
    if (n > (negative ? 2147483648ll : 2147483647ll))
        return false;
    *value = static_cast<int>(negative ? -n : n);
    return true;
}

// An argument as it may be shown on a terminal: printable ASCII, the rest escaped, and not too long.
static void add_shown(Text *t, const char *arg)
{
    static constexpr char digits[] = "0123456789abcdef";
    size_t size = strlen(arg);
    for (size_t at = 0; at < size && at < 40; at++) {
        unsigned char c = static_cast<unsigned char>(arg[at]);
        char escaped[4] = {'\\', 'x', digits[c >> 4], digits[c & 15]};
        if (c >= 0x20 && c < 0x7f && c != '\\')
            add(t, arg + at, 1);
        else
            add(t, escaped, sizeof escaped);
    }
    if (size > 40)
        add(t, "...");
}

// The request; for a bad one, said holds "hint: " and why.
static Request parse(int argc, char **argv)
{
    Request r = {listing, {}, 0};
    if (argc <= 1)
        return r;
    const char *first = argv[1];
    if (argc == 2 && (strcmp(first, "-h") == 0 || strcmp(first, "--help") == 0))
        return {help, {}, 0};
    add(&said, "hint: ");
    if (argc > 3) {
        add(&said, "give one question, and at most one stage");
        return {bad, {}, 0};
    }
    size_t size = strlen(first);
    if (size < sizeof r.label) {
        memcpy(r.label, first, size);
        if (r.label[0] >= 'a' && r.label[0] <= 'd')
            r.label[0] = static_cast<char>(r.label[0] - 'a' + 'A');
    }
    if (size >= sizeof r.label || !hints::is_label(r.label, size)) {
        add(&said, "\"");
        add_shown(&said, first);
        add(&said, "\" is no question's name (they read like A4.5)");
        return {bad, {}, 0};
    }
    r.kind = next_stage;
    if (argc == 3) {
        if (!read_int(argv[2], strlen(argv[2]), &r.stage) || r.stage < 1) {
            add(&said, "\"");
            add_shown(&said, argv[2]);
            add(&said, "\" is no stage (they count 1, 2, ...)");
            return {bad, {}, 0};
        }
        r.kind = one_stage;
    }
    said.size = 0;
    return r;
}

// The folder this program lies in, the handout's, into kit.
static void find_kit()
{
    char self[sizeof kit];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        strcpy(kit, ".");
        return;
    }
    size_t slash = static_cast<size_t>(n);
    while (slash > 0 && self[slash - 1] != '/')
        slash--;
    if (slash <= 1) {
        strcpy(kit, "/");
        return;
    }
    memcpy(kit, self, slash - 1);
    kit[slash - 1] = '\0';
}

// A regular file's first `most` bytes, into bytes; their count, or -1 if it cannot be read (or is no regular file).
static ssize_t slurp(int dir, const char *name, char *bytes, size_t most)
{
    int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    size_t size = 0;
    while (size < most) {
        ssize_t n = read(fd, bytes + size, most - size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close(fd);
            return -1;
        }
        if (n == 0)
            break;
        size += static_cast<size_t>(n);
    }
    close(fd);
    return static_cast<ssize_t>(size);
}

// Unmixes hints.dat's bytes in place; false, with no records, if it is damaged.
static bool unpack(char *bytes, ssize_t size)
{
    if (size < static_cast<ssize_t>(hints::magic_size) || memcmp(bytes, hints::magic, hints::magic_size) != 0)
        return false;
    char *body = bytes + hints::magic_size, *end = bytes + size;
    hints::mix(body, static_cast<size_t>(end - body));
    // Every field ends with a NUL, and there is at least one whole record.
    if (body == end || end[-1] != '\0')
        return false;
    int field = 0, stage = 0;
    for (const char *at = body; at < end; field = (field + 1) % hints::fields_per_record) {
        size_t length = strlen(at);
        if ((field == 0 && !hints::is_label(at, length)) || (field == 1 && !read_int(at, length, &stage)))
            return false;
        at += length + 1;
    }
    if (field != 0)
        return false;
    first_record = body;
    end_of_records = end;
    return true;
}

// The record at `at`, into h; where the next one starts.
static const char *read_record(const char *at, Hint *h)
{
    h->label = at;
    at += strlen(at) + 1;
    read_int(at, strlen(at), &h->stage);
    at += strlen(at) + 1;
    h->gives_away = at;
    at += strlen(at) + 1;
    h->text = at;
    return at + strlen(at) + 1;
}

// The count of a question's stages; its `wanted`th stage (from 1), if it has one, into h.
static size_t stages_of(const char *label, size_t wanted, Hint *h)
{
    size_t count = 0;
    Hint one;
    for (const char *at = first_record; at < end_of_records;) {
        at = read_record(at, &one);
        if (strcmp(one.label, label) == 0 && ++count == wanted)
            *h = one;
    }
    return count;
}

// Marks in stage_opened the stages 1 to count (no other changes an answer) of a question already shown, as the log says; lines of another shape are passed over.
static void find_opened(int recordings, const char *label, size_t count)
{
    ssize_t size = recordings < 0 ? -1 : slurp(recordings, hints::log_name, logged, sizeof logged);
    const char *end = logged + (size < 0 ? 0 : size);
    size_t label_size = strlen(label);
    for (const char *line = logged; line < end;) {
        const char *line_end = static_cast<const char *>(memchr(line, '\n', static_cast<size_t>(end - line)));
        line_end = line_end == nullptr ? end : line_end;
        const char *a = static_cast<const char *>(memchr(line, ' ', static_cast<size_t>(line_end - line)));
        const char *b = a == nullptr ? nullptr : static_cast<const char *>(memchr(a + 1, ' ', static_cast<size_t>(line_end - a - 1)));
        int stage = 0;
        if (b != nullptr && static_cast<size_t>(b - a - 1) == label_size && memcmp(a + 1, label, label_size) == 0 &&
            read_int(b + 1, static_cast<size_t>(line_end - b - 1), &stage) && stage >= 1 && static_cast<size_t>(stage) <= count)
            stage_opened[stage] = true;
        line = line_end == end ? end : line_end + 1;
    }
}

// The handout's recordings folder, made (0700) if there is none and `make`; -1, with errno, if it cannot be had.
static int recordings_dir(bool make)
{
    char path[sizeof kit + 16];
    strcpy(path, kit);
    strcat(path, "/recordings");
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && make && mkdir(path, 0700) == 0)
        fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return fd;
}

// Appends "TIME LABEL STAGE" to hints.log (made 0600 if absent), in one write; why not, or nullptr.
static const char *note(int recordings, const Hint *h)
{
    int log = openat(recordings, hints::log_name, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    struct stat st;
    if (log < 0)
        return strerror(errno);
    const char *why = nullptr;
    char when[32];
    time_t now = time(nullptr);
    struct tm utc;
    char line_bytes[64];
    Text line = {line_bytes, 0, sizeof line_bytes};
    if (fstat(log, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "it is no regular file";
    } else if (gmtime_r(&now, &utc) == nullptr || strftime(when, sizeof when, hints::log_time_format, &utc) == 0) {
        why = "no time to note";
    } else {
        addf(&line, "%s %s %d\n", when, h->label, h->stage);
        ssize_t n = write(log, line.bytes, line.size);
        if (n != static_cast<ssize_t>(line.size))
            why = n < 0 ? strerror(errno) : "a short write";
    }
    close(log);
    return why;
}

static int show(const Hint *h, size_t count)
{
    const char *folder = "", *why;
    int recordings = recordings_dir(true);
    if (recordings < 0) {
        folder = "recordings: ";
        why = strerror(errno);
    } else {
        why = note(recordings, h);
        close(recordings);
    }
    if (why != nullptr) {
        addf(&said, "hint: cannot note it in recordings/hints.log (%s%s), so it is not shown\n", folder, why);
        say(2);
        return 1;
    }
    addf(&said, "\n%s\n", h->text);
    say(1);
    if (static_cast<size_t>(h->stage) < count) {
        addf(&said, "%s has a hint %d too: ./hint %s\n", h->label, h->stage + 1, h->label);
        say(1);
    }
    return 0;
}

static int list()
{
    char row_bytes[128], item_bytes[32];
    Text row = {row_bytes, 0, sizeof row_bytes};
    add(&said, "Questions with hints (how many, where more than one):\n");
    add(&row, " ");
    for (const char *at = first_record; at < end_of_records;) {
        Hint h, more;
        at = read_record(at, &h);
        size_t count = 1;
        for (const char *next; at < end_of_records && (next = read_record(at, &more), strcmp(more.label, h.label) == 0); at = next)
            count++;
        Text item = {item_bytes, 0, sizeof item_bytes};
        addf(&item, " %s", h.label);
        if (count > 1)
            addf(&item, " (%zu)", count);
        if (row.size + item.size > 78 || (row.size > 1 && row.bytes[2] != item.bytes[1])) {
            add(&said, row.bytes, row.size);
            add(&said, "\n");
            row.size = 0;
            add(&row, " ");
        }
        add(&row, item.bytes, item.size);
    }
    add(&said, row.bytes, row.size);
    add(&said, "\n\n");
    add(&said, usage);
    say(1);
    return 0;
}

// A line from standard input (a terminal or a pipe): yes only for y or yes.
static bool answered_yes()
{
    char answer[64];
    size_t size = 0;
    while (size < sizeof answer) {
        char c;
        ssize_t n = read(0, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || c == '\n')
            break;
        answer[size++] = c;
    }
    while (size > 0 && (answer[size - 1] == '\r' || answer[size - 1] == ' '))
        size--;
    return (size == 1 && (answer[0] == 'y' || answer[0] == 'Y')) ||
           (size == 3 && (memcmp(answer, "yes", 3) == 0 || memcmp(answer, "Yes", 3) == 0));
}

static int ask(const Request *r)
{
    Hint h = {};
    size_t count = stages_of(r->label, 0, &h);
    if (count == 0) {
        addf(&said, "hint: no hints for %s (./hint lists the questions that have some)\n", r->label);
        say(2);
        return 1;
    }
    int recordings = recordings_dir(false);
    find_opened(recordings, r->label, count);
    if (recordings >= 0)
        close(recordings);
    size_t next = 1;
    while (next <= count && stage_opened[next])
        next++;
    size_t wanted = r->kind == one_stage ? static_cast<size_t>(r->stage) : next;
    if (wanted > count) {
        if (r->kind == one_stage) {
            addf(&said, "hint: %s has %zu %s\n", r->label, count, count == 1 ? "hint" : "hints");
            say(2);
            return 1;
        }
        addf(&said, "All the hints for %s are open; ./hint %s N shows hint N again.\n", r->label, r->label);
        say(1);
        return 0;
    }
    if (wanted > next && !stage_opened[wanted]) {
        addf(&said, "hint: open hint %zu of %s first: ./hint %s\n", next, r->label, r->label);
        say(2);
        return 1;
    }
    stages_of(r->label, wanted, &h);
    addf(&said, "%s, hint %d of %zu. Gives away: %s\n", h.label, h.stage, count, h.gives_away);
    say(1);
    if (stage_opened[wanted])
        return show(&h, count);
    add(&said, "Show it? [y/N] ");
    say(1);
    if (!answered_yes()) {
        add(&said, "Not shown.\n");
        say(1);
        return 0;
    }
    return show(&h, count);
}

int main(int argc, char **argv)
{
    Request r = parse(argc, argv);
    if (r.kind == help) {
        add(&said, usage);
        say(1);
        return 0;
    }
    if (r.kind == bad) {
        add(&said, "\nusage: ./hint [QUESTION [STAGE]], as in ./hint A4.5; ./hint --help says more\n");
        say(2);
        return 2;
    }
    find_kit();
    int dir = open(kit, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ssize_t size = slurp(dir, "hints.dat", packed, sizeof packed);
    if (dir >= 0)
        close(dir);
    if (size < 0 || !unpack(packed, size)) {
        add(&said, "hint: hints.dat beside ./hint is missing or damaged; unpack the handout again\n");
        say(2);
        return 1;
    }
    return r.kind == listing ? list() : ask(&r);
}
