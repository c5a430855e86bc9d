// Collect hand-ins: a folder <id>, or an archive, each read in a stream with caps on every byte
// read or skipped, holes included. Nothing is unpacked to disk, no link is followed, and no
// file is opened before its type is known.
#include "grade.hpp"
#include "kit_texts.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace kg {

bool archive_name(std::string_view n)
{
    return n.ends_with(".tar.gz") || n.ends_with(".tgz") || n.ends_with(".zip") || n.ends_with(".tar");
}

namespace {

std::string lower(std::string_view s)
{
    std::string out(s);
    for (char &c : out)
        c = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    return out;
}

// How much of a hostile name a problem quotes, and what a packed hand-in is reckoned to weigh.
constexpr size_t name_width = 120;         // a link's target, a names file's line
constexpr size_t link_bytes = 512;         // of a link's target read: more than is shown
constexpr size_t member_width = 200;       // an archive member's path, as its problem quotes it
constexpr size_t packed_weight = 16;       // a gzip'd recording unpacks to some times its size: a log of line feeds, about this
constexpr std::string_view recordings_folder = "recordings/";

struct FdCloser {
    int fd = -1;
    explicit FdCloser(int f) : fd(f) {}
    FdCloser(const FdCloser &) = delete;
    FdCloser &operator=(const FdCloser &) = delete;
    ~FdCloser()
    {
        if (fd >= 0)
            close(fd);
    }
};
struct DirCloser {
    void operator()(DIR *d) const { closedir(d); }
};
struct ArchiveFree {
    void operator()(archive *a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;

std::string link_target(int dir, const std::string &name)
{
    char target[link_bytes];
    ssize_t n = readlinkat(dir, name.c_str(), target, sizeof target);
    return std::string(target, n > 0 ? size_t(n) : 0).substr(0, name_width);
}

constexpr std::string_view hard_link = "is a hard link to a file elsewhere";

// Why an entry is not read, from its own status, or an empty string when it is a regular file.
std::string refusal(int dir, const std::string &name, const struct stat &st, bool links_ok = false)
{
    if (S_ISLNK(st.st_mode))
        return "is a symbolic link (to \"" + link_target(dir, name) + "\"), not followed";
    if (!S_ISREG(st.st_mode))
        return "is no regular file";
    if (st.st_nlink > 1 && !links_ok)
        return std::string(hard_link) + " (" + std::to_string(st.st_nlink) + " names), not read";
    return {};
}

}  // namespace

File read_file_at(int dir, const std::string &name, const std::string &shown, size_t cap, bool links_ok)
{
    File f{shown, {}, {}};
    struct stat st;
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) < 0) {
        f.problem = std::string("cannot be opened: ") + std::strerror(errno);
        return f;
    }
    if (f.problem = refusal(dir, name, st, links_ok); !f.problem.empty())
        return f;
    FdCloser fd(openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat again;
    if (fd.fd < 0 || fstat(fd.fd, &again) < 0 || again.st_ino != st.st_ino || again.st_dev != st.st_dev || !S_ISREG(again.st_mode)) {
        f.problem = fd.fd < 0 ? std::string("cannot be opened: ") + std::strerror(errno) : "changed while it was read";
        return f;
    }
    if (size_t(again.st_size) > cap) {
        f.problem = "is too big (" + std::to_string(again.st_size) + " bytes, more than " + std::to_string(cap) + ")";
        return f;
    }
    f.bytes.resize(again.st_size);
    for (size_t got = 0; got < f.bytes.size();) {
        ssize_t n = read(fd.fd, f.bytes.data() + got, f.bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            f.problem = std::string("cannot be read: ") + (n < 0 ? std::strerror(errno) : "it shrank");
            f.bytes.clear();
            break;
        }
        got += n;
    }
    return f;
}

namespace {

// macOS leaves ._NAME beside each file it copies; they are no work of the student's.
bool ignored(const std::string &name)
{
    return name.rfind("._", 0) == 0 || name == ".DS_Store";
}

// The names at the top of a hand-in folder, up to `most`.
std::vector<std::string> top_names(int dir, size_t most)
{
    std::vector<std::string> names;
    int copy = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::unique_ptr<DIR, DirCloser> d(copy < 0 ? nullptr : fdopendir(copy));
    if (!d && copy >= 0)
        close(copy);
    while (d && names.size() < most)
        if (dirent *e = readdir(d.get()); !e)
            break;
        else if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0 && !ignored(e->d_name))
            names.push_back(e->d_name);
    std::sort(names.begin(), names.end());
    return names;
}

void read_recordings(int dir, HandIn &h, const Caps &caps, bool links_ok)
{
    struct stat st;
    if (fstatat(dir, "recordings", &st, AT_SYMLINK_NOFOLLOW) < 0)
        return;
    if (!S_ISDIR(st.st_mode)) {
        h.problems.push_back("recordings/ " + (S_ISLNK(st.st_mode) ? refusal(dir, "recordings", st) : std::string("is no folder")));
        return;
    }
    int rec = openat(dir, "recordings", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    std::unique_ptr<DIR, DirCloser> d(rec < 0 ? nullptr : fdopendir(rec));
    if (!d) {
        if (rec >= 0)
            close(rec);
        h.problems.push_back(std::string("recordings/ cannot be listed: ") + std::strerror(errno));
        return;
    }
    // Listed no further than the cap allows, and one more to tell that there was more.
    std::vector<std::string> names;
    size_t room = caps.members > h.files.size() ? caps.members - h.files.size() : 0;
    while (names.size() <= room)
        if (dirent *e = readdir(d.get()); !e)
            break;
        else if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0 && !ignored(e->d_name))
            names.push_back(e->d_name);
    std::sort(names.begin(), names.end());
    size_t total = 0;
    for (const std::string &n : names) {
        if (h.files.size() >= caps.members || total >= caps.handin) {
            h.problems.push_back("recordings/ holds more than a hand-in may; the rest is not read");
            break;
        }
        h.files.push_back(read_file_at(dirfd(d.get()), n, "recordings/" + n, std::min(caps.file, caps.handin - total), links_ok));
        total += h.files.back().bytes.size();
    }
}

}  // namespace

