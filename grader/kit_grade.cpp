// kit-grade SUBMISSIONS_DIR OUT_DIR: grades a term's hand-ins against the answer key of the build
// it sits in, and looks in each student's recorded sessions for the work behind the answers.
// Instructors' host tool; never delivered or installed.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Builds the answer key and the shared values from the folder the program sits in, matches each
// entry of the submissions folder to a student by name, and writes a report per student and one
// table. Files are held in memory; a log is replayed into screen lines, from which node reads and
// quiz results are picked. All findings gather in one vector of students parallel to the key.
// Marks must be set before evidence is weighed, and copies are looked for once every recording is
// in. Flags and notes do not change the score, which counts right answers.
extern char **environ;

namespace {

// The machine-checked questions. Renumbering the worksheet changes a label here, and nothing else.
enum class Kind { position, slot, chain, common };
// One row of the worksheet table. The kind chooses how an answer is compared: with the student's
// own key row, or with a value in Common::values, looked up under the name in `common`, which is
// null for the other kinds.
struct Question {
    const char *label;
    Kind kind;
    const char *common;  // for Kind::common: the name a grade-<program>.gdb prints the value under
    const char *what;
};
// The order here is the order of the columns in grades.csv and of the lines in a report, and a
// row's index is also the index into Student::given and Student::mark.
const Question questions[] = {
    {"A4.2", Kind::common, "canary-from-arr", "the canary's distance in bytes from the start of arr"},
    {"A5.2", Kind::common, "smallest-firing-length", "the smallest n for which fill_seq(arr, n) fires"},
    {"C4.2", Kind::common, "count-offset", "offset of count in the list header"},
    {"C4.3", Kind::common, "next-offset", "offset of next in a node"},
    {"C4.4", Kind::common, "node-size", "bytes one node takes"},
    {"C7.1", Kind::position, nullptr, "the number the quiz wants"},
    {"C7.2", Kind::slot, nullptr, "the slot of that node"},
    {"C7.3", Kind::chain, nullptr, "the slots in chain order"},
};
// Taken from the table, so a new row widens the arrays in Student, the total in "score: N of 8"
// and the loops with it.
constexpr int question_count = sizeof questions / sizeof questions[0];

constexpr size_t sheet_cap = 1 << 20;        // an answer sheet is a few KiB
constexpr size_t file_cap = 32 << 20;        // one recording
constexpr size_t handin_cap = 128 << 20;     // everything one student hands in
constexpr size_t member_cap = 4096;          // files in one archive
// Serves both as the number of nodes in the table, which bounds the addresses accepted as nodes,
// and as the length of the window compared with other students' chains.
constexpr int chain_length = 15;
constexpr size_t copy_stretch = 8;           // identical lines in a row that make a copy
constexpr int common_students = 3;           // a line that this many students show is everyone's
constexpr size_t quote_width = 160;

// One student's answers from answer-key.csv. Students and the chain index hold pointers to these
// rows, and rows are told apart by address, so the vector holding them must not grow or move once
// those pointers are taken.
struct KeyRow {
    std::string id;
    long position = 0, slot = 0;
    std::vector<long> chain;
    std::string quiz_sum;  // sha256 of the student's built quiz
};

// A file of a hand-in, as read; `problem` says why it could not be, if so.
struct File {
    std::string name;  // relative to the hand-in, for the report
    std::string bytes;
    std::string problem;
    bool absent = false;  // there is no such file at all
};

// A place and the words found there, the unit that flags are made of. The text may be raw bytes of
// a hand-in; report_of escapes and shortens it when it is printed.
struct Quote {
    std::string where;  // file and line
    std::string text;
};

// One log after replay. `lines`, `typed` and the line numbers in the other fields share one
// zero-based index, and 1 is added only where a place is shown. `candidates` and `rare` stay empty
// until find_copies fills them.
struct Recording {
    std::string name;
    std::string raw;                  // the log's bytes, for spotting identical files
    std::vector<std::string> lines;   // the output as a terminal showed it, prompts taken off
    std::vector<bool> typed;          // the line echoes what the student typed
    size_t banner_end = 0;            // lines before gdb's first prompt: the mark and gdb's banner
    std::optional<Quote> mark;
    std::string mark_kit, mark_sum;
    std::vector<std::pair<int, size_t>> slots;  // node slots read, in order, with their line
    std::vector<std::pair<long, size_t>> correct;  // positions the quiz said "Correct!" to
    std::vector<size_t> candidates;   // lines that count when comparing with other students
    std::vector<size_t> rare;         // the candidates that fewer than common_students show
};

// Everything known about one roster student, present even when nothing was handed in, so that each
// student gets a report and a row in the table. `key` points into the vector of key rows in main
// and is set before any grading function runs.
struct Student {
    const KeyRow *key = nullptr;
    bool handed_in = false;
    bool readable = true;  // the hand-in itself could be opened
    std::string source;  // where the hand-in was read from
    std::vector<std::string> notes;
    std::map<std::string, std::vector<Quote>> flags;  // flag word -> the lines it rests on
    std::optional<File> sheet;
    std::vector<Recording> recordings;
    std::string given[question_count];
    std::string mark[question_count];  // right, wrong or missing
    int score = 0;
    bool chain_read = false, correct_seen = false;
};

// Printable ASCII stays; everything else, and the backslash, is shown as an escape.
std::string escaped(std::string_view text, size_t width = std::string::npos)
{
    // Doubling the backslash keeps the result unambiguous: a typed \x1b comes out as \\x1b, while
    // a real escape byte comes out as \x1b.
    std::string out;
    for (unsigned char c : text) {
        // The width is tested before a character is added, so an escape is not cut in half. The
        // result can therefore pass the width by up to three characters, plus the dots: at 159 of
        // 160, a control byte makes it 163.
        if (out.size() >= width) {
            out += "...";
            break;
        }
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c >= 0x20 && c < 0x7f)
            out += char(c);
        else {
            // Four characters such as \x1b and the closing NUL, which is exactly five bytes; the
            // unsigned char above keeps a byte like 0xff from being printed as a negative int.
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out;
}

// Strips spaces, tabs and line ends from both ends. Text made of nothing else gives an empty
// string, and past that test the search from the end must find something, so the length below is
// at least 1.
std::string trimmed(std::string_view s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos)
        return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

// Checks the shape of each sequence, the lead byte and its continuation bytes, and not which
// character it encodes. On failure bad_at is the offset of the lead byte of the first broken
// sequence; on success it is left untouched.
bool valid_utf8(std::string_view s, size_t &bad_at)
{
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        // The high bits of the lead byte give the number of bytes to follow: 110 means one, 1110
        // two, 11110 three. So 0xc3 (0xc3 >> 5 is 6) expects one more, while a stray continuation
        // byte such as 0x80 matches no case and gives -1.
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        // Refuses a sequence cut off by the end of the text. With extra 1 at the last byte, i + 1
        // equals the size and fails; for plain ASCII the bound is one higher, so the last byte
        // passes.
        if (extra < 0 || i + extra >= s.size() + (extra == 0)) {
            bad_at = i;
            return false;
        }
        for (int k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) {
                bad_at = i;
                return false;
            }
        i += extra + 1;
    }
    return true;
}

// A newline ends a line and does not start one, so "a\n" gives one line and "a\n\nb" gives three.
// Empty lines are kept, because callers turn the index into a line number.
std::vector<std::string> split_lines(std::string_view text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string line(text.substr(start, end - start));
        // Takes off a single carriage return, so sheets with CRLF ends and terminal output compare
        // like plain text.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// Accepts a whole string of decimal digits, or hex after 0x, and nothing else: no sign, space or
// trailing word. "24" and "0x18" both give 24, and "010" is ten, not octal. `value` means
// something only when the result is true.
bool parse_number(const std::string &s, long &value)
{
    // Twelve characters is more than any answer takes and keeps the number within a 64-bit long.
    if (s.empty() || s.size() > 12)
        return false;
    char *end = nullptr;
    errno = 0;
    bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    // strtol on its own would accept leading blanks and a sign, so "-1" or "+7" is turned away
    // here, before it is called.
    if (!hex && !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    value = std::strtol(s.c_str(), &end, hex ? 16 : 10);
    return errno == 0 && *end == '\0';
}

// Takes numbers parted by spaces, tabs or commas in any mix, so "0, 4 2" gives 0, 4, 2. One bad
// word spoils the whole list, and an empty string gives an empty list rather than a failure.
std::optional<std::vector<long>> parse_chain(const std::string &s)
{
    std::vector<long> slots;
    std::string word;
    // Runs one step past the end with a made-up space, so that the last word is finished by the
    // same branch as the others.
    for (size_t i = 0; i <= s.size(); ++i) {
        char c = i < s.size() ? s[i] : ' ';
        if (c == ' ' || c == '\t' || c == ',') {
            long v;
            if (!word.empty() && !parse_number(word, v))
                return std::nullopt;
            if (!word.empty())
                slots.push_back(v);
            word.clear();
        } else
            word += c;
    }
    return slots;
}

// The digest in lower-case hex, which is the form compared with the sum in a recording's mark, or
// an empty string if the digest cannot be computed.
std::string sha256(const std::string &bytes)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!EVP_Digest(bytes.data(), bytes.size(), md, &length, EVP_sha256(), nullptr))
        return {};
    std::string hex;
    char buf[3];
    for (unsigned i = 0; i < length; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", md[i]);
        hex += buf;
    }
    return hex;
}

// libarchive may have no text for an error, and building a string from a null pointer is
// undefined, hence the "?".
std::string archive_reason(archive *a)
{
    return escaped(archive_error_string(a) ? archive_error_string(a) : "?");
}

// Why an entry could not be opened: a symbolic link, shown with where it leads, or errno's reason.
std::string refusal(int dir, const std::string &name)
{
    // Saved first, since the calls below may overwrite errno. For the same reason this function
    // has to be called straight after the open that failed, with nothing in between that could set
    // errno.
    int error = errno;
    struct stat st;
    // Looks at the entry itself instead of trusting the error code, because opening a link with
    // O_NOFOLLOW gives a different errno when O_DIRECTORY is also asked for.
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        char target[512];
        // readlinkat writes no closing NUL, so the text is cut by the returned length; a failed
        // call shows an empty target.
        ssize_t n = readlinkat(dir, name.c_str(), target, sizeof target);
        return "is a symbolic link (to \"" + escaped(std::string_view(target, n > 0 ? n : 0), 120) +
               "\"), not followed";
    }
    return std::string("cannot be opened: ") + std::strerror(error);
}

