// ./hint: the worksheet's hints, one stage at a time. `./hint` lists the questions that have
// hints; `./hint A4.5` says what the next stage gives away and shows it if the answer is y;
// `./hint A4.5 2` shows an opened stage again. Every stage shown is first appended, with its
// time, to recordings/hints.log beside this program: a hint that cannot be noted is not shown.
#include "hint_format.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Hint {
    std::string label;
    int stage;
    std::string gives_away;
    std::string text;
};

// What was asked: a list, one question's next stage, or one stage of it.
struct Request {
    enum Kind { listing, next_stage, one_stage, help, bad } kind = listing;
    std::string label;
    int stage = 0;
    std::string why;  // for bad
};

// A file descriptor that closes itself.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd()
    {
        if (fd >= 0)
            close(fd);
    }
};

void say(int fd, std::string_view text)
{
    while (!text.empty()) {
        ssize_t n = write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text.remove_prefix(static_cast<size_t>(n));
    }
}

// An argument as it may be shown on a terminal: printable ASCII, the rest escaped, and not too long.
std::string shown(std::string_view arg)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : arg.substr(0, 40)) {
        if (c >= 0x20 && c < 0x7f && c != '\\')
            out += static_cast<char>(c);
        else
            out += std::string("\\x") + digits[c >> 4] + digits[c & 15];
    }
    return arg.size() > 40 ? out + "..." : out;
}

constexpr const char *usage =
    "usage: ./hint               lists the questions that have hints\n"
    "       ./hint QUESTION      says what QUESTION's next hint gives away, and shows it if you answer y\n"
    "       ./hint QUESTION N    shows hint N of QUESTION again, once it is opened\n"
    "QUESTION is a worksheet question's name, such as A4.5. Each hint shown is noted, with its time,\n"
    "in recordings/hints.log, which you hand in with your recordings.\n";

Request parse(int argc, char **argv)
{
    Request r;
    if (argc == 1)
        return r;
    std::string_view first = argv[1];
    if (argc == 2 && (first == "-h" || first == "--help"))
        return {Request::help, {}, 0, {}};
    if (argc > 3)
        return {Request::bad, {}, 0, "give one question, and at most one stage"};
    r.label = first;
    if (!r.label.empty() && r.label[0] >= 'a' && r.label[0] <= 'd')
        r.label[0] = static_cast<char>(r.label[0] - 'a' + 'A');
    if (!hints::is_label(r.label))
        return {Request::bad, {}, 0, "\"" + shown(first) + "\" is no question's name (they read like A4.5)"};
    r.kind = Request::next_stage;
    if (argc == 3) {
        std::string_view digits = argv[2];
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), r.stage);
        if (error != std::errc() || end != digits.data() + digits.size() || r.stage < 1)
            return {Request::bad, {}, 0, "\"" + shown(digits) + "\" is no stage (they count 1, 2, ...)"};
        r.kind = Request::one_stage;
    }
    return r;
}

// The folder this program lies in: the handout's.
std::string kit_dir()
{
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    std::string self(path, static_cast<size_t>(n));
    size_t slash = self.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : self.substr(0, slash);
}