HandIn read_folder(int submissions, const std::string &entry, const Caps &caps)
{
    HandIn h;
    h.source = entry;
    struct stat st;
    if (fstatat(submissions, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) < 0) {
        h.problems.push_back(std::string("the hand-in cannot be opened: ") + std::strerror(errno));
        return h;
    }
    if (!S_ISDIR(st.st_mode)) {
        h.problems.push_back("the hand-in " + (S_ISLNK(st.st_mode) ? refusal(submissions, entry, st) : std::string("is no folder")));
        return h;
    }
    FdCloser dir(openat(submissions, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.fd < 0) {
        h.problems.push_back(std::string("the hand-in cannot be opened: ") + std::strerror(errno));
        return h;
    }
    h.readable = true;
    // A snapshot made with cp -al links every file of the hand-in; one link among plain files is refused.
    for (bool links_ok : {false, true}) {
        h.files.clear();
        h.problems.clear();
        File sheet = read_file_at(dir.fd, "answer-sheet.md", "answer-sheet.md", caps.sheet, links_ok);
        if (sheet.problem.find("No such file") == std::string::npos)
            h.files.push_back(std::move(sheet));
        for (const std::string &n : top_names(dir.fd, caps.members))  // the student's own command files, which a session may source
            if (n.ends_with(".gdb") && h.files.size() < caps.members / 2)
                h.files.push_back(read_file_at(dir.fd, n, n, caps.sheet, links_ok));
        read_recordings(dir.fd, h, caps, links_ok);
        bool snapshot = !h.files.empty() && std::all_of(h.files.begin(), h.files.end(), [](const File &f) {
            return f.problem.starts_with(hard_link);
        });
        if (!snapshot)
            break;
    }
    return h;
}

size_t handin_weight(int submissions, const Entry &e, const Caps &caps)
{
    struct stat st;
    if (fstatat(submissions, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) < 0)
        return 0;
    if (S_ISREG(st.st_mode))  // packed: a log unpacks to some times its gzip size, up to the cap
        return std::min<size_t>(caps.handin, size_t(st.st_size) * packed_weight);
    if (!S_ISDIR(st.st_mode))
        return 0;
    size_t total = 0;
    FdCloser dir(openat(submissions, e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    for (const char *sub : {".", "recordings"}) {
        FdCloser d(dir.fd < 0 ? -1 : openat(dir.fd, sub, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        for (const std::string &n : d.fd < 0 ? std::vector<std::string>() : top_names(d.fd, caps.members))
            if (fstatat(d.fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
                total += size_t(st.st_size) * (archive_name(n) ? packed_weight : 1);
    }
    return std::min(total, caps.handin);
}

HandIn read_folder_of(int submissions, const std::string &entry, const std::string &id, const Caps &caps)
{
    HandIn h = read_folder(submissions, entry, caps);
    if (!h.readable || !h.files.empty() || !h.problems.empty())
        return h;
    // An LMS keeps what a student uploaded in a folder of its own: a lone archive there is the hand-in.
    FdCloser dir(openat(submissions, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    std::vector<std::string> archives;
    for (const std::string &n : dir.fd < 0 ? std::vector<std::string>() : top_names(dir.fd, caps.members))
        if (archive_name(n))
            archives.push_back(n);
    if (archives.size() != 1)
        return h;
    HandIn inner = read_archive(dir.fd, archives[0], id, caps);
    inner.source = entry + "/" + inner.source;
    return inner;
}

namespace {

// The student a kit folder's name gives, `PREFIX<version>-<id>` with a version of dotted numbers,
// parsed whole, so that one id ending another's never takes its folder.
std::string kit_folder_id(std::string_view name, std::string_view prefix)
{
    if (!name.starts_with(prefix))
        return {};
    name.remove_prefix(prefix.size());
    size_t i = 0;
    for (bool digit_due = true; i < name.size(); ++i) {
        unsigned char c = name[i];
        if (c >= '0' && c <= '9')
            digit_due = false;
        else if (c == '.' && !digit_due)
            digit_due = true;
        else if (c == '-' && !digit_due && name[i - 1] != '.')
            break;
        else
            return {};
    }
    return i + 1 < name.size() ? std::string(name.substr(i + 1)) : std::string();
}

// The member's path inside the hand-in, without ./ and without a top folder named for the student.
std::string member_path(std::string path, const std::string &id)
{
    while (path.rfind("./", 0) == 0)
        path.erase(0, 2);
    size_t slash = path.find('/');
    std::string top = path.substr(0, slash);
    bool folded_top = lower(top) == lower(id);  // "Ada/" for ada
    bool kit_top = kit_folder_id(top, kit_folder_prefix) == id;
    if (slash != std::string::npos && (folded_top || kit_top))
        path.erase(0, slash + 1);
    else if (slash == std::string::npos && (folded_top || kit_top))
        path.clear();
    else if (slash != std::string::npos && top != "recordings") {
        // Any other one top folder ("handin/", "Ada Lovelace/") holding the hand-in's own files.
        std::string rest = path.substr(slash + 1);
        if (rest == "answer-sheet.md" || rest.rfind("recordings/", 0) == 0 || rest == "recordings")
            path = rest;
    }
    return path;
}

bool wanted(const std::string &path)
{
    if (path == "answer-sheet.md" || (path.ends_with(".gdb") && path.find('/') == std::string::npos))
        return true;
    std::string base = path.substr(std::min(path.size(), recordings_folder.size()));
    return path.starts_with(recordings_folder) && !base.empty() && base.find('/') == std::string::npos && !ignored(base);
}

// Reads (or skips) one member's data, every byte and hole counted against the hand-in's budget.
// Returns false when the budget ran out.
bool member_data(archive *a, la_int64_t declared, size_t &budget, std::string *into, size_t cap, std::string &problem)
{
    const void *block;
    size_t size;
    la_int64_t offset, at = 0;
    for (;;) {
        int r = archive_read_data_block(a, &block, &size, &offset);
        if (r == ARCHIVE_EOF) {  // holes at the end count as well
            size_t rest = size_t(std::max<la_int64_t>(declared - at, 0));
            if (rest > budget)
                return budget = 0, false;
            budget -= rest;
            return true;
        }
        if (r < ARCHIVE_WARN) {
            problem = "cannot be unpacked: " + std::string(archive_error_string(a) ? archive_error_string(a) : "?");
            return true;
        }
        size_t used = size_t(std::max<la_int64_t>(offset + la_int64_t(size) - at, 0));
        if (used > budget) {
            budget = 0;
            return false;
        }
        budget -= used;
        if (into && problem.empty()) {
            if (size_t(offset) + size > cap) {
                problem = "is too big (more than " + std::to_string(cap) + " bytes)";
                into->clear();
            } else {
                into->resize(std::max(into->size(), size_t(offset)), '\0');
                into->append(static_cast<const char *>(block), size);
            }
        }
        at = std::max(at, offset + la_int64_t(size));
    }
}

}  // namespace

HandIn read_archive(int submissions, const std::string &entry, const std::string &id, const Caps &caps)
{
    HandIn h;
    h.source = entry;
    // The packed bytes count too; a snapshot (cp -al) links the archive, which is read as the hand-in whole.
    File whole = read_file_at(submissions, entry, entry, caps.handin, true);
    if (!whole.problem.empty()) {
        h.problems.push_back("the archive " + h.source + " " + whole.problem);
        return h;
    }
    ArchivePtr a(archive_read_new());
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    archive_read_support_format_zip(a.get());
    if (archive_read_open_memory(a.get(), whole.bytes.data(), whole.bytes.size()) != ARCHIVE_OK) {
        h.problems.push_back("the archive " + h.source + " is no tar.gz: " + std::string(archive_error_string(a.get()) ?: "?"));
        return h;
    }
    size_t budget = caps.handin, members = 0;
    archive_entry *e;
    int r;
    while ((r = archive_read_next_header(a.get(), &e)) == ARCHIVE_OK) {
        if (++members > caps.members) {
            h.problems.push_back("the archive holds more than " + std::to_string(caps.members) + " members; the rest are not read");
            break;
        }
        const char *p = archive_entry_pathname(e);
        std::string path = member_path(p ? p : "", id), shown = std::string(p ? p : "").substr(0, member_width);
        bool outside = !path.empty() && (path[0] == '/' || path == ".." || path.rfind("../", 0) == 0 ||
                                         path.find("/../") != std::string::npos || path.ends_with("/.."));
        std::string problem;
        if (outside)
            h.problems.push_back("member \"" + shown + "\" would lie outside the hand-in; not read");
        else if (archive_entry_filetype(e) == AE_IFLNK || archive_entry_hardlink(e)) {
            const char *t = archive_entry_symlink(e) ? archive_entry_symlink(e) : archive_entry_hardlink(e);
            h.problems.push_back("member \"" + shown + "\" is a link (to \"" + std::string(t ? t : "").substr(0, name_width) + "\"); links are not followed");
        }
        bool keep = !outside && archive_entry_filetype(e) == AE_IFREG && !archive_entry_hardlink(e) && wanted(path);
        File f{path, {}, {}};
        size_t cap = std::min(path == "answer-sheet.md" ? caps.sheet : caps.file, budget);
        if (!member_data(a.get(), archive_entry_size(e), budget, keep ? &f.bytes : nullptr, cap, f.problem)) {
            h.problems.push_back("the archive " + h.source + " unpacks to more than " + std::to_string(caps.handin) +
                                 " bytes; the rest is not read");
            h.readable = members > 0;
            return h;
        }
        if (keep)
            h.files.push_back(std::move(f));
    }
    if (members == 0)
        h.problems.push_back("the archive " + h.source + " holds nothing, or is no tar.gz");
    else if (r != ARCHIVE_EOF && r != ARCHIVE_OK)
        h.problems.push_back("the archive is damaged: " + std::string(archive_error_string(a.get()) ?: "?"));
    h.readable = members > 0;
    return h;
}

Entry classify_entry(const std::string &name, const std::set<std::string> &ids, const std::string &kit_prefix)
{
    Entry e{name, {}, false, {}};
    auto on_roster = [&](const std::string &id) { return ids.count(id) > 0; };
    if (on_roster(name))
        e.id = name;
    else if (name.ends_with(".tar.gz") && on_roster(name.substr(0, name.size() - 7))) {
        e.id = name.substr(0, name.size() - 7);
        e.archive = true;
    }
    if (!e.id.empty())
        return e;
    for (const char *suffix : {".tgz", ".zip", ".tar"})
        if (name.ends_with(suffix) && on_roster(name.substr(0, name.size() - std::strlen(suffix)))) {
            e.id = name.substr(0, name.size() - std::strlen(suffix));
            e.archive = true;  // a plain .tar is read as well
            e.advice = "handed in as " + name + "; hand in " + e.id + ".tar.gz (tar -czf) or a folder " + e.id;
            return e;
        }
    std::string stem = name.ends_with(".tar.gz") ? name.substr(0, name.size() - 7) : name;
    if (std::string id = kit_folder_id(stem, kit_prefix); on_roster(id)) {
        e.id = id;
        e.archive = stem.size() != name.size();
        e.advice = "handed in as the kit's folder " + name + "; hand in a folder " + id + " holding answer-sheet.md and recordings/ only";
    }
    return e;
}

namespace {

std::string stem_of(std::string_view n)
{
    for (std::string_view suffix : {".tar.gz", ".tgz", ".zip", ".tar"})
        if (n.ends_with(suffix))
            return std::string(n.substr(0, n.size() - suffix.size()));
    return std::string(n);
}

bool all_digits(std::string_view s)
{
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

Entry lms_entry(const std::string &name, const std::set<std::string> &ids, const std::map<std::string, std::string> &names)
{
    Entry e{name, {}, archive_name(name), {}};
    std::map<std::string, std::vector<std::string>> folded;  // an id in lower case, and the ids it stands for
    for (const std::string &id : ids)
        folded[lower(id)].push_back(id);
    // The keys a name offers: itself; for Moodle's "Full Name_12345_assignsubmission_file_[FILE]" the
    // full name, the number and the file; for Canvas's "login[late]_12345_67890_FILE" the login,
    // the number and the file.
    std::vector<std::string> keys = {name, stem_of(name)};
    std::set<std::string> numbers;  // the LMS's own number for the student: an id only through the names file
    std::vector<std::string> parts;
    for (size_t at = 0, us; at <= name.size(); at = us + 1) {
        us = name.find('_', at);
        if (us == std::string::npos)
            us = name.size();
        parts.push_back(name.substr(at, us - at));
    }
    constexpr std::string_view moodle_mark = "_assignsubmission_";
    size_t moodle = name.find(moodle_mark);
    if (moodle != std::string::npos) {
        std::string before = name.substr(0, moodle);
        size_t us = before.rfind('_');
        if (us != std::string::npos && all_digits(before.substr(us + 1))) {
            keys.push_back(before.substr(0, us));
            keys.push_back(before.substr(us + 1));
            numbers.insert(keys.back());
        }
        size_t file = name.find('_', moodle + moodle_mark.size());
        if (file != std::string::npos && file + 1 < name.size())
            keys.push_back(stem_of(name.substr(file + 1)));
    } else if (parts.size() >= 4 && all_digits(parts[1]) && all_digits(parts[2])) {
        std::string login = parts[0].ends_with("late") && !ids.count(parts[0]) ? parts[0].substr(0, parts[0].size() - 4) : parts[0];
        keys.push_back(login);
        keys.push_back(parts[1]);
        numbers.insert(keys.back());
        keys.push_back(stem_of(name.substr(parts[0].size() + parts[1].size() + parts[2].size() + 3)));
    }
    for (const std::string &k : keys) {
        if (auto m = names.find(k); m != names.end() && ids.count(m->second)) {
            e.id = m->second;
            return e;
        }
        if (auto f = folded.find(lower(stem_of(k))); f != folded.end() && f->second.size() == 1 && !numbers.count(k)) {
            e.id = f->second[0];
            return e;
        }
    }
    return e;
}

std::optional<std::map<std::string, std::string>> parse_names(std::string_view text, std::string &error)
{
    std::map<std::string, std::string> names;
    std::vector<std::string> lines = split_lines(text);
    for (size_t n = 0; n < lines.size(); ++n) {
        std::string l = trimmed(lines[n]);
        if (l.empty() || l[0] == '#')
            continue;
        size_t comma = l.rfind(',');
        std::string key = comma == std::string::npos ? "" : trimmed(l.substr(0, comma)), id = comma == std::string::npos ? "" : trimmed(l.substr(comma + 1));
        if (key.empty() || id.empty() || utf8_error(l)) {
            error = "line " + std::to_string(n + 1) + " of the names file is no \"NAME IN THE LMS,ID\": " + escaped(l, name_width);
            return std::nullopt;
        }
        names[key] = id;
    }
    return names;
}

}  // namespace kg