// Reads a regular file below a folder without following a link, up to cap bytes.
File read_at(int dir, const std::string &name, const std::string &shown, size_t cap)
{
    File f{shown, {}, {}};
    // O_NONBLOCK keeps a named pipe in a hand-in from hanging the program at the open; the status
    // check below then turns it away. O_NOFOLLOW makes a symbolic link fail here instead of
    // leading out of the folder.
    int fd = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Has to come before refusal, whose own system calls may change errno. It lets read_folder
        // tell a sheet that does not exist from one that cannot be read.
        f.absent = errno == ENOENT;
        f.problem = refusal(dir, name);
        return f;
    }
    struct stat st;
    // The status is taken from the open descriptor, not from the name, so the file that was
    // checked is the file that is read, even if the name is replaced meanwhile.
    if (fstat(fd, &st) < 0 || !S_ISREG(st.st_mode)) {
        f.problem = "is no regular file";
    } else if (static_cast<size_t>(st.st_size) > cap) {
        f.problem = "is too big (" + std::to_string(st.st_size) + " bytes, more than " + std::to_string(cap) + ")";
    } else {
        f.bytes.resize(st.st_size);
        size_t got = 0;
        // A read may return fewer bytes than asked, so it is repeated until the size seen above is
        // reached. End of file before that means that the file was shortened meanwhile, and
        // becomes a problem.
        while (got < f.bytes.size()) {
            ssize_t n = read(fd, f.bytes.data() + got, f.bytes.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                f.problem = std::string("cannot be read: ") + (n < 0 ? std::strerror(errno) : "it shrank");
                break;
            }
            got += n;
        }
    }
    close(fd);
    return f;
}

