// kit-grade SUBMISSIONS_DIR OUT_DIR: grades a term's hand-ins against the answer key and the
// facts of the build it sits in, and looks in each student's recorded sessions for the work
// behind the answers. Reads only the build's files and the hand-ins; runs nothing.
#include "grade.hpp"
#include "tlog.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

using namespace kg;

namespace {

int fail(const std::string &message)
{
    std::fprintf(stderr, "kit-grade: %s\n", escaped(message).c_str());
    return 2;
}

std::vector<std::string> entries_of(int dir)
{
    std::vector<std::string> names;
    int copy = dup(dir);
    std::unique_ptr<DIR, int (*)(DIR *)> d(copy < 0 ? nullptr : fdopendir(copy), closedir);
    if (!d && copy >= 0)
        close(copy);
    while (d && names.size() < 100000)
        if (dirent *e = readdir(d.get())) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        } else
            break;
    std::sort(names.begin(), names.end());
    return names;
}

struct Sorted {
    std::map<std::string, std::vector<Entry>> by_id;
    std::vector<std::string> strangers;
};

Sorted sort_entries(const Term &term, const std::vector<std::string> &names)
{
    std::set<std::string> ids;
    for (const KeyRow &k : term.key)
        ids.insert(k.id);
    Sorted s;
    for (const std::string &n : names) {
        Entry e = classify_entry(n, ids, "lintaver-kit-student-");
        if (e.id.empty())
            s.strangers.push_back(n);
        else
            s.by_id[e.id].push_back(e);
    }
    return s;
}

// One student's entries: a folder wins over an archive; a misnamed one is read, with advice.
Result grade_entries(const Term &term, const KeyRow &key, int submissions, std::vector<Entry> entries,
                     std::vector<Print> &prints, const ServerRecordings &server)
{
    std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        return std::make_pair(!a.advice.empty(), a.archive) < std::make_pair(!b.advice.empty(), b.archive);
    });
    const Entry &e = entries.front();
    HandIn h = e.archive ? read_archive(submissions, e.name, key.id) : read_folder(submissions, e.name);
    size_t on_server = add_server_files(server, key.id, h);
    Result r = grade_student(term, key, h, prints);
    r.evidence = evidence_of(h, on_server);
    if (auto n = server.notes.find(key.id); n != server.notes.end())
        r.notes.insert(r.notes.end(), n->second.begin(), n->second.end());
    if (!e.advice.empty())
        flag(r, "misnamed", {e.name, e.advice});
    for (size_t i = 1; i < entries.size(); ++i)
        r.notes.push_back("also handed in: " + entries[i].name + "; " + e.name + " is read");
    // An empty folder reads as no hand-in at all.
    if (!e.archive && h.readable && h.files.empty() && h.problems.empty())
        return not_handed_in(key);
    return r;
}

std::vector<Result> grade_class(const Term &term, int submissions, const Sorted &sorted, const ServerRecordings &server)
{
    std::vector<Result> results;
    std::vector<std::vector<Print>> prints(term.key.size());
    for (size_t i = 0; i < term.key.size(); ++i) {
        auto it = sorted.by_id.find(term.key[i].id);
        results.push_back(it == sorted.by_id.end() ? not_handed_in(term.key[i])
                                                    : grade_entries(term, term.key[i], submissions, it->second, prints[i], server));
    }
    for (CopyFlag &c : find_copies(prints, term.key))
        flag(results[c.student], c.word, {c.where, c.text});
    return results;
}

bool write_all(int out, const std::vector<Result> &results, const std::vector<std::string> &strangers, std::string &error)
{
    std::set<std::string> written;
    bool ok = true;
    for (const Result &r : results) {
        ok = ok && write_out(out, r.key->id + ".txt", report_of(r), error);
        written.insert(r.key->id + ".txt");
    }
    ok = ok && write_out(out, "grades.csv", csv_of(results), error);
    written.insert("grades.csv");
    std::string text;
    for (const std::string &n : strangers)
        text += escaped(n) + "\n";
    if (!strangers.empty()) {
        ok = ok && write_out(out, "_not-on-roster.txt", text, error);
        written.insert("_not-on-roster.txt");
    }
    if (ok)
        if (std::string note = remove_stale(out, written); !note.empty())
            std::fprintf(stderr, "kit-grade: %s\n", note.c_str());
    return ok;
}

}  // namespace

int main(int argc, char **argv)
{
    // --server FILE, again for each: the course server's recordings (tlog's file, or a journal export).
    std::vector<std::string> server_paths;
    for (; argc >= 5 && std::strcmp(argv[1], "--server") == 0; argc -= 2, argv += 2)
        server_paths.push_back(argv[2]);
    if (argc != 3)
        return fail("usage: kit-grade [--server FILE]... SUBMISSIONS_DIR OUT_DIR");
    umask(077);
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return fail("cannot find its own build directory: " + ec.message());
    std::string error;
    std::optional<Term> term = load_term(self.parent_path().string(), error);
    if (!term)
        return fail(error);
    ServerRecordings server = read_server_sources(server_paths, server_proof());
    if (!server.problems.empty())
        return fail("server recordings: " + server.problems.front());
    for (const std::string &w : server.warnings)
        std::fprintf(stderr, "kit-grade: server recordings: %s\n", w.c_str());
    int submissions = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (submissions < 0)
        return fail(std::string("cannot open the submissions folder: ") + std::strerror(errno));
    struct stat in_st, out_st;
    if (fstat(submissions, &in_st) < 0)
        return fail(std::string("cannot read the submissions folder's status: ") + std::strerror(errno));
    if (stat(argv[2], &out_st) == 0 && in_st.st_dev == out_st.st_dev && in_st.st_ino == out_st.st_ino)
        return fail("the output folder is the submissions folder; give one of its own");
    int out = open_out(argv[2], error);
    if (out < 0)
        return fail(error);
    Sorted sorted = sort_entries(*term, entries_of(submissions));
    std::vector<Result> results = grade_class(*term, submissions, sorted, server);
    if (!write_all(out, results, sorted.strangers, error))
        return fail(error);
    for (const std::string &n : sorted.strangers)
        std::fprintf(stderr, "kit-grade: \"%s\" is no student on the roster; not graded (see _not-on-roster.txt)\n",
                     escaped(n, 120).c_str());
    std::printf("kit-grade: %s; see %s/grades.csv\n", summary_of(results).substr(2).c_str(), escaped(argv[2]).c_str());
    return 0;
}
