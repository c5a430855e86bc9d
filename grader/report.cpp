// Write reports: one per student, grades.csv with the given values beside their marks, and the
// output folder made safely: created exclusively, never through a link, refused if others can reach it.
#include "grade.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <memory>

namespace kg {

namespace {

// What a report and the table show of hostile text, and what OUT's manifest may hold.
constexpr size_t quote_width = 160;    // a flag's quoted line; its place and a note get twice as much
constexpr size_t field_width = 80;     // a CSV cell: a spreadsheet shows no more
constexpr size_t most_notes = 50;      // a report's notes: past this, the report itself is the problem
constexpr size_t name_bytes = 256;     // a file name this grader writes: NAME_MAX
constexpr size_t manifest_cap = 1 << 20;  // the manifest lists a class's reports: a line a student

std::string words_of(const Result &r)
{
    std::string words;
    for (const auto &[word, quotes] : r.flags)
        words += (words.empty() ? "" : " ") + word;
    return words;
}

std::string hints_of(const Result &r)
{
    std::map<std::string, long> deepest;
    for (const Hint &h : r.hints)
        deepest[h.label] = std::max(deepest[h.label], h.stage);
    std::string out;
    for (const auto &[label, stage] : deepest)
        out += (out.empty() ? "" : " ") + escaped(label) + ":" + std::to_string(stage);
    return out;
}

// A CSV field: quoted when it holds a comma, a quote or a blank; one that a spreadsheet would
// take for a formula is quoted with an apostrophe first, so that it shows as the text it is.
std::string field(const std::string &text)
{
    std::string e = escaped(text, field_width);
    unsigned char first = text.empty() ? 0 : text[0];
    bool formula = first == '=' || first == '+' || first == '-' || first == '@' || first == '\t' || first == '\r';
    if (formula)
        e = "'" + e;
    if (!formula && e.find_first_of(",\" ") == std::string::npos)
        return e;
    std::string q = "\"";
    for (char c : e)
        q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

// Where the recordings were made: what kit-grade found for a server, else the hand-in's own.
std::string evidence_where(const Result &r)
{
    return !r.evidence.empty() ? r.evidence : r.recordings ? "own-machine" : "none";
}

// A path for a shell command line to copy: quoted whole, so that no name of a student's can split
// the command or reach the terminal. A name that needs escapes (a byte past ASCII, a backslash) is
// in bash's $'...', where the escapes stand for the very bytes, so the command still finds the file.
std::string shell_word(const std::string &path)
{
    std::string shown = escaped(path, path.size() * 4);
    bool plain = shown == path;
    std::string out = plain ? "'" : "$'";
    for (char c : shown)
        out += c != '\'' ? std::string(1, c) : plain ? std::string("'\\''") : std::string("\\'");
    return out + "'";
}

}  // namespace

std::string report_of(const Result &r)
{
    std::string out = "student: " + r.key->id + "\n";
    out += "hand-in: " + (r.handed_in ? escaped(r.source, quote_width) : std::string("none")) + "\n";
    out += "score: " + std::to_string(r.grades.core) + " of " + std::to_string(core_count()) + " for the core lab, " +
           std::to_string(r.grades.score) + " of " + std::to_string(question_count) + " in all\n";
    std::string words = words_of(r);
    out += "flags: " + (words.empty() ? std::string("none") : words) + "\n\nvalues:\n";
    for (int q = 0; q < question_count; ++q)
        out += "  " + std::string(questions[q].label) + " " + name_of(r.grades.verdict[q]) + ": \"" +
               escaped(r.sheet.given[q], quote_width) + "\"  (" + questions[q].what +
               (questions[q].kind == Kind::common ? ", the same in every kit" : ", this student's own kit") + ")\n";
    out += "\nevidence:\n";
    out += "  reads the own chain in gdb: " + std::to_string(r.seen) + " of " + std::to_string(r.key->chain.size()) +
           " nodes in order\n";
    out += std::string("  the quiz says Correct! to the own position: ") + (r.correct_seen ? "yes" : "no") + "\n";
    out += "  recordings: " + std::to_string(r.recordings) + "\n";
    out += "  made on: " + evidence_where(r) + "\n";
    out += "\nhints opened:" + std::string(r.hints.empty() ? " none\n" : "\n");
    for (const Hint &h : r.hints)
        out += "  " + h.when + " " + escaped(h.label) + " stage " + std::to_string(h.stage) + "\n";
    if (!r.replays.empty()) {
        bool archive = archive_name(r.source);
        out += "\nreplay each session " + std::string(archive ? "in the folder " + escaped(r.source, quote_width) + " unpacks to"
                                                              : "in the submissions folder") + ":\n";
        for (const std::string &log : r.replays) {
            std::string at = (archive ? "" : r.source + "/") + log.substr(0, log.size() - 4);
            out += "  scriptreplay --log-timing " + shell_word(at + ".timing") + " --log-io " + shell_word(at + ".log") + "\n";
        }
    }
    for (const auto &[word, quotes] : r.flags) {
        out += "\n" + word + ":\n";
        for (const Quote &q : quotes)
            out += "  " + escaped(q.where, 2 * quote_width) + ": " + escaped(q.text, quote_width) + "\n";
    }
    if (!r.notes.empty())
        out += "\nnotes:\n";
    for (size_t i = 0; i < r.notes.size() && i < most_notes; ++i)
        out += "  " + escaped(r.notes[i], 2 * quote_width) + "\n";
    return out;
}

std::string csv_of(const std::vector<Result> &results)
{
    // The values every kit shares prove nothing of the student's own work: their columns say so.
    std::string csv = "student,score,max,flags,chain_seen,correct_seen,recordings,hints";
    for (const Question &q : questions)
        csv += std::string(",") + q.label + (q.kind == Kind::common ? " shared" : " own-kit") + "," + q.label + " given";
    csv += ",core,core_max,evidence\n";
    for (const Result &r : results) {
        csv += r.key->id + "," + std::to_string(r.grades.score) + "," + std::to_string(question_count) + "," + words_of(r) + "," +
               std::to_string(r.seen) + "," + (r.correct_seen ? "yes" : "no") + "," + std::to_string(r.recordings) + "," +
               field(hints_of(r));
        for (int q = 0; q < question_count; ++q)
            csv += std::string(",") + name_of(r.grades.verdict[q]) + "," + field(r.sheet.given[q]);
        csv += "," + std::to_string(r.grades.core) + "," + std::to_string(core_count()) + "," + evidence_where(r) + "\n";
    }
    return csv;
}

std::string summary_of(const std::vector<Result> &results)
{
    size_t handed = 0;
    std::map<std::string, size_t> counts;
    for (const Result &r : results) {
        handed += r.handed_in;
        for (const auto &[word, quotes] : r.flags)
            counts[word] += r.handed_in || word != "missing";  // a missing student is counted once, as missing
    }
    std::string s = std::to_string(results.size()) + " students: " + std::to_string(handed) + " handed in, " +
                    std::to_string(results.size() - handed) + " missing";
    std::string flagged;
    for (const auto &[word, n] : counts)
        if (n > 0)
            flagged += (flagged.empty() ? "; flagged: " : ", ") + std::to_string(n) + " " + word;
    return s + flagged;
}

int open_out(const std::string &path, std::string &error)
{
    if (mkdir(path.c_str(), 0700) < 0 && errno != EEXIST) {
        error = "cannot make the output folder " + path + ": " + std::strerror(errno);
        return -1;
    }
    struct stat st;
    if (lstat(path.c_str(), &st) < 0) {
        error = "cannot read the output folder " + path + ": " + std::strerror(errno);
        return -1;
    }
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
        error = "the output folder " + path + (S_ISLNK(st.st_mode) ? " is a symbolic link; give a real folder" : " is no folder");
        return -1;
    }
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || fstat(fd, &st) < 0) {
        error = "cannot open the output folder " + path + ": " + std::strerror(errno);
        return -1;
    }
    if (st.st_uid != geteuid() || (st.st_mode & 077)) {
        close(fd);
        error = "the output folder " + path + (st.st_uid != geteuid() ? " belongs to another user" : " is open to others (chmod 700 it)") +
                "; the grades would not be private";
        return -1;
    }
    return fd;
}