// A folder hand-in: answer-sheet.md and the files directly in recordings/.
bool read_folder(int submissions, const std::string &entry, std::vector<File> &files, std::vector<std::string> &problems)
{
    // Only a hand-in folder that cannot be opened returns false. Trouble further in goes to
    // `problems` or into a single File, and the rest of the hand-in is still graded.
    int dir = openat(submissions, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        problems.push_back("the hand-in " + refusal(submissions, entry));
        return false;
    }
    File sheet = read_at(dir, "answer-sheet.md", "answer-sheet.md", sheet_cap);
    if (!sheet.absent)
        files.push_back(std::move(sheet));
    int rec = openat(dir, "recordings", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (rec < 0) {
        // A hand-in without recordings/ is no reading problem; look_for_evidence flags it later as
        // no-evidence. Anything else, such as a link or a plain file in its place, is reported
        // here.
        if (errno != ENOENT)
            problems.push_back("recordings/ " + refusal(dir, "recordings"));
        close(dir);
        return true;
    }
    // The descriptor for recordings/ stands on its own by now, so the parent can be closed early.
    close(dir);
    DIR *d = fdopendir(rec);
    if (!d) {
        close(rec);
        return true;
    }
    std::vector<std::string> names;
    while (dirent *e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    // readdir gives names in no fixed order; sorting makes the reports, and which files are left
    // out at a cap, the same on each run.
    std::sort(names.begin(), names.end());
    size_t total = 0;
    for (const std::string &n : names) {
        if (files.size() > member_cap) {
            problems.push_back("recordings/ holds too many files; the rest are not read");
            break;
        }
        // The cap for one file shrinks to what is left of the whole allowance. With 120 MiB
        // already read, the next file may have 8 MiB rather than 32; the inner min keeps the
        // unsigned subtraction from wrapping.
        files.push_back(read_at(dirfd(d), n, "recordings/" + n, std::min(file_cap, handin_cap - std::min(total, handin_cap))));
        total += files.back().bytes.size();
    }
    // fdopendir took over the descriptor, so this closes it too, and dirfd(d) in the loop above is
    // valid only until here.
    closedir(d);
    return true;
}

// An archive hand-in, read in memory: nothing is unpacked, so no member can land anywhere.
bool read_archive(int submissions, const std::string &entry, const std::string &id, std::vector<File> &files,
                  std::vector<std::string> &problems)
{
    int fd = openat(submissions, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) < 0 || !S_ISREG(st.st_mode)) {
        problems.push_back("the archive " + escaped(entry) + " " + (fd < 0 ? refusal(submissions, entry) : "is no regular file"));
        if (fd >= 0)
            close(fd);
        return false;
    }
    // Limits the packed size only; what the archive unpacks to is counted separately in the loop
    // below.
    if (size_t(st.st_size) > handin_cap) {
        problems.push_back("the archive " + escaped(entry) + " is bigger than " + std::to_string(handin_cap) + " bytes; not read");
        close(fd);
        return false;
    }
    // Only gzip and tar are switched on, so another format ends in the "is no tar.gz" problem
    // instead of being parsed.
    archive *a = archive_read_new();
    archive_read_support_filter_gzip(a);
    archive_read_support_format_tar(a);
    if (archive_read_open_fd(a, fd, 65536) != ARCHIVE_OK) {
        problems.push_back("the archive " + escaped(entry) + " is no tar.gz: " + archive_reason(a));
        archive_read_free(a);
        close(fd);
        return false;
    }
    size_t total = 0, members = 0;
    archive_entry *e;
    int r;
    bool too_big = false;  // a small archive may unpack to far more than it holds
    // Testing too_big first stops the loop without asking for another header, which would mean
    // unpacking the rest of the current member.
    while (!too_big && (r = archive_read_next_header(a, &e)) == ARCHIVE_OK) {
        if (++members > member_cap) {
            problems.push_back("the archive holds more than " + std::to_string(member_cap) + " members; the rest are not read");
            break;
        }
        const char *p = archive_entry_pathname(e);
        std::string path = p ? p : "";
        // Made before the path is stripped, so that a problem names the member as the archive
        // spells it.
        std::string shown = escaped(path, 200);
        while (path.rfind("./", 0) == 0)
            path.erase(0, 2);
        // Both "./ada/recordings/a.log" and "recordings/a.log" come out as "recordings/a.log" for
        // the student ada, so the tests below need to know only one layout. The "./" has to go
        // first for the id to stand at the front.
        if (path.rfind(id + "/", 0) == 0)
            path.erase(0, id.size() + 1);
        if (path.empty() || path == id)  // the top folder itself
            continue;
        // Nothing is written to disk, so this serves to name the member in the report and leave it
        // out. It must follow the stripping, since taking off "ada/" can bring a leading ".." to
        // the front.
        bool outside = path[0] == '/' || path == ".." || path.rfind("../", 0) == 0 ||
                       path.find("/../") != std::string::npos || path.ends_with("/..");
        if (outside) {
            problems.push_back("member \"" + shown + "\" would lie outside the hand-in; not read");
            continue;
        }
        auto type = archive_entry_filetype(e);
        // 11 is the length of "recordings/": a name must follow it, and no further slash, so files
        // in deeper folders are not taken.
        bool wanted = path == "answer-sheet.md" ||
                      (path.rfind("recordings/", 0) == 0 && path.size() > 11 && path.find('/', 11) == std::string::npos);
        // A hard link in a tar is known by its link name rather than by its file type, so it is
        // tested separately and before the regular-file branches, which could otherwise take it as
        // a file with no data.
        if (type == AE_IFLNK || archive_entry_hardlink(e)) {
            const char *t = archive_entry_symlink(e) ? archive_entry_symlink(e) : archive_entry_hardlink(e);
            problems.push_back("member \"" + shown + "\" is a link (to \"" + escaped(t ? t : "", 120) + "\"); links are not followed");
            continue;
        }
        if (type == AE_IFREG && !wanted) {
            // Skipped members are unpacked to be skipped, so they count against the cap as well.
            char sink[65536];
            la_ssize_t n;
            while ((n = archive_read_data(a, sink, sizeof sink)) > 0)
                if (archive_filter_bytes(a, 0) > la_int64_t(handin_cap)) {
                    // Leaves only the inner loop; the `continue` after it goes back to the outer
                    // condition, which sees too_big and ends the reading.
                    too_big = true;
                    break;
                }
            continue;
        }
        if (type != AE_IFREG)
            continue;
        // The same shrinking allowance as for a folder, with the smaller cap for the sheet.
        // `total` counts kept bytes only, while archive_filter_bytes with index 0 counts
        // everything that came out of gzip.
        size_t cap = std::min(path == "answer-sheet.md" ? sheet_cap : file_cap, handin_cap - std::min(total, handin_cap));
        File f{path, {}, {}};
        char buf[65536];
        la_ssize_t n;
        while ((n = archive_read_data(a, buf, sizeof buf)) > 0) {
            if (archive_filter_bytes(a, 0) > la_int64_t(handin_cap))
                too_big = true;
            // The data is dropped but the member stays in the list with its problem, so that the
            // report names it. archive_read_next_header skips whatever of it was not read.
            if (f.bytes.size() + n > cap) {
                f.problem = "is too big (more than " + std::to_string(cap) + " bytes)";
                f.bytes.clear();
                break;
            }
            f.bytes.append(buf, n);
        }
        // archive_read_data gives 0 at the end of a member and a negative number on an error.
        // Leaving the loop at the cap leaves n positive, so its problem is not overwritten here.
        if (n < 0)
            f.problem = "cannot be unpacked: " + archive_reason(a);
        total += f.bytes.size();
        files.push_back(std::move(f));
    }
    // r is still ARCHIVE_OK when the loop was left at a cap, and a cap is not damage. The messages
    // below go from the most to the least specific, so that at most one of them is added.
    bool whole = members > 0 && (r == ARCHIVE_EOF || r == ARCHIVE_OK);
    if (too_big)
        problems.push_back("the archive " + escaped(entry) + " unpacks to more than " + std::to_string(handin_cap) +
                           " bytes; the rest is not read");
    else if (members == 0)
        problems.push_back("the archive " + escaped(entry) + " holds nothing, or is no tar.gz");
    else if (!whole)
        problems.push_back("the archive is damaged: " + archive_reason(a));
    // Frees the reader before its descriptor is closed; archive_read_open_fd leaves closing to the
    // caller, so both steps are needed.
    archive_read_free(a);
    close(fd);
    // One header read is enough to call the hand-in readable, so what came before the damage in a
    // broken archive is still graded.
    return members > 0;
}

// What a terminal showed: carriage returns, backspaces and cursor moves applied, colours and
// other escape sequences dropped. `prompted` says which lines gdb's prompt was written on, even
// where typed bytes in the same log wrote over it.
std::vector<std::string> screen_lines(std::string_view out, std::vector<bool> *prompted = nullptr)
{
    // Holds one line as a row of cells that later bytes may write over. If "prinf", two backspaces
    // and "tf" arrive, the cells end up as "printf". Lines are only finished by a newline.
    std::vector<std::string> lines;
    std::string line;
    bool prompt = false;
    size_t cursor = 0;
    auto put = [&](char c) {
        // Over an existing cell it replaces, at the end it appends. Past 65536 cells the
        // characters are dropped while the cursor goes on, which bounds the memory a line can
        // take.
        if (cursor < line.size())
            line[cursor] = c;
        else if (line.size() < 65536)
            line += c;
        ++cursor;
    };
    for (size_t i = 0; i < out.size(); ++i) {
        unsigned char c = out[i];
        if (c == 0x1b && i + 1 < out.size()) {
            char kind = out[++i];
            if (kind == '[') {
                // A control sequence is numbers and marks up to one final byte from 0x40 to 0x7e.
                // In ESC [ 1 2 C that is the C, with 12 as its number; a sequence cut off by the
                // end of the data ends the reading.
                size_t j = i + 1;
                while (j < out.size() && (static_cast<unsigned char>(out[j]) < 0x40 || static_cast<unsigned char>(out[j]) > 0x7e))
                    ++j;
                if (j >= out.size())
                    break;
                // Without digits this gives 0. The moves below raise that to 1, which is the
                // terminal's default, while for K the 0 means erasing from the cursor to the end
                // of the line.
                long n = std::atol(std::string(out.substr(i + 1, j - i - 1)).c_str());
                switch (out[j]) {
                case 'K': if (n == 0 && cursor < line.size()) line.resize(cursor); break;
                case 'C': cursor += std::max(1L, std::min(n, 4096L)); break;
                case 'D': cursor -= std::min<size_t>(cursor, std::max(1L, n)); break;
                case 'G': cursor = std::max(1L, std::min(n, 4096L)) - 1; break;
                default: break;
                }
                // Moving right past the text fills the gap with spaces, which keeps the cursor no
                // further than the end of the line, so that the next character lands in its
                // column.
                while (line.size() < cursor && line.size() < 65536)
                    line += ' ';
                i = j;
            } else if (kind == ']') {  // up to BEL or ST
                // Skips a title or similar text. BEL is consumed here; when the closing mark is
                // ESC and a backslash, the loop stops before the ESC, and the next round drops it
                // as an unknown two-byte escape.
                while (i + 1 < out.size() && out[i + 1] != '\a' && !(out[i + 1] == 0x1b))
                    ++i;
                if (i + 1 < out.size() && out[i + 1] == '\a')
                    ++i;
            }
        } else if (c == '\n') {
            lines.push_back(std::move(line));
            if (prompted)
                prompted->push_back(prompt);
            line.clear();
            cursor = 0;
            prompt = false;
        } else if (c == '\r')
            cursor = 0;
        else if (c == '\b')
            cursor -= cursor > 0;
        else if (c >= 0x20 || c == '\t') {
            // Looks at the raw bytes, not at the finished line, because a redraw can write over
            // the prompt. Once set, it stays until the newline.
            prompt = prompt || (c == '(' && out.compare(i, 6, "(gdb) ") == 0);
            put(char(c));
        }
    }
    // A log can stop in the middle of a line; that last piece is kept, and its prompt flag with
    // it, so both vectors stay the same length.
    if (!line.empty()) {
        lines.push_back(std::move(line));
        if (prompted)
            prompted->push_back(prompt);
    }
    return lines;
}

// The prompts of gdb and of while bodies, and set trace-commands' echo, off the front of a line.
std::string without_prompts(const std::string &line)
{
    std::string s = trimmed(line);
    // Repeats because the marks can stack: "(gdb) (gdb) +p n" gives "p n". Each round shortens the
    // string, so the loop ends.
    for (bool again = true; again;) {
        again = false;
        if (s.rfind("(gdb)", 0) == 0) {
            s = trimmed(s.substr(5));
            again = true;
        } else if (!s.empty() && (s[0] == '>' || s[0] == '+')) {
            s = trimmed(s.substr(1));
            again = true;
        }
    }
    return s;
}

// What does not depend on the student, filled once in main and only read afterwards. `values`
// holds the numbers the gdb scripts print, by name, and must have node-size before a recording is
// read.
struct Common {
    std::map<std::string, long> values;
    // The table's address in the built program, or 0 if gdb gave none; then raw addresses count
    // only after a recording has shown one beside its symbol.
    unsigned long nodes_at = 0;
    std::set<std::string> program_lines;  // what the programs print whoever runs them
};

// The slots that a line's node addresses point into: <nodes+N>, "nodes + N in section", and
// raw addresses inside the table.
void node_slots(const std::string &line, unsigned long base, long node_size, std::vector<int> &slots, unsigned long &learned)
{
    // Walks the line once from the left and adds slots in the order they appear. `learned` belongs
    // to the caller and lasts for a whole recording, because a program may be loaded at another
    // address than the one `base` gives.
    size_t i = 0;
    unsigned long last_address = 0;
    bool have_address = false;
    while (i < line.size()) {
        char c = line[i];
        if (c != '0' && c != '<' && c != 'n') {
            ++i;
            continue;
        }
        if (line.compare(i, 2, "0x") == 0) {
            size_t j = i + 2;
            while (j < line.size() && std::isxdigit(static_cast<unsigned char>(line[j])))
                ++j;
            // At least one digit and at most 16, which is what a 64-bit address can have; a longer
            // run is passed over whole.
            if (j - i > 2 && j - i <= 18) {
                last_address = std::strtoul(line.substr(i + 2, j - i - 2).c_str(), nullptr, 16);
                have_address = true;
                // The address learned from this recording goes before the one from the build. With
                // a base of 0x404060 and nodes of 16 bytes, the 15 nodes end before 0x404150, and
                // 0x404080 is 32 bytes in, so slot 2.
                unsigned long b = learned ? learned : base;
                if (b && last_address >= b && last_address < b + chain_length * node_size)
                    slots.push_back(int((last_address - b) / node_size));
            }
            i = j;
            continue;
        }
        long offset = -1;
        // Accepts "<nodes>" as offset 0 and "<nodes+32>" as 32; a longer symbol that only begins
        // with "nodes" gets -1 and is ignored.
        if (line.compare(i, 6, "<nodes") == 0) {
            size_t j = i + 6;
            offset = 0;
            if (j < line.size() && line[j] == '+')
                offset = std::strtol(line.c_str() + j + 1, nullptr, 10);
            else if (j >= line.size() || line[j] != '>')
                offset = -1;
            // The address printed before a symbol tells where the table lies: 0x555555558060
            // <nodes+32> puts it at 0x555555558040. Only the first such pair in a recording is
            // used.
            if (offset >= 0 && have_address && !learned && last_address > static_cast<unsigned long>(offset))
                learned = last_address - offset;
        } else if (line.compare(i, 8, "nodes + ") == 0 && (i == 0 || line[i - 1] == ' ') &&
                   line.find(" in section", i) != std::string::npos) {
            offset = std::strtol(line.c_str() + i + 8, nullptr, 10);
        } else if (line.compare(i, 17, "nodes in section ") == 0 && (i == 0 || line[i - 1] == ' ')) {
            offset = 0;
        }
        // The division rounds down, so the address of a field inside a node counts for that node:
        // with 16-byte nodes, offset 40 is slot 2.
        if (offset >= 0 && offset < chain_length * node_size) {
            int slot = int(offset / node_size);
            if (slots.empty() || slots.back() != slot)  // the same node as the address just before it
                slots.push_back(slot);
        }
        ++i;
    }
}

// Turns a log into screen lines and picks out the mark, the nodes gdb showed and the positions the
// quiz accepted. Typed text is parted from output first, since a student could otherwise type what
// the evidence is meant to show. Oddities go to `notes`, and the log is still read as far as
// possible.
Recording read_recording(const File &log, const File *timing, const Common &common, std::vector<std::string> &notes)
{
    Recording r;
    r.name = log.name;
    r.raw = log.bytes;
    std::string_view data = log.bytes;
    // script's own first line is not covered by the timing file, so it has to go before the chunk
    // sizes are counted off from the start of the data.
    if (data.rfind("Script started on", 0) == 0) {
        size_t eol = data.find('\n');
        data.remove_prefix(eol == std::string_view::npos ? data.size() : eol + 1);
    } else
        notes.push_back(log.name + " does not start as a script(1) log");
    // With --log-io the log holds the typed bytes too; the timing file says which chunk is which.
    std::string output, input;
    bool split = false;
    if (timing && timing->problem.empty()) {
        size_t at = 0;
        split = true;
        for (const std::string &line : split_lines(timing->bytes)) {
            char stream = 'O';
            double delay;
            unsigned long n;
            char rest[2];
            if (std::sscanf(line.c_str(), "%c %lf %lu%1s", &stream, &delay, &n, rest) == 3 && (stream == 'I' || stream == 'O')) {
            } else if (std::sscanf(line.c_str(), "%lf %lu%1s", &delay, &n, rest) == 2) {
                stream = 'O';
            } else
                continue;  // the H lines: start time, command, terminal
            if (n > data.size() - at) {  // at never passes the end, so this cannot wrap
                notes.push_back(timing->name + " goes past the end of " + log.name + "; the rest is not read");
                (stream == 'I' ? input : output).append(data.substr(at));
                break;
            }
            (stream == 'I' ? input : output).append(data.substr(at, n));
            at += n;
        }
    }
    if (!split) {
        notes.push_back(log.name + ": no timing file beside it, so typed input is read as output");
        output = data;
    }
    // Holds each typed line with its prompts off, so that an echo is recognised even on a line
    // without gdb's prompt, such as input to the quiz. Both readings of the input go in: as the
    // screen would show it, and cut at each return.
    std::set<std::string> typed;
    for (std::string &t : screen_lines(input)) {
        std::string s = without_prompts(t);
        if (!s.empty())
            typed.insert(s);
    }
    // Keystrokes end in a carriage return, which the screen reading above keeps on one line.
    for (const std::string &chunk : split_lines(input))
        for (size_t s = 0, e; s < chunk.size(); s = e + 1) {
            e = chunk.find('\r', s);
            if (e == std::string::npos)
                e = chunk.size();
            std::string t = without_prompts(std::string(chunk.substr(s, e - s)));
            if (!t.empty())
                typed.insert(t);
        }
    // Starts at 0 for each recording, since each may have loaded the program elsewhere, and is
    // carried from line to line.
    unsigned long learned = 0;
    long node_size = common.values.at("node-size");
    size_t number = 0;
    bool prompted = false;
    std::vector<bool> prompts;
    std::vector<std::string> screen_text = screen_lines(output, &prompts);
    for (size_t n = 0; n < screen_text.size(); ++n) {
        const std::string &screen = screen_text[n];
        std::string s = without_prompts(screen);
        bool is_prompt = prompts[n];
        // Stays true from the first prompt on. A log without any prompt therefore counts as banner
        // to its end and takes no part in the search for copied stretches.
        prompted = prompted || is_prompt;
        if (!prompted)
            r.banner_end = number + 1;
        r.lines.push_back(s);
        // A prompt's line, and trace-commands' "+" echo, show what was typed, never what was read.
        bool was_typed = is_prompt || trimmed(screen).rfind('+', 0) == 0 || trimmed(screen).rfind('>', 0) == 0 || typed.count(s) > 0;
        r.typed.push_back(was_typed);
        // Only the first mark counts; the sums and names are cut out between fixed words, 6 and 18
        // being the lengths of ", kit " and ", lintaver sha256 ".
        if (s.rfind("kit-record: started ", 0) == 0 && !r.mark) {
            r.mark = Quote{log.name + ":" + std::to_string(number + 1), s};
            size_t k = s.find(", kit "), h = s.find(", lintaver sha256 "), p = s.find(", program ");
            if (k != std::string::npos && h != std::string::npos && h > k)
                r.mark_kit = s.substr(k + 6, h - k - 6);
            if (h != std::string::npos && p != std::string::npos && p > h)
                r.mark_sum = s.substr(h + 18, p - h - 18);
        }
        // Evidence comes from output alone: typing "nodes + 32 in section" or "Correct!" at a
        // prompt adds nothing.
        if (!was_typed) {
            std::vector<int> slots;
            // A node shown twice in a row is stored once, also across lines, so printing it and
            // then one of its fields does not break the run that chain_run looks for.
            node_slots(s, common.nodes_at, node_size, slots, learned);
            for (int slot : slots)
                if (r.slots.empty() || r.slots.back().first != slot)
                    r.slots.push_back({slot, number});
            if (s == "Correct!")
                for (size_t back = 1; back <= 3 && back <= number; ++back) {
                    // The number entered stands a few lines above the verdict, as in "7: ...", so
                    // up to three lines back are tried and the nearest that starts with a number
                    // and a colon wins.
                    std::string prev = r.lines[number - back];
                    // Through a pipe the quiz's answer follows its prompt on one line.
                    if (size_t prompt = prev.find("enter a number from 0 to "); prompt != std::string::npos)
                        prev = prev.substr(std::min(prev.size(), prev.find(": ", prompt) + 2));
                    size_t colon = prev.find(": ");
                    long pos;
                    if (colon != std::string::npos && parse_number(prev.substr(0, colon), pos)) {
                        // Keeps the line with the number rather than the one with the verdict.
                        r.correct.push_back({pos, number - back});
                        break;
                    }
                }
        }
        ++number;
    }
    return r;
}

// The longest run of a chain, from its head, that a recording read in order.
size_t chain_run(const Recording &r, const std::vector<long> &chain, size_t &at)
{
    // Tries each slot read as a start and counts how far it follows the chain from its head. For
    // the chain 0 4 2 7, the reads 0 4 9 0 4 2 give a run of 3 starting at index 3. Any other node
    // in between ends a run.
    size_t best = 0;
    for (size_t i = 0; i < r.slots.size(); ++i) {
        size_t k = 0;
        while (k < chain.size() && i + k < r.slots.size() && r.slots[i + k].first == chain[k])
            ++k;
        if (k > best) {
            // `at` is an index into r.slots, not a line number, and is set only when a run is
            // found, so callers give it a starting value.
            best = k;
            at = i;
        }
    }
    return best;
}

// Turns a zero-based line index into a place as an editor counts it. The index must be within
// r.lines.
Quote quote(const Recording &r, size_t line)
{
    return {r.name + ":" + std::to_string(line + 1), r.lines[line]};
}

// The first call for a word creates its entry, and a student counts as flagged once any entry
// exists. Words come out in alphabetical order, since the map is sorted.
void flag(Student &s, const std::string &word, Quote q)
{
    s.flags[word].push_back(std::move(q));
}

// Fills `given` from the labelled lines of the sheet, or flags why it cannot. It marks nothing, so
// an early return leaves the answers empty and grade_values calls them missing.
void read_sheet(Student &s)
{
    if (!s.sheet) {
        flag(s, "missing", {"answer-sheet.md", "the hand-in holds no answer-sheet.md"});
        return;
    }
    const File &f = *s.sheet;
    if (!f.problem.empty()) {
        flag(s, "unreadable", {"answer-sheet.md", "the sheet " + f.problem});
        return;
    }
    if (f.bytes.empty()) {
        flag(s, "unreadable", {"answer-sheet.md", "the sheet is empty"});
        return;
    }
    if (f.bytes.find('\0') != std::string::npos) {
        flag(s, "unreadable", {"answer-sheet.md", "the sheet is binary (it holds NUL bytes)"});
        return;
    }
    std::string_view text = f.bytes;
    // Drops a UTF-8 byte order mark, which would otherwise stand before the first label and hide
    // it.
    if (text.rfind("\xef\xbb\xbf", 0) == 0)
        text.remove_prefix(3);
    size_t bad;
    // Not a reason to stop: the flag quotes the first bad line, and the labels, being plain ASCII,
    // are still looked for. If no newline follows, find gives npos, and substr cuts the huge
    // length to what is there.
    if (!valid_utf8(text, bad)) {
        size_t line = std::count(text.begin(), text.begin() + bad, '\n') + 1;
        size_t start = text.rfind('\n', bad);
        start = start == std::string_view::npos ? 0 : start + 1;
        flag(s, "unreadable", {"answer-sheet.md:" + std::to_string(line),
                               "not UTF-8 (its labelled lines are still read): " +
                                   std::string(text.substr(start, text.find('\n', bad) - start))});
    }
    std::vector<std::string> lines = split_lines(text);
    for (size_t n = 0; n < lines.size(); ++n) {
        std::string line = trimmed(lines[n]);
        // A label may stand in a Markdown list, so "- A4.2: 24" reads like "A4.2: 24".
        if (line.rfind("- ", 0) == 0 || line.rfind("* ", 0) == 0)
            line = trimmed(line.substr(2));
        for (int q = 0; q < question_count; ++q) {
            std::string label = questions[q].label;
            if (line.rfind(label, 0) != 0)
                continue;
            std::string rest = trimmed(line.substr(label.size()));
            // The colon must follow the label at once or after blanks, which keeps "A4.21: 5" from
            // being taken for A4.2 and passes over prose that only mentions a label.
            if (rest.empty() || rest[0] != ':')
                continue;
            std::string value = trimmed(rest.substr(1));
            // Backticks and a closing full stop are writing, not part of the answer: "`24`."
            // becomes "24".
            value.erase(std::remove(value.begin(), value.end(), '`'), value.end());
            while (!value.empty() && value.back() == '.')
                value.pop_back();
            // A blank answer does not count as the first one, so a sheet with an empty "A4.2:" and
            // a filled one further down gets the filled one.
            if (!s.given[q].empty() && s.given[q] != value)
                s.notes.push_back("answer-sheet.md:" + std::to_string(n + 1) + ": " + label +
                                  " is given again, differently; the first one counts");
            else if (s.given[q].empty())
                s.given[q] = value;
        }
    }
}

// Marks every question and adds up the score. It must run after read_sheet and before
// look_for_evidence, which asks for evidence only where a mark is right. An answer that does not
// parse is wrong, not missing.
void grade_values(Student &s, const Common &common)
{
    const KeyRow &k = *s.key;
    for (int q = 0; q < question_count; ++q) {
        const std::string &v = s.given[q];
        if (v.empty()) {
            s.mark[q] = "missing";
            continue;
        }
        bool right = false;
        long n;
        switch (questions[q].kind) {
        case Kind::position: right = parse_number(v, n) && n == k.position; break;
        case Kind::slot: right = parse_number(v, n) && n == k.slot; break;
        case Kind::chain: {
            auto chain = parse_chain(v);
            // The whole chain must match in order and length; a correct beginning earns nothing.
            right = chain && *chain == k.chain;
            break;
        }
        // The lookup cannot fail here, because main stops before grading if gdb gave no value for
        // one of these questions.
        case Kind::common: right = parse_number(v, n) && n == common.values.at(questions[q].common); break;
        }
        s.mark[q] = right ? "right" : "wrong";
        s.score += right;
    }
}

// Weighs what the recordings show against the marks: whose kit made them, whether the own chain
// was read in order, and whether the quiz accepted the own position. It changes flags, notes and
// the two evidence fields, but not the score.
void look_for_evidence(Student &s, const std::vector<KeyRow> &key, const std::string &term_sum,
                       const std::map<std::vector<long>, const KeyRow *> &by_chain)
{
    const KeyRow &own = *s.key;
    size_t best = 0;
    std::optional<Quote> best_quote;
    for (const Recording &r : s.recordings) {
        if (!r.mark)
            flag(s, "other-kit", {r.name, "the recording holds no kit mark: it was not made by ./record"});
        else {
            // The quiz is built per student, so the checksum in the mark tells whose kit the
            // recording was made with, whatever its folder was called.
            const KeyRow *maker = nullptr;
            for (const KeyRow &k : key)
                if (k.quiz_sum == r.mark_sum)
                    maker = &k;
            // Compares addresses, which works because `own` and `maker` point into the same vector
            // of key rows. A mark with the sum "none" names no quiz and is not flagged here.
            if (maker != &own && r.mark_sum != "none") {
                std::string whose = maker ? "the kit of " + maker->id
                                  : r.mark_sum == term_sum ? "the term's own build, no student's"
                                                           : "a kit not of this term";
                flag(s, "other-kit", {r.mark->where, "its quiz is " + whose + ": " + r.mark->text});
            } else if (r.mark_kit != own.id)
                s.notes.push_back(r.mark->where + ": made in a folder named for \"" + escaped(r.mark_kit, 80) +
                                  "\", with this student's own quiz");
        }
        size_t at = 0, run = chain_run(r, own.chain, at);
        // The best run is kept over all recordings, so that a no-evidence flag can show how close
        // the student came and where.
        if (run > best) {
            best = run;
            best_quote = quote(r, r.slots[at].second);
        }
        if (run == own.chain.size()) {
            s.chain_read = true;
            s.notes.push_back("reads the chain: " + quote(r, r.slots[at].second).where + " to " +
                              quote(r, r.slots[at + run - 1].second).where);
        }
        // Looks for another student's chain read from end to end. Only windows that start at slot
        // 0 are tried.
        for (size_t i = 0; i + chain_length <= r.slots.size(); ++i) {
            if (r.slots[i].first != 0)
                continue;
            std::vector<long> window;
            for (size_t k = i; k < i + chain_length; ++k)
                window.push_back(r.slots[k].first);
            auto other = by_chain.find(window);
            if (other != by_chain.end() && other->second != &own) {
                Quote q = quote(r, r.slots[i].second);
                q.text += "  (the first node of " + other->second->id + "'s chain, read in full to " +
                          quote(r, r.slots[i + chain_length - 1].second).where + ")";
                flag(s, "other-kit", q);
                // Together with the loop's own step this goes past the whole window, so that one
                // reading of a chain gives one flag.
                i += chain_length - 1;
            }
        }
        for (auto &[pos, line] : r.correct)
            if (pos == own.position)
                s.correct_seen = true;
    }
    // Only the questions with an answer of the student's own ask for a recorded reading of the
    // chain; right answers to the common ones do not.
    bool answered = false;
    for (int q = 0; q < question_count; ++q)
        if (questions[q].kind != Kind::common && s.mark[q] == "right")
            answered = true;
    if (s.recordings.empty())
        flag(s, "no-evidence", {"recordings/", "the hand-in holds no recording"});
    else if (answered && !s.chain_read) {
        Quote q{"recordings/", "no recording shows gdb reading this student's chain; the longest run in order is " +
                                   std::to_string(best) + " of " + std::to_string(own.chain.size()) + " nodes"};
        flag(s, "no-evidence", q);
        if (best_quote)
            flag(s, "no-evidence", *best_quote);
    }
}

// Identical recordings, or long identical stretches, between two students. Lines that several
// students show (gdb's banner, the programs' own output, what everyone types) are left out.
void find_copies(std::vector<Student> &students, const Common &common)
{
    // First pass: counts in how many students' recordings a line appears. Students are visited in
    // order, so comparing with the last one seen is enough: a line shown twice by student 0 and
    // once by student 2 has a count of 2.
    std::unordered_map<std::string, std::pair<int, size_t>> seen_in;  // line -> (students, last student)
    for (size_t si = 0; si < students.size(); ++si)
        for (Recording &r : students[si].recordings)
            for (size_t n = r.banner_end; n < r.lines.size(); ++n) {
                const std::string &l = r.lines[n];
                // Typed lines, program output and kit marks would match between students who did
                // the same exercise, so they are no sign of copying.
                if (l.empty() || r.typed[n] || common.program_lines.count(l) || l.rfind("kit-record: ", 0) == 0)
                    continue;
                r.candidates.push_back(n);
                auto &[count, last] = seen_in[l];
                if (count == 0 || last != si) {
                    ++count;
                    last = si;
                }
            }
    for (Student &s : students)
        for (Recording &r : s.recordings)
            for (size_t n : r.candidates)
                if (seen_in[r.lines[n]].first < common_students)
                    r.rare.push_back(n);
    struct Place {
        size_t student;
        const Recording *recording;
        size_t at;
    };
    // The views point into each recording's raw bytes and the places point at the recordings
    // themselves, so the recordings must not be moved or changed while these maps live; report
    // adds only flags.
    std::unordered_map<std::string_view, size_t> whole;
    std::unordered_map<size_t, Place> shingles;
    // Pairs are stored with the earlier student first, which the visiting order ensures, so each
    // pair is reported once, and an identical file spares the search for stretches.
    std::set<std::pair<size_t, size_t>> reported;
    auto report = [&](size_t a, const Recording &ra, size_t la, size_t b, const Recording &rb, size_t lb, const std::string &what) {
        std::string at_a = ra.name + ":" + std::to_string(la + 1), at_b = rb.name + ":" + std::to_string(lb + 1);
        flag(students[a], "copy", {at_a, what + " " + students[b].key->id + "'s " + at_b});
        flag(students[b], "copy", {at_b, what + " " + students[a].key->id + "'s " + at_a});
    };
    std::hash<std::string> h;
    for (size_t si = 0; si < students.size(); ++si)
        for (const Recording &r : students[si].recordings) {
            auto [it, fresh] = whole.emplace(r.raw, si);
            if (!fresh && it->second != si && reported.insert({it->second, si}).second)
                for (const Recording &o : students[it->second].recordings)
                    if (o.raw == r.raw) {
                        report(si, r, 0, it->second, o, 0, "is byte for byte the recording");
                        break;
                    }
            // Slides a window of 8 over the rare lines. They need to be neighbours among the rare
            // lines and not in the log, so an extra prompt or a common line between them does not
            // hide a copy. A recording with 7 rare lines has no window.
            for (size_t i = 0; i + copy_stretch <= r.rare.size(); ++i) {
                size_t key = 0;
                for (size_t k = 0; k < copy_stretch; ++k)
                    key = key * 1000003u ^ h(r.lines[r.rare[i + k]]);
                // Only the first place with a given hash is kept; later windows are compared with
                // that one.
                auto [place, first] = shingles.emplace(key, Place{si, &r, i});
                const Place &p = place->second;
                if (first || p.student == si || reported.count({p.student, si}))
                    continue;
                // Equal hashes do not prove equal text, so the lines themselves are compared
                // before anyone is flagged.
                bool same = true;
                for (size_t k = 0; k < copy_stretch && same; ++k)
                    same = r.lines[r.rare[i + k]] == p.recording->lines[p.recording->rare[p.at + k]];
                if (same && reported.insert({p.student, si}).second)
                    report(si, r, r.rare[i], p.student, *p.recording, p.recording->rare[p.at],
                           "starts " + std::to_string(copy_stretch) + " or more lines that are the same as in");
            }
        }
}

// Runs a program with no input and returns what it wrote, or nothing if it could not run.
std::optional<std::string> output_of(const std::vector<std::string> &argv, const std::string &dir)
{
    // Made close-on-exec so that the child keeps neither end under its old number; the copy that
    // adddup2 puts on descriptor 1 does not carry that flag.
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) < 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        close(pipefd[0]);
        close(pipefd[1]);
        return std::nullopt;
    }
    // Each step runs only if the ones before it succeeded, and the first error is kept. Input
    // comes from /dev/null, so a program that asks for something meets the end of file instead of
    // waiting.
    int err = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    err = err ? err : posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
    err = err ? err : posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    err = err ? err : posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    if (err == 0)
        err = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's writing end must be closed before reading; while it is open, the read below
    // would not see the end of the output.
    close(pipefd[1]);
    if (err != 0) {
        close(pipefd[0]);
        return std::nullopt;
    }
    std::string out;
    char buf[4096];
    ssize_t n;
    // The output is drained before waiting: a child that fills the pipe would block, and waiting
    // for it first would hang both.
    while ((n = read(pipefd[0], buf, sizeof buf)) != 0) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        out.append(buf, n);
    }
    close(pipefd[0]);
    // The child is waited for so that it leaves no zombie, but its status is not looked at: a
    // program that aborts still counts with what it wrote.
    int status;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return std::nullopt;
    return out;
}