// A regular file's bytes, at most `most` of them; nullopt if it cannot be read (or is no regular file).
std::optional<std::string> slurp(int dir, const char *name, size_t most)
{
    Fd f(openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (f.fd < 0 || fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    std::string bytes;
    char buffer[65536];
    while (bytes.size() < most) {
        ssize_t n = read(f.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes.substr(0, most);
}

// hints.dat's records, or empty if the file is missing or damaged.
std::vector<Hint> unpack(const std::string &packed)
{
    if (!packed.starts_with(hints::magic))
        return {};
    std::string body = packed.substr(hints::magic.size());
    hints::mix(body);
    std::vector<std::string> fields;
    for (size_t at = 0, nul; at < body.size(); at = nul + 1) {
        nul = body.find('\0', at);
        if (nul == std::string::npos)
            return {};
        fields.push_back(body.substr(at, nul - at));
    }
    std::vector<Hint> found;
    for (size_t at = 0; at + hints::fields_per_record <= fields.size(); at += hints::fields_per_record) {
        Hint h{fields[at], 0, fields[at + 2], fields[at + 3]};
        const std::string &digits = fields[at + 1];
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), h.stage);
        if (!hints::is_label(h.label) || error != std::errc() || end != digits.data() + digits.size())
            return {};
        found.push_back(h);
    }
    return fields.size() % hints::fields_per_record == 0 ? found : std::vector<Hint>{};
}

std::vector<Hint> of(const std::vector<Hint> &all, const std::string &label)
{
    std::vector<Hint> mine;
    for (const Hint &h : all)
        if (h.label == label)
            mine.push_back(h);
    return mine;
}

// The stages of a question already shown, as the log says; lines of another shape are passed over.
std::set<int> opened(int recordings, const std::string &label)
{
    std::set<int> stages;
    if (recordings < 0)
        return stages;
    std::string log = slurp(recordings, "hints.log", hints::largest_file).value_or("");
    for (size_t at = 0; at < log.size();) {
        size_t end = log.find('\n', at);
        std::string_view line = std::string_view(log).substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? log.size() : end + 1;
        size_t a = line.find(' '), b = a == std::string_view::npos ? a : line.find(' ', a + 1);
        if (b == std::string_view::npos || line.substr(a + 1, b - a - 1) != label)
            continue;
        std::string_view digits = line.substr(b + 1);
        int stage = 0;
        auto [p, error] = std::from_chars(digits.data(), digits.data() + digits.size(), stage);
        if (error == std::errc() && p == digits.data() + digits.size())
            stages.insert(stage);
    }
    return stages;
}

// The handout's recordings folder, made (0700) if there is none and `make`; -1 with the reason if it cannot be had.
int recordings_dir(const std::string &kit, std::string &why, bool make = true)
{
    std::string path = kit + "/recordings";
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && make && mkdir(path.c_str(), 0700) == 0)
        fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        why = std::string("recordings: ") + std::strerror(errno);
    return fd;
}

// Appends "TIME LABEL STAGE" to hints.log (made 0600 if absent), in one write.
bool note(int recordings, const Hint &h, std::string &why)
{
    Fd log(openat(recordings, "hints.log", O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    struct stat st;
    if (log.fd < 0 || fstat(log.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = log.fd < 0 ? std::strerror(errno) : "it is no regular file";
        return false;
    }
    char when[32];
    time_t now = time(nullptr);
    struct tm utc;
    if (gmtime_r(&now, &utc) == nullptr || strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0) {
        why = "no time to note";
        return false;
    }
    std::string line = std::string(when) + " " + h.label + " " + std::to_string(h.stage) + "\n";
    ssize_t n = write(log.fd, line.data(), line.size());
    if (n != static_cast<ssize_t>(line.size())) {
        why = n < 0 ? std::strerror(errno) : "a short write";
        return false;
    }
    return true;
}

std::string heading(const Hint &h, size_t of_count)
{
    return h.label + ", hint " + std::to_string(h.stage) + " of " + std::to_string(of_count) + ". Gives away: " +
           h.gives_away + "\n";
}

// A line from standard input (a terminal or a pipe): yes only for y or yes.
bool answered_yes()
{
    std::string answer;
    for (char c; answer.size() < 64;) {
        ssize_t n = read(0, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || c == '\n')
            break;
        answer += c;
    }
    while (!answer.empty() && (answer.back() == '\r' || answer.back() == ' '))
        answer.pop_back();
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes";
}

int show(const std::string &kit, const Hint &h, size_t count)
{
    std::string why;
    Fd recordings(recordings_dir(kit, why));
    if (recordings.fd < 0 || !note(recordings.fd, h, why)) {
        say(2, "hint: cannot note it in recordings/hints.log (" + why + "), so it is not shown\n");
        return 1;
    }
    say(1, "\n" + h.text + "\n");
    if (static_cast<size_t>(h.stage) < count)
        say(1, h.label + " has a hint " + std::to_string(h.stage + 1) + " too: ./hint " + h.label + "\n");
    return 0;
}

int list(const std::vector<Hint> &all)
{
    std::string out = "Questions with hints (how many, where more than one):\n", row = " ";
    for (size_t at = 0; at < all.size(); at++) {
        size_t last = at;
        while (last + 1 < all.size() && all[last + 1].label == all[at].label)
            last++;
        std::string item = " " + all[at].label + (last > at ? " (" + std::to_string(last - at + 1) + ")" : "");
        if (row.size() + item.size() > 78 || (row.size() > 1 && row[2] != item[1])) {
            out += row + "\n";
            row = " ";
        }
        row += item;
        at = last;
    }
    say(1, out + row + "\n\n" + usage);
    return 0;
}

int ask(const std::string &kit, const std::vector<Hint> &all, const Request &r)
{
    std::vector<Hint> mine = of(all, r.label);
    if (mine.empty()) {
        say(2, "hint: no hints for " + r.label + " (./hint lists the questions that have some)\n");
        return 1;
    }
    std::string why;
    Fd recordings(recordings_dir(kit, why, false));
    std::set<int> done = opened(recordings.fd, r.label);
    size_t next = 1;
    while (done.count(static_cast<int>(next)))
        next++;
    size_t wanted = r.kind == Request::one_stage ? static_cast<size_t>(r.stage) : next;
    if (wanted > mine.size()) {
        if (r.kind == Request::one_stage) {
            say(2, "hint: " + r.label + " has " + std::to_string(mine.size()) + (mine.size() == 1 ? " hint\n" : " hints\n"));
            return 1;
        }
        say(1, "All the hints for " + r.label + " are open; ./hint " + r.label + " N shows hint N again.\n");
        return 0;
    }
    if (wanted > next && !done.count(static_cast<int>(wanted))) {
        say(2, "hint: open hint " + std::to_string(next) + " of " + r.label + " first: ./hint " + r.label + "\n");
        return 1;
    }
    const Hint &h = mine[wanted - 1];
    say(1, heading(h, mine.size()));
    if (done.count(static_cast<int>(wanted)))
        return show(kit, h, mine.size());
    say(1, "Show it? [y/N] ");
    if (!answered_yes()) {
        say(1, "Not shown.\n");
        return 0;
    }
    return show(kit, h, mine.size());
}

} // namespace

int main(int argc, char **argv)
{
    Request r = parse(argc, argv);
    if (r.kind == Request::help) {
        say(1, usage);
        return 0;
    }
    if (r.kind == Request::bad) {
        say(2, "hint: " + r.why + "\nusage: ./hint [QUESTION [STAGE]], as in ./hint A4.5; ./hint --help says more\n");
        return 2;
    }
    std::string kit = kit_dir();
    Fd dir(open(kit.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::vector<Hint> all = unpack(slurp(dir.fd, "hints.dat", hints::largest_file + 1).value_or(""));
    if (all.empty()) {
        say(2, "hint: hints.dat beside ./hint is missing or damaged; unpack the handout again\n");
        return 1;
    }
    return r.kind == Request::listing ? list(all) : ask(kit, all, r);
}