bool write_out(int dir, const std::string &name, const std::string &text, std::string &error)
{
    std::string part = "." + name + "." + std::to_string(getpid()) + ".part";
    int fd = openat(dir, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot create " + part + " in the output folder: " + std::strerror(errno);
        return false;
    }
    bool ok = true;
    for (size_t done = 0; ok && done < text.size();) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += ok ? size_t(n) : 0;
    }
    int saved = errno;
    ok = close(fd) == 0 && ok;
    if (ok && renameat(dir, part.c_str(), dir, name.c_str()) == 0)
        return true;
    error = "cannot write " + name + " in the output folder: " + std::strerror(ok ? errno : saved);
    unlinkat(dir, part.c_str(), 0);
    return false;
}

namespace {

// A name this grader writes: a plain file name, a report or a table; anything else in a manifest is not ours.
bool ours(std::string_view n)
{
    return !n.empty() && n.size() < name_bytes && n[0] != '.' && (n.ends_with(".txt") || n.ends_with(".csv")) &&
           std::all_of(n.begin(), n.end(), [](char c) { return c > ' ' && c < 0x7f && c != '/' && c != '\\'; });
}

std::vector<std::string> entries(int dir)
{
    std::vector<std::string> names;
    int copy = dup(dir);
    std::unique_ptr<DIR, int (*)(DIR *)> d(copy < 0 ? nullptr : fdopendir(copy), closedir);
    if (!d) {
        if (copy >= 0)
            close(copy);
        return names;
    }
    while (dirent *e = readdir(d.get()))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    return names;
}

// The files that the previous run's manifest names as its own (none where there is no manifest).
std::set<std::string> previous_files(int dir)
{
    File previous = read_file_at(dir, manifest_name, manifest_name, manifest_cap);
    std::set<std::string> named;
    for (const std::string &n : split_lines(previous.problem.empty() ? previous.bytes : std::string()))
        if (ours(n))
            named.insert(n);
    return named;
}

}  // namespace

std::string foreign_file(int dir, const std::set<std::string> &names)
{
    std::set<std::string> named = previous_files(dir);
    for (const std::string &n : names) {
        struct stat st;
        if (!named.count(n) && fstatat(dir, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            return n;
    }
    return {};
}

std::string remove_stale(int dir, const std::set<std::string> &written)
{
    // Only what the previous run's manifest names goes, and only a regular file: never the user's own files.
    std::set<std::string> named = previous_files(dir);
    for (const std::string &n : named) {
        struct stat st;
        if (!written.count(n) && fstatat(dir, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            unlinkat(dir, n.c_str(), 0);
    }
    std::string manifest;
    for (const std::string &n : written)
        manifest += n + "\n";
    std::string error;
    if (!write_out(dir, manifest_name, manifest, error))
        return error + "; the next run will remove none of this run's files";
    size_t others = 0;
    for (const std::string &n : entries(dir))  // a concurrent run's file in the making is its own
        others += !written.count(n) && n != manifest_name && !(n.starts_with(".") && n.ends_with(".part"));
    if (others == 0)
        return {};
    return "the output folder holds " + std::to_string(others) + " file(s) that kit-grade did not write; left as they are";
}

}  // namespace kg