// Reads a file of the build with the same rules as a hand-in file: regular, no link as its last
// part, here up to 64 MiB. On failure `into` is overwritten as well, so callers must go by the
// result.
bool read_private(const std::string &path, std::string &into)
{
    File f = read_at(AT_FDCWD, path, path, 64 << 20);
    into = std::move(f.bytes);
    return f.problem.empty();
}

// Writes to NAME.part and renames it when complete, so a reader finds the old file or the whole
// new one under the real name. Both names are in the same folder, which the rename needs in order
// to be one step.
bool write_private(int dir, const std::string &name, const std::string &text)
{
    int fd = openat(dir, (name + ".part").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // The mode given to openat applies only to a file it creates; a .part left by an earlier run
    // would keep its old mode without this.
    bool ok = fchmod(fd, 0600) == 0;
    for (size_t done = 0; ok && done < text.size();) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += ok ? n : 0;
    }
    // close runs even after a failed write, and its own result counts, since some file systems
    // report a write error only then.
    ok = close(fd) == 0 && ok;
    return ok && renameat(dir, (name + ".part").c_str(), dir, name.c_str()) == 0;
}

// Lays out one student's findings as text and changes nothing. Values, quotes and notes are
// escaped and cut here, so bytes from a hand-in cannot add lines or drive the terminal of whoever
// opens the report.
std::string report_of(const Student &s)
{
    std::string out = "student: " + s.key->id + "\n";
    out += "hand-in: " + (s.handed_in ? s.source : std::string("none")) + "\n";
    out += "score: " + std::to_string(s.score) + " of " + std::to_string(question_count) + "\n";
    std::string words;
    for (auto &[word, quotes] : s.flags)
        words += (words.empty() ? "" : " ") + word;
    out += "flags: " + (words.empty() ? std::string("none") : words) + "\n\nvalues:\n";
    for (int q = 0; q < question_count; ++q)
        out += "  " + std::string(questions[q].label) + " " + s.mark[q] + ": \"" + escaped(s.given[q], quote_width) +
               "\"  (" + questions[q].what + ")\n";
    out += "\nevidence:\n";
    out += std::string("  reads the own chain in gdb: ") + (s.chain_read ? "yes" : "no") + "\n";
    out += std::string("  the quiz says Correct! to the own position: ") + (s.correct_seen ? "yes" : "no") + "\n";
    out += "  recordings: " + std::to_string(s.recordings.size()) + "\n";
    for (auto &[word, quotes] : s.flags) {
        out += "\n" + word + ":\n";
        for (const Quote &q : quotes)
            out += "  " + escaped(q.where, quote_width) + ": " + escaped(q.text, quote_width) + "\n";
    }
    if (!s.notes.empty()) {
        out += "\nnotes:\n";
        for (const std::string &n : s.notes)
            out += "  " + escaped(n, 2 * quote_width) + "\n";
    }
    return out;
}

