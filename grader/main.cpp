// kit-grade SUBMISSIONS_DIR OUT_DIR: grades a term's hand-ins against the answer key and the
// facts of the build it sits in, and looks in each student's recorded sessions for the work
// behind the answers. Reads only the build's files and the hand-ins; runs nothing.
#include "grade.hpp"
#include "tlog.hpp"
#include "kit_texts.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

using namespace kg;

namespace {

constexpr const char *summary_name = "_summary.txt";
constexpr const char *usage = "usage: kit-grade [--names FILE] [--server FILE]... SUBMISSIONS_DIR OUT_DIR";

// The class's bounds: what one run reads, and how many students are graded at once.
constexpr size_t most_entries = 100000;    // a class is never that big: SUBMISSIONS is then some other folder
constexpr size_t in_flight_bytes = 24 << 20;  // the hand-ins read side by side weigh no more together
constexpr size_t trim_above = 1 << 20;     // a hand-in this heavy gives its worker's freed heap back
constexpr size_t most_workers = 64;        // past this many cores the class waits on the disk, not on them
constexpr size_t names_file_cap = 1 << 20;  // an LMS's names file: a line a student
constexpr size_t name_width = 120;         // a stranger's entry, as stderr shows it

int fail(const std::string &message)
{
    std::fprintf(stderr, "kit-grade: %s\n", escaped(message).c_str());
    return 2;
}

// The entries of SUBMISSIONS but OUT, where OUT lies inside it; more than most_entries is an error.
std::optional<std::vector<std::string>> entries_of(int dir, int out)
{
    std::vector<std::string> names;
    struct stat out_st;
    bool inside = fstat(out, &out_st) == 0;
    int copy = dup(dir);
    std::unique_ptr<DIR, int (*)(DIR *)> d(copy < 0 ? nullptr : fdopendir(copy), closedir);
    if (!d && copy >= 0)
        close(copy);
    while (d)
        if (dirent *e = readdir(d.get())) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
                continue;
            struct stat st;
            if (inside && fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == out_st.st_dev && st.st_ino == out_st.st_ino)
                continue;
            if (names.size() == most_entries)
                return std::nullopt;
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

Sorted sort_entries(const Term &term, const std::vector<std::string> &names, const std::map<std::string, std::string> &lms)
{
    std::set<std::string> ids;
    for (const KeyRow &k : term.key)
        ids.insert(k.id);
    Sorted s;
    for (const std::string &n : names) {
        Entry e = classify_entry(n, ids, std::string(kit_folder_prefix));
        if (e.id.empty())
            e = lms_entry(n, ids, lms);
        if (e.id.empty())
            s.strangers.push_back(n);
        else
            s.by_id[e.id].push_back(e);
    }
    return s;
}

// Each student by a worker of their own, as many side by side as there are cores, as long as the
// hand-ins being read weigh no more than in_flight_bytes together (one is always read, however
// big): what a student costs is some times the bytes of their recordings. A line on a terminal
// says how far the class is.

std::vector<Result> grade_class(const Term &term, int submissions, const Sorted &sorted, const ServerRecordings &server)
{
    size_t n = term.key.size();
    std::vector<Result> results(n);
    std::vector<std::vector<Print>> prints(n);
    std::atomic<size_t> next{0}, done{0};
    bool progress = isatty(STDERR_FILENO);
    std::mutex shown, weighing;
    std::condition_variable lighter;
    size_t in_flight = 0;
    auto work = [&] {
        for (size_t i; (i = next++) < n;) {
            auto it = sorted.by_id.find(term.key[i].id);
            if (it == sorted.by_id.end()) {  // nothing handed in; the server may still have recorded the student
                Graded g = grade_entries(term, term.key[i], submissions, {}, server);
                results[i] = std::move(g.result);
                prints[i] = std::move(g.prints);
            } else {
                size_t weight = 0;
                for (const Entry &e : it->second)
                    weight = std::max(weight, handin_weight(submissions, e));
                {
                    std::unique_lock<std::mutex> lock(weighing);
                    lighter.wait(lock, [&] { return in_flight == 0 || in_flight + weight <= in_flight_bytes; });
                    in_flight += weight;
                }
                Graded g = grade_entries(term, term.key[i], submissions, it->second, server);
                results[i] = std::move(g.result);
                prints[i] = std::move(g.prints);
                if (weight > trim_above)  // each worker's heap keeps what it freed: give a big hand-in's back
                    malloc_trim(0);
                {
                    std::lock_guard<std::mutex> lock(weighing);
                    in_flight -= weight;
                }
                lighter.notify_all();
            }
            size_t d = ++done;
            if (progress) {
                std::lock_guard<std::mutex> lock(shown);
                std::fprintf(stderr, "\rkit-grade: %zu of %zu students graded", d, n);
            }
        }
    };
    size_t workers = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, most_workers);
    std::vector<std::thread> pool;
    for (size_t w = 1; w < std::min(workers, n); ++w)
        pool.emplace_back(work);
    work();
    for (std::thread &t : pool)
        t.join();
    if (progress && n > 0)
        std::fprintf(stderr, "\n");
    for (CopyFlag &c : find_copies(prints, term.key))
        flag(results[c.student], c.word, {c.where, c.text});
    return results;
}

bool write_all(int out, const std::vector<Result> &results, const std::vector<std::string> &strangers, std::string &error)
{
    std::set<std::string> names = {"grades.csv", "_not-on-roster.txt", summary_name};
    for (const Result &r : results)
        if (!names.insert(r.key->id + ".txt").second) {
            error = "the roster's id " + r.key->id + " would write " + r.key->id + ".txt, a table of the grader's own; rename the student";
            return false;
        }
    if (std::string theirs = foreign_file(out, names); !theirs.empty()) {
        error = "the output folder holds " + theirs + ", which kit-grade did not write; nothing is written (give a folder of its own)";
        return false;
    }
    std::set<std::string> written;
    bool ok = true;
    for (const Result &r : results) {
        ok = ok && write_out(out, r.key->id + ".txt", report_of(r), error);
        written.insert(r.key->id + ".txt");
    }
    ok = ok && write_out(out, "grades.csv", csv_of(results), error);
    written.insert("grades.csv");
    ok = ok && write_out(out, summary_name, summary_of(results) + "\n", error);
    written.insert(summary_name);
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
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("%s\n\nGrades the hand-ins in SUBMISSIONS_DIR (a folder ID or an archive ID.tar.gz for each student on\n"
                    "the roster) against the answer key and the facts of the build kit-grade lies in, and writes to\n"
                    "OUT_DIR a report ID.txt per student, grades.csv, _summary.txt and _not-on-roster.txt (the\n"
                    "entries that name no student). It never replaces a file there that it did not write.\n"
                    "An LMS's bulk download is matched by the ids in any case and by the names Moodle and Canvas\n"
                    "give; --names FILE maps any other (a line \"NAME IN THE LMS,ID\" each).\n"
                    "--server FILE, again for each, adds the course server's recordings (tlog's file writer's\n"
                    "file, or a journalctl -o json export), accepted as made there only where their source proves it.\n"
                    "See docs/instructor/grading.md.\n",
                    usage);
        return 0;
    }
    std::map<std::string, std::string> lms;  // an LMS's names for the roster's ids
    std::vector<std::string> server_paths;   // the course server's recordings (tlog's file, or a journal export)
    for (bool named = false; argc >= 5; argc -= 2, argv += 2) {
        if (std::strcmp(argv[1], "--server") == 0) {
            server_paths.push_back(argv[2]);
        } else if (std::strcmp(argv[1], "--names") == 0 && !named) {
            File f = read_file_at(AT_FDCWD, argv[2], argv[2], names_file_cap);
            if (!f.problem.empty())
                return fail(std::string("the names file ") + argv[2] + " " + f.problem);
            std::string error;
            auto names = parse_names(f.bytes, error);
            if (!names)
                return fail(error);
            lms = std::move(*names);
            named = true;
        } else {
            break;
        }
    }
    if (argc != 3)
        return fail(usage);
    umask(077);
    mallopt(M_ARENA_MAX, 2);  // the workers share heaps, so that what one frees another reuses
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
        std::fprintf(stderr, "kit-grade: server recordings: %s\n", escaped(w).c_str());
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
    std::optional<std::vector<std::string>> names = entries_of(submissions, out);
    if (!names)
        return fail("the submissions folder holds over " + std::to_string(most_entries) +
                    " entries, more than any class hands in; give the folder of one class's hand-ins");
    Sorted sorted = sort_entries(*term, *names, lms);
    std::vector<Result> results = grade_class(*term, submissions, sorted, server);
    if (!write_all(out, results, sorted.strangers, error))
        return fail(error);
    for (const std::string &n : sorted.strangers)
        std::fprintf(stderr, "kit-grade: \"%s\" is no student on the roster; not graded (see _not-on-roster.txt)\n",
                     escaped(n, name_width).c_str());
    std::printf("kit-grade: %s; see %s/grades.csv\n", summary_of(results).c_str(), escaped(argv[2]).c_str());
    return 0;
}
