// kit_term: reads a term's inputs byte for byte for configure and the build, so that no byte of
// them ever means anything to CMake.
//
//   kit_term --roster FILE        the roster's ids, one per line; warnings on standard error
//   kit_term --secret FILE        whether FILE can be a secret; warnings on standard error
//   kit_term --stamp FILE STAMP   rewrites STAMP only when FILE's path, inode, size or times change
//
// A refusal is one line on standard error and status 1; a wrong call is status 2. The messages
// name lines and bytes, never the path, which the caller adds; the secret's bytes are never shown.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr size_t id_limit = 64;            // an archive's name, with temporary suffixes, stays far below 255 bytes
constexpr size_t roster_limit = 1 << 20;   // a class, not a file of any size
constexpr size_t secret_limit = 65536;     // what kit_variant reads

// An open file descriptor, closed at the end of its scope.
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

// Either the file's bytes (at most `limit` + 1 of them) or why it cannot be read.
struct Read {
    std::string bytes, problem;
    struct stat st {};
};

// Opened without blocking and checked before a byte is read: a FIFO or device is refused, not waited on.
Read read_regular(const char *path, size_t limit)
{
    Read r;
    Fd f(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (f.fd < 0) {
        r.problem = errno == ENOENT || errno == ENOTDIR ? "is no file" : std::string("cannot be opened: ") + strerror(errno);
        return r;
    }
    if (fstat(f.fd, &r.st) != 0) {
        r.problem = std::string("cannot be examined: ") + strerror(errno);
        return r;
    }
    if (S_ISDIR(r.st.st_mode)) {
        r.problem = "is no file";
        return r;
    }
    if (!S_ISREG(r.st.st_mode)) {
        r.problem = S_ISFIFO(r.st.st_mode)  ? "is a FIFO, not a file: it is read whole, so it must be a regular file"
                    : S_ISSOCK(r.st.st_mode) ? "is a socket, not a file: it is read whole, so it must be a regular file"
                                             : "is a device, not a file: it is read whole, so it must be a regular file";
        return r;
    }
    char buf[4096];
    while (r.bytes.size() <= limit) {
        ssize_t got = read(f.fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            r.problem = std::string("cannot be read: ") + strerror(errno);
            return r;
        }
        if (got == 0)
            break;
        r.bytes.append(buf, size_t(got));
    }
    return r;
}

// A byte as a message shows it: printable ASCII as itself, anything else (the quote and the backslash too) escaped.
std::string shown(std::string_view bytes)
{
    std::string text;
    for (unsigned char c : bytes) {
        if (c >= 32 && c < 127 && c != '"' && c != '\\') {
            text += char(c);
        } else {
            char hex[5];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            text += hex;
        }
    }
    return text;
}

bool is_alnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string folded(std::string_view id)
{
    std::string text(id);
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return text;
}

// One roster line: its number and its id, comments and surrounding blanks taken off.
struct Line {
    size_t number;
    std::string id;
};

std::vector<Line> lines_of(std::string_view bytes)
{
    if (bytes.starts_with("\xef\xbb\xbf"))
        bytes.remove_prefix(3);
    std::vector<Line> lines;
    size_t number = 0;
    while (!bytes.empty()) {
        size_t end = bytes.find('\n');
        std::string_view line = bytes.substr(0, end);
        bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
        number++;
        line = line.substr(0, line.find('#'));
        size_t first = line.find_first_not_of(" \t\r"), last = line.find_last_not_of(" \t\r");
        if (first != std::string_view::npos)
            lines.push_back({number, std::string(line.substr(first, last - first + 1))});
    }
    return lines;
}

// Names that the grader takes for an archive handed in, not a student.
constexpr std::array archive_suffixes = {".tar.gz", ".tgz", ".tar", ".zip", ".gz", ".tar.bz2", ".tbz2", ".bz2",
                                         ".tar.xz", ".txz", ".xz", ".tar.zst", ".zst", ".7z", ".rar"};

// Why an id cannot be one, or nothing.
std::optional<std::string> refusal(const std::string &id)
{
    bool sound = is_alnum(id[0]) && std::all_of(id.begin(), id.end(), [](unsigned char c) {
                     return is_alnum(c) || c == '.' || c == '_' || c == '-';
                 });
    if (!sound)
        return "\"" + shown(id) + "\" is no student id (letters, digits, '.', '_' and '-', starting with a letter or digit)";
    if (id.size() > id_limit)
        return "the id \"" + id + "\" has " + std::to_string(id.size()) + " characters, more than the " +
               std::to_string(id_limit) + " that a student's file names can hold";
    for (std::string_view suffix : archive_suffixes)
        if (folded(id).ends_with(suffix))
            return "\"" + id + "\" ends in " + std::string(suffix) +
                   ", and kit-grade would take a hand-in of that name for an archive, not for this student";
    return std::nullopt;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Takes a run of min to max digits off the front of text.
bool take_digits(std::string_view &text, size_t min, size_t max)
{
    size_t n = 0;
    while (n < text.size() && n < max && is_digit(text[n]))
        n++;
    if (n < min || (n < text.size() && is_digit(text[n])))
        return false;
    text.remove_prefix(n);
    return true;
}

bool take_one_of(std::string_view &text, std::string_view chars)
{
    if (text.empty() || chars.find(text[0]) == std::string_view::npos)
        return false;
    text.remove_prefix(1);
    return true;
}

// 1e5, 2.5E-3: what a spreadsheet reads as a number in scientific notation.
bool is_exponent(std::string_view text)
{
    if (!take_digits(text, 1, 64))
        return false;
    if (take_one_of(text, ".") && !take_digits(text, 1, 64))
        return false;
    if (!take_one_of(text, "eE"))
        return false;
    take_one_of(text, "+-");
    return take_digits(text, 1, 64) && text.empty();
}

// 3-4, 2024-03-01, 1.2.2025, mar1, Sept-2: what a spreadsheet reads as a date.
bool is_date(std::string_view text)
{
    static constexpr std::array<std::string_view, 24> months = {
        "january", "february", "march", "april", "may", "june", "july", "august", "september", "october", "november",
        "december", "jan", "feb", "mar", "apr", "jun", "jul", "aug", "sept", "sep", "oct", "nov", "dec"};
    std::string lower = folded(text);
    for (std::string_view month : months) {
        std::string_view rest(lower);
        if (!rest.starts_with(month))
            continue;
        rest.remove_prefix(month.size());
        take_one_of(rest, "-.");
        if (take_digits(rest, 1, 4) && rest.empty())
            return true;
    }
    if (!take_digits(text, 1, 4) || !take_one_of(text, "-./") || !take_digits(text, 1, 2))
        return false;
    if (text.empty())
        return true;
    return take_one_of(text, "-./") && take_digits(text, 1, 4) && text.empty();
}

// What a spreadsheet (where rosters are often kept) would make of an id, or nothing.
std::optional<std::string> spreadsheet_reading(const std::string &id)
{
    bool all_digits = std::all_of(id.begin(), id.end(), is_digit);
    if (all_digits && id.size() > 1 && id[0] == '0')
        return "a number whose leading zeros are dropped";
    if (is_exponent(id))
        return "a number in scientific notation";
    if (all_digits && id.size() > 15)
        return "a number rounded to fifteen digits";
    if (is_date(id))
        return "a date";
    return std::nullopt;
}

// A first line such as "student_id" or "Name" names a column, not a student.
bool looks_like_header(const std::string &id)
{
    static constexpr std::array<std::string_view, 24> headings = {
        "id", "ids", "student", "students", "studentid", "studentids", "name", "names", "studentname", "user", "username",
        "userid", "login", "loginid", "email", "number", "studentnumber", "matriculation", "matriculationnumber",
        "matrikel", "matrikelnummer", "sid", "uid", "studentno"};
    std::string bare;
    for (char c : folded(id))
        if (c != '-' && c != '_' && c != '.')
            bare += c;
    return std::find(headings.begin(), headings.end(), bare) != headings.end();
}

int roster(const char *path)
{
    Read r = read_regular(path, roster_limit);
    if (r.problem.empty() && r.bytes.size() > roster_limit)
        r.problem = "is longer than 1 MiB, more than any class";
    if (!r.problem.empty()) {
        fprintf(stderr, "%s\n", r.problem.c_str());
        return 1;
    }
    std::vector<Line> lines = lines_of(r.bytes);
    std::map<std::string, const Line *> seen;  // by the id in lower case
    for (const Line &line : lines) {
        if (auto why = refusal(line.id)) {
            fprintf(stderr, "line %zu: %s\n", line.number, why->c_str());
            return 1;
        }
        auto [at, fresh] = seen.emplace(folded(line.id), &line);
        if (!fresh) {
            const Line &first = *at->second;
            if (first.id == line.id)
                fprintf(stderr, "line %zu: \"%s\" already stands on line %zu\n", line.number, line.id.c_str(), first.number);
            else
                fprintf(stderr, "line %zu: \"%s\" differs only by case from \"%s\" on line %zu, and the two would share "
                        "their files on a disk that ignores case\n", line.number, line.id.c_str(), first.id.c_str(), first.number);
            return 1;
        }
    }
    if (lines.empty()) {
        fputs("names no student\n", stderr);
        return 1;
    }
    if (looks_like_header(lines[0].id))
        fprintf(stderr, "line %zu: \"%s\" looks like a column's heading, not a student; if it is one, delete the line or "
                "make it a # comment\n", lines[0].number, lines[0].id.c_str());
    for (const Line &line : lines)
        if (auto as = spreadsheet_reading(line.id))
            fprintf(stderr, "line %zu: a spreadsheet reads \"%s\" as %s; where the roster or grades.csv passes through "
                    "one, keep that column as text\n", line.number, line.id.c_str(), as->c_str());
    for (const Line &line : lines)
        printf("%s\n", line.id.c_str());
    return fflush(stdout) == 0 ? 0 : 1;
}

int secret(const char *path)
{
    Read r = read_regular(path, secret_limit);
    if (r.problem.empty() && r.bytes.size() > secret_limit)
        r.problem = "is longer than 64 KiB, which no secret needs";
    if (r.problem.empty() && (r.bytes.empty() || r.bytes == "\n"))
        r.problem = "is empty: its bytes, less one trailing newline, are the secret";
    std::fill(r.bytes.begin(), r.bytes.end(), '\0');
    if (!r.problem.empty()) {
        fprintf(stderr, "%s\n", r.problem.c_str());
        return 1;
    }
    if (r.st.st_mode & 077)
        fprintf(stderr, "can be read by its group or by others (mode %o); make it yours alone: chmod 600\n",
                unsigned(r.st.st_mode & 0777));
    return 0;
}

// The stamp's bytes change whenever the file's do, as no copy or editor can keep its change time.
int stamp(const char *path, const char *stamp_path)
{
    struct stat st;
    if (stat(path, &st) != 0) {
        fprintf(stderr, "cannot examine the secret file: %s\n", strerror(errno));
        return 1;
    }
    char line[512];
    snprintf(line, sizeof line, "%llu %llu %lld %lld.%09ld %lld.%09ld\n", (unsigned long long)st.st_dev,
             (unsigned long long)st.st_ino, (long long)st.st_size, (long long)st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
             (long long)st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
    std::string content = std::string(path) + " " + line;
    Read old = read_regular(stamp_path, content.size() + 1);
    if (old.problem.empty() && old.bytes == content)
        return 0;
    std::string temp = std::string(stamp_path) + ".part";
    Fd out(open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (out.fd < 0 || write(out.fd, content.data(), content.size()) != ssize_t(content.size()) ||
        rename(temp.c_str(), stamp_path) != 0) {
        fprintf(stderr, "cannot write the stamp %s: %s\n", stamp_path, strerror(errno));
        unlink(temp.c_str());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && strcmp(argv[1], "--roster") == 0)
        return roster(argv[2]);
    if (argc == 3 && strcmp(argv[1], "--secret") == 0)
        return secret(argv[2]);
    if (argc == 4 && strcmp(argv[1], "--stamp") == 0)
        return stamp(argv[2], argv[3]);
    fputs("usage: kit_term --roster FILE\n"
          "       kit_term --secret FILE\n"
          "       kit_term --stamp FILE STAMP\n",
          stderr);
    return 2;
}