// Prints the reason and gives back the exit status, so main can end with `return fail(...)`.
int fail(const std::string &message)
{
    std::fprintf(stderr, "kit-grade: %s\n", escaped(message).c_str());
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
        return fail("usage: kit-grade SUBMISSIONS_DIR OUT_DIR");
    // Grades are private, so whatever this process and its children create is for the owner only.
    umask(077);
    // The stack demo's canary abort, which gdb lets happen, must leave no core in the build.
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    std::error_code ec;
    // The executable's own place decides which term is graded, not the current folder or an
    // argument.
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return fail("cannot find its own build directory: " + ec.message());
    std::string build = self.parent_path().string();

    // The key, one row per roster student, each with the checksum of that student's quiz.
    std::string key_text;
    if (!read_private(build + "/answer-key.csv", key_text))
        return fail("cannot read " + build + "/answer-key.csv; build the term first");
    std::vector<std::string> key_lines = split_lines(key_text);
    // Only the start of the header is checked, but each row must have exactly four fields. The
    // chain is the fourth, so its numbers are parted by blanks: "ada,17,4,0 4 2" splits into four.
    if (key_lines.empty() || key_lines[0].rfind("student,position,slot,chain", 0) != 0)
        return fail(build + "/answer-key.csv has no header student,position,slot,chain");
    std::vector<KeyRow> key;
    for (size_t n = 1; n < key_lines.size(); ++n) {
        std::vector<std::string> f;
        size_t s = 0, c;
        while ((c = key_lines[n].find(',', s)) != std::string::npos) {
            f.push_back(key_lines[n].substr(s, c - s));
            s = c + 1;
        }
        f.push_back(key_lines[n].substr(s));
        KeyRow row;
        auto chain = f.size() == 4 ? parse_chain(f[3]) : std::nullopt;
        if (f.size() != 4 || !parse_number(f[1], row.position) || !parse_number(f[2], row.slot) || !chain)
            return fail("answer-key.csv line " + std::to_string(n + 1) + " is no key row");
        if (f[0].empty())
            return fail("this build has no roster, so there is no class to grade: configure it with -DKIT_ROSTER=<file>");
        row.id = f[0];
        row.chain = *chain;
        std::string quiz;
        if (!read_private(build + "/students/" + row.id + "/lintaver", quiz))
            return fail("cannot read the quiz of " + row.id + "; build the handouts first");
        // The checksum is computed from the built file rather than read from a list, so it belongs
        // to the quiz that is in this build.
        row.quiz_sum = sha256(quiz);
        key.push_back(std::move(row));
    }
    if (key.empty())
        return fail("answer-key.csv names no student");
    // Optional: without the term's own quiz term_sum stays empty and grading goes on; it only
    // words an other-kit flag.
    std::string term_quiz, term_sum;
    if (read_private(build + "/lintaver", term_quiz))
        term_sum = sha256(term_quiz);

    // The values every kit shares, from the built programs.
    Common common;
    std::string gdb_out;
    for (const char *program : {"lintaver", "zorvick1"}) {
        std::string file = build + "/grader/grade-" + program + ".gdb";
        auto out = output_of({"gdb", "-batch", "-nx", "-q", "-x", file, build + "/" + program}, build);
        if (!out)
            return fail(std::string("cannot run gdb on the built ") + program);
        gdb_out += *out;
    }
    // The scripts print "name: value" lines; other gdb chatter either has no ": " or has no number
    // after it and falls out below.
    for (const std::string &line : split_lines(gdb_out)) {
        size_t colon = line.find(": ");
        if (colon == std::string::npos)
            continue;
        std::string name = line.substr(0, colon), value = line.substr(colon + 2);
        long v;
        // Handled apart because it is an address: strtoul with base 16 accepts the 0x and is not
        // held to the 12 characters of parse_number.
        if (name == "nodes-at")
            common.nodes_at = std::strtoul(value.c_str(), nullptr, 16);
        else if (parse_number(value, v))
            common.values[name] = v;
    }
    for (const Question &q : questions)
        if (q.kind == Kind::common && !common.values.count(q.common))
            return fail(std::string("gdb gave no ") + q.common + " from the built programs (grader/grade-*.gdb)");
    // node_slots divides by this size, so zero must not get through.
    if (!common.values.count("node-size") || common.values["node-size"] <= 0)
        return fail("gdb gave no node-size from the built quiz");
    // Runs the programs without gdb to learn the lines they print for everyone. A program that
    // cannot be run is passed over, and its lines are then sorted out only by how many students
    // show them.
    for (const char *program : {"lintaver", "zorvick1", "zorvick2"})
        if (auto out = output_of({build + "/" + program}, build))
            for (const std::string &line : split_lines(*out))
                if (!trimmed(line).empty())
                    common.program_lines.insert(trimmed(line));

    int submissions = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (submissions < 0)
        return fail(std::string("cannot open the submissions folder: ") + std::strerror(errno));
    if (mkdir(argv[2], 0700) < 0 && errno != EEXIST)
        return fail(std::string("cannot make the output folder: ") + std::strerror(errno));
    int out = open(argv[2], O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (out < 0)
        return fail(std::string("cannot open the output folder: ") + std::strerror(errno));
    struct stat in_st, out_st;
    if (fstat(submissions, &in_st) < 0 || fstat(out, &out_st) < 0)
        return fail(std::string("cannot read the folders' status: ") + std::strerror(errno));
    // Device and inode together identify a folder, so this also catches the same folder given
    // under two different paths. Reports written among the hand-ins would be met as entries on the
    // next run.
    if (in_st.st_dev == out_st.st_dev && in_st.st_ino == out_st.st_ino)
        return fail("the output folder is the submissions folder; give one of its own");

    // Sized once and filled by index, so students[i] belongs to key[i] throughout; by_id leads
    // from a name to that index.
    std::vector<Student> students(key.size());
    std::map<std::string, size_t> by_id;
    std::map<std::vector<long>, const KeyRow *> by_chain;
    for (size_t i = 0; i < key.size(); ++i) {
        students[i].key = &key[i];
        by_id[key[i].id] = i;
        by_chain[key[i].chain] = &key[i];
    }

    // Each entry is a folder <id> or an archive <id>.tar.gz; anything else is named and left.
    std::vector<std::string> strangers;
    // closedir closes the descriptor it was given, so it gets a duplicate; the original is still
    // needed to open the hand-ins below.
    DIR *d = fdopendir(dup(submissions));
    if (!d)
        return fail("cannot list the submissions folder");
    std::vector<std::string> entries;
    while (dirent *e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            entries.push_back(e->d_name);
    closedir(d);
    std::sort(entries.begin(), entries.end());
    // Grouped by student before anything is read, so that a folder and an archive of one student
    // meet and only one of them is graded.
    std::map<size_t, std::vector<std::string>> sources;
    for (const std::string &entry : entries) {
        std::string id = entry.ends_with(".tar.gz") ? entry.substr(0, entry.size() - 7) : entry;
        auto it = by_id.find(id);
        if (it == by_id.end())
            strangers.push_back(entry);
        else
            sources[it->second].push_back(entry);
    }

    for (auto &[i, names] : sources) {
        Student &s = students[i];
        s.handed_in = true;
        // A folder wins over an archive of the same student.
        std::string entry = names.size() > 1 && names[0].ends_with(".tar.gz") ? names[1] : names[0];
        if (names.size() > 1)
            s.notes.push_back("both a folder and an archive were handed in; " + entry + " is read");
        s.source = escaped(entry);
        std::vector<File> files;
        std::vector<std::string> problems;
        s.readable = entry.ends_with(".tar.gz") ? read_archive(submissions, entry, s.key->id, files, problems)
                                                : read_folder(submissions, entry, files, problems);
        for (const std::string &p : problems)
            flag(s, "unreadable", {s.source, p});
        // Pairs files by name without the ending: "recordings/a.timing" serves "recordings/a.log".
        // Collected first, because a log may come before its timing file in the list. The pointers
        // hold as long as `files` is not changed.
        std::map<std::string, const File *> timings;
        for (const File &f : files)
            if (f.name.ends_with(".timing"))
                timings[f.name.substr(0, f.name.size() - 7)] = &f;
        // The sheet is set aside before the test for problems, since read_sheet words its own
        // flags. A timing file is skipped only after that test, so an unreadable one is still
        // reported.
        for (const File &f : files) {
            if (f.name == "answer-sheet.md") {
                s.sheet = f;
                continue;
            }
            if (!f.problem.empty()) {
                flag(s, "unreadable", {escaped(f.name), f.name + " " + f.problem});
                continue;
            }
            if (f.name.ends_with(".timing"))
                continue;
            if (f.bytes.empty() && f.name.ends_with(".log")) {
                flag(s, "unreadable", {escaped(f.name), f.name + " is empty"});
                continue;
            }
            if (!f.name.ends_with(".log")) {
                s.notes.push_back(f.name + " is no recording (.log); not read");
                continue;
            }
            auto t = timings.find(f.name.substr(0, f.name.size() - 4));
            s.recordings.push_back(read_recording(f, t == timings.end() ? nullptr : t->second, common, s.notes));
        }
    }

    for (Student &s : students) {
        if (!s.handed_in) {
            flag(s, "missing", {"-", "no hand-in named " + s.key->id + " or " + s.key->id + ".tar.gz"});
            for (int q = 0; q < question_count; ++q)
                s.mark[q] = "missing";
            continue;
        }
        // The reason was flagged when the hand-in was read, so only the marks are filled in; no
        // flags for a sheet or recordings that nobody could look for.
        if (!s.readable) {
            for (int q = 0; q < question_count; ++q)
                s.mark[q] = "missing";
            continue;
        }
        read_sheet(s);
        grade_values(s, common);
        look_for_evidence(s, key, term_sum, by_chain);
    }
    // Has to come after all students are read and before any report is written, because a match
    // adds a flag to both students.
    find_copies(students, common);

    std::string csv = "student,score,flags,chain_read,correct_seen,recordings";
    for (const Question &q : questions)
        csv += std::string(",") + q.label;
    csv += "\n";
    bool written = true;
    for (const Student &s : students) {
        std::string words;
        for (auto &[word, quotes] : s.flags)
            words += (words.empty() ? "" : " ") + word;
        csv += s.key->id + "," + std::to_string(s.score) + "," + words + "," + (s.chain_read ? "yes" : "no") + "," +
               (s.correct_seen ? "yes" : "no") + "," + std::to_string(s.recordings.size());
        for (int q = 0; q < question_count; ++q)
            csv += "," + s.mark[q];
        csv += "\n";
        // The call stands before the &&, so after one failed write the remaining reports are still
        // attempted.
        written = write_private(out, s.key->id + ".txt", report_of(s)) && written;
    }
    written = write_private(out, "grades.csv", csv) && written;
    std::string stranger_text;
    for (const std::string &n : strangers)
        stranger_text += escaped(n) + "\n";
    // A list left in the output folder by an earlier run is removed when everyone is on the
    // roster; that there is none is no error.
    if (!strangers.empty())
        written = write_private(out, "_not-on-roster.txt", stranger_text) && written;
    else if (unlinkat(out, "_not-on-roster.txt", 0) < 0 && errno != ENOENT)
        written = false;
    if (!written)
        return fail(std::string("cannot write every file of the output folder: ") + std::strerror(errno));
    for (const std::string &n : strangers)
        std::fprintf(stderr, "kit-grade: \"%s\" is no student on the roster; not graded (see _not-on-roster.txt)\n",
                     escaped(n, 120).c_str());
    // Counts students with at least one flag, not flags. Flagged students do not change the exit
    // status, which is 0 once all files are written.
    int flagged = 0;
    for (const Student &s : students)
        flagged += !s.flags.empty();
    std::printf("kit-grade: %zu students graded, %d flagged; see %s/grades.csv\n", students.size(), flagged,
                escaped(argv[2]).c_str());
    return 0;
}
