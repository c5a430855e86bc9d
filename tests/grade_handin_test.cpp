// Hand-ins as students pack them and as LMSes deliver them, and the output folder as instructors
// keep it: each made with the real tools (tar, mkdir), then read by the grader's stages, or by
// kit-grade itself where the whole run matters.
#include "grade.hpp"
#include "tlog.hpp"
#include "support.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <ostream>

namespace fs = std::filesystem;
using namespace kg;

namespace {

// Parent folders are made first because an ofstream creates the file but not the folders above it.
// A file that exists is overwritten, and binary mode keeps carriage returns and UTF-8 bytes as
// given.
void write_file(const fs::path &p, const std::string &bytes)
{
    fs::create_directories(p.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // tar, cp or the grader opens the file.
    std::ofstream(p, std::ios::binary) << bytes;
}

// tar run in `dir`, as a student packs a hand-in.
void tar(const fs::path &dir, const std::vector<std::string> &args)
{
    // The -C comes before the member names, so these are looked up in dir and stored relative to
    // it: an archive holds ada/answer-sheet.md, not the path of the temporary folder.
    std::vector<std::string> argv = {"tar", "-C", dir.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    Outcome o = run(argv);
    // An ASSERT needs a function that returns void and leaves only that function: when tar fails,
    // the failure is recorded and the caller goes on.
    ASSERT_EQ(o.status, 0) << o.err;
}

// Builds a class of two. Callers grade against key[0], ada, whose right answers are 6 for C7.1, 3
// for C7.2 and the fifteen numbers from 0 to 7 for C7.3; bob is there so that the roster holds a
// second id.
Term a_term()
{
    Term t;
    t.key = {KeyRow{"ada", 6, 3, {0, 13, 4, 5, 9, 6, 3, 1, 2, 8, 10, 12, 14, 11, 7}, "aaa"}, KeyRow{"bob", 1, 13, {0, 13}, "bbb"}};
    std::string error;
    t.facts = parse_facts("count-offset: 8\nnext-offset: 256\nnode-size: 264\nnodes-at: 0x40c0\ncanary-from-arr: 24\n"
                          "smallest-firing-length: 7\n",
                          error)
                  .value();
    return t;
}

// One way of packing and what the grader must make of it. make may build what it likes in work,
// but only what it puts in submissions is graded. The expected flags are one string, compared
// whole, so an extra or missing flag fails the case.
struct PackCase {
    const char *name;
    std::function<void(const fs::path &work, const fs::path &submissions)> make;
    const char *source, *given, *flags;  // the entry read, C7.1 as read, the flags
};

// The cases hand in sheets without session recordings, so no-evidence is expected throughout; the
// hints.log that two of them carry does not change that.
const PackCase pack_cases[] = {
    {"AFolder", [](auto &, auto &s) { write_file(s / "ada" / "answer-sheet.md", "C7.1: 6\n"); }, "ada", "6", "no-evidence"},
    {"AnEmptyFolderBesideAGoodArchive",
     [](auto &w, auto &s) {
         // Both ada and ada.tar.gz end up in submissions, so one student has two entries. The
         // empty folder must not hide the archive that holds the sheet.
         write_file(w / "ada" / "answer-sheet.md", "C7.1: 6\n");
         tar(w, {"-czf", (s / "ada.tar.gz").string(), "ada"});
         fs::create_directories(s / "ada");
     },
     "ada.tar.gz", "6", "no-evidence"},
    {"APlainTar",
     [](auto &w, auto &s) {
         write_file(w / "ada" / "answer-sheet.md", "C7.1: 6\n");
         // Without z the tar is not compressed. It must still be read, with the misnamed flag as
         // the only difference from the compressed cases.
         tar(w, {"-cf", (s / "ada.tar").string(), "ada"});
     },
     "ada.tar", "6", "misnamed no-evidence"},
    {"ATopFolderWithACapital",
     [](auto &w, auto &s) {
         write_file(w / "Ada" / "answer-sheet.md", "C7.1: 6\n");
         tar(w, {"-czf", (s / "ada.tar.gz").string(), "Ada"});
     },
     "ada.tar.gz", "6", "no-evidence"},
    {"ATopFolderNamedHandin",
     [](auto &w, auto &s) {
         write_file(w / "handin" / "answer-sheet.md", "C7.1: 6\n");
         write_file(w / "handin" / "recordings" / "hints.log", "2026-01-01T10:00:00Z C7.1 1\n");
         tar(w, {"-czf", (s / "ada.tar.gz").string(), "handin/"});
     },
     "ada.tar.gz", "6", "no-evidence"},
    {"ASnapshotMadeWithCpAl",
     [](auto &w, auto &s) {
         write_file(w / "ada" / "answer-sheet.md", "C7.1: 6\n");
         write_file(w / "ada" / "recordings" / "hints.log", "2026-01-01T10:00:00Z C7.1 1\n");
         // With -al, cp makes new folders but hard-links the files, so the sheet and the log each
         // have a link count of two when the grader opens them. Hard links need one file system,
         // which holds here because work and submissions share a temporary folder.
         Outcome o = run({"cp", "-al", (w / "ada").string(), (s / "ada").string()});
         ASSERT_EQ(o.status, 0) << o.err;
     },
     "ada", "6", "no-evidence"},
    {"AnArchiveInASnapshot",
     [](auto &w, auto &s) {
         write_file(w / "ada" / "answer-sheet.md", "C7.1: 6\n");
         tar(w, {"-czf", (w / "ada.tar.gz").string(), "ada"});
         // Here the archive itself is the hard link, where the case above has linked files inside
         // a folder.
         Outcome o = run({"cp", "-al", (w / "ada.tar.gz").string(), (s / "ada.tar.gz").string()});
         ASSERT_EQ(o.status, 0) << o.err;
     },
     "ada.tar.gz", "6", "no-evidence"},
    {"TwoSheetsInOneArchive",
     [](auto &w, auto &s) {
         // The two sheets give different values so that the result shows which was read: 6 from
         // the top one, 9 from the one in old. The twice flag reports that there was a choice.
         write_file(w / "answer-sheet.md", "C7.1: 6\n");
         write_file(w / "old" / "answer-sheet.md", "C7.1: 9\n");
         tar(w, {"-czf", (s / "ada.tar.gz").string(), "answer-sheet.md", "old/answer-sheet.md"});
     },
     "ada.tar.gz", "6", "no-evidence twice"},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PackCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const PackCase &c, std::ostream *os)
{
    *os << c.name;
}

class Packed : public testing::TestWithParam<PackCase> {};
TEST_P(Packed, EveryWayOfPackingIsRead)
{
    TempDir d("kit-pack-");
    fs::path work = d.path() / "work", subs = d.path() / "subs";
    fs::create_directories(work);
    fs::create_directories(subs);
    GetParam().make(work, subs);
    Term term = a_term();
    std::vector<Entry> entries;
    for (const auto &e : fs::directory_iterator(subs)) {
        // A folder is listed in no fixed order, so cases with two entries must give the same
        // result whichever comes first.
        Entry en = classify_entry(e.path().filename().string(), {"ada", "bob"}, "lintaver-kit-student-");
        ASSERT_EQ(en.id, "ada") << e.path();
        entries.push_back(en);
    }
    // Entries are bare names, so the grader gets the submissions folder as a descriptor. It must
    // stay open until grade_entries returns; the Result is used after the close.
    int dir = open(subs.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    Result r = grade_entries(term, term.key[0], dir, entries, ServerRecordings{}).result;
    close(dir);
    std::string flags;
    // Joins the flag words with single blanks in the order the result holds them, for example
    // "misnamed no-evidence"; the quotes that go with each flag are not compared.
    for (const auto &[word, quotes] : r.flags)
        flags += (flags.empty() ? "" : " ") + word;
    EXPECT_EQ(r.source, GetParam().source) << report_of(r);
    EXPECT_EQ(r.sheet.given[5], GetParam().given) << report_of(r);
    EXPECT_EQ(flags, GetParam().flags) << report_of(r);
}
// The case name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(Cases, Packed, testing::ValuesIn(pack_cases), [](auto &i) { return std::string(i.param.name); });

// A report's notes are escaped once, where they are written: a name's backslash shows as one escape.
TEST(HandIns, ANoteNamesAnEntryEscapedOnce)
{
    TempDir d("kit-notes-");
    fs::path subs = d.path() / "subs";
    write_file(subs / "ada" / "answer-sheet.md", "C7.1: 6\n");
    // The C++ literal stands for the name ada\x with one backslash. The report must show two,
    // written as four in the expected literal; escaping twice would show four.
    fs::create_directories(subs / "ada\\x");
    int dir = open(subs.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    Term term = a_term();
    // The entries are written by hand to fix their order: the empty folder comes first, and the
    // one with the sheet must still be chosen.
    Result r = grade_entries(term, term.key[0], dir, {{"ada\\x", "ada"}, {"ada", "ada"}}, ServerRecordings{}).result;
    close(dir);
    std::string report = report_of(r);
    EXPECT_NE(report.find("  also handed in: ada\\\\x (an empty folder); ada is read\n"), std::string::npos) << report;
}

// ---- the output folder ---------------------------------------------------------------------------

TEST(Out, AFileOfTheUsersIsNeverReplaced)
{
    TempDir d("kit-out-");
    // A null manifest means that none is written. The notes.txt case expects no conflict because
    // that name is not among those passed to foreign_file. In the bob.txt case the manifest covers
    // grades.csv only, so bob.txt is the foreign one.
    const struct {
        const char *name;
        std::vector<std::string> present;
        const char *manifest;
        const char *foreign;
    } cases[] = {
        {"AFreshFolder", {}, nullptr, ""},
        {"TheUsersGradesCsv", {"grades.csv"}, nullptr, "grades.csv"},
        {"TheUsersNotes", {"notes.txt"}, nullptr, ""},
        {"AnEarlierRunsFiles", {"grades.csv", "ada.txt"}, "grades.csv\nada.txt\n", ""},
        {"AReportAnEarlierRunDidNotWrite", {"grades.csv", "bob.txt"}, "grades.csv\n", "bob.txt"},
        {"TheBuildFolderOfAStudentNamedKitFacts", {"kit-facts.txt", "answer-key.csv"}, nullptr, "kit-facts.txt"},
    };
    for (const auto &c : cases) {
        fs::path o = d.path() / c.name;
        fs::create_directories(o);
        for (const std::string &n : c.present)
            write_file(o / n, "the user's\n");
        if (c.manifest)
            write_file(o / manifest_name, c.manifest);
        int dir = open(o.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(dir, 0);
        EXPECT_EQ(foreign_file(dir, {"grades.csv", "ada.txt", "bob.txt", "kit-facts.txt", "_not-on-roster.txt"}), c.foreign) << c.name;
        close(dir);
    }
}

// kit-grade refuses before it writes anything, and names the file.
TEST(Out, KitGradeRefusesAFolderHoldingTheUsersGrades)
{
    const std::string kit_grade = KIT_GRADING_TERM "/kit-grade";
    TempDir d("kit-out-");
    fs::path subs = d.path() / "subs", out = d.path() / "out";
    fs::create_directories(subs);
    fs::create_directories(out);
    // Sets the mode to 0700 whatever the umask, so that the refusal below comes from grades.csv
    // and not from the folder's permissions.
    fs::permissions(out, fs::perms::owner_all);
    write_file(out / "grades.csv", "the user's own\n");
    Outcome o = run({kit_grade, subs.string(), out.string()});
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_NE(o.err.find("grades.csv, which kit-grade did not write"), std::string::npos) << o.err;
    EXPECT_EQ(read_file((out / "grades.csv").string()), "the user's own\n");
    EXPECT_FALSE(fs::exists(out / manifest_name));
    // OUT inside SUBMISSIONS is no stranger there.
    fs::remove(out / "grades.csv");
    // The output folder is now itself an entry of the submissions folder, and the only one. If it
    // were taken for a hand-in by someone unknown, _not-on-roster.txt would be written.
    fs::path inner = subs / "graded";
    fs::create_directories(inner);
    fs::permissions(inner, fs::perms::owner_all);
    o = run({kit_grade, subs.string(), inner.string()});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_FALSE(fs::exists(inner / "_not-on-roster.txt")) << o.err;
}

// ---- LMS downloads --------------------------------------------------------------------------------

TEST(Lms, BulkDownloadsAreMatchedToRosterIds)
{
    // The ids are chosen to collide: Bo and bo differ only in case, and 48213 looks like the
    // number an LMS puts into its names.
    const std::set<std::string> ids = {"ada", "jsmith2", "mgarcia", "Bo", "bo", "48213"};
    // A key may be a display name or an LMS number: 48999 leads to ada although "Ada Lovelace" is
    // not listed here.
    const std::map<std::string, std::string> names = {{"Maria Garcia", "mgarcia"}, {"48999", "ada"}};
    const struct {
        const char *entry, *id;
        bool archive;
    } cases[] = {
        {"ADA", "ada", false},
        {"JSmith2.tar.gz", "jsmith2", true},
        {"Maria Garcia_48213_assignsubmission_file_", "mgarcia", false},
        {"Maria Garcia_48213_assignsubmission_file_handin.tar.gz", "mgarcia", true},
        {"Ada Lovelace_48999_assignsubmission_file_", "ada", false},
        {"Jane Smith_48100_assignsubmission_file_JSmith2.tar.gz", "jsmith2", true},
        {"jsmith2_48213_1234567_handin.tar.gz", "jsmith2", true},
        {"jsmith2late_48213_1234567_handin.tar.gz", "jsmith2", true},
        {"Someone Else_48000_assignsubmission_file_", "", false},
        {"Someone Else_48213_assignsubmission_file_", "", false},  // the LMS's number is no roster id
        {"Jane Smith_48213_assignsubmission_file_JSmith2.tar.gz", "jsmith2", true},
        {"Bob_48213_1234567_ada.tar.gz", "ada", true},
        {"BO", "", false},  // two ids fold to it: no guess
        {"notes.txt", "", false},
    };
    for (const auto &c : cases) {
        Entry e = lms_entry(c.entry, ids, names);
        EXPECT_EQ(e.id, c.id) << c.entry;
        // An empty id means no match, and then the archive field is left unchecked.
        if (*c.id)
            EXPECT_EQ(e.archive, c.archive) << c.entry;
    }
    std::string error;
    EXPECT_TRUE(parse_names("# LMS name,id\nMaria Garcia, mgarcia\n\n48213,ada\n", error)) << error;
    EXPECT_FALSE(parse_names("Maria Garcia,mgarcia\nno comma here\n", error));
    EXPECT_NE(error.find("line 2"), std::string::npos) << error;
}

// Moodle keeps each upload in a folder of the student's: the archive there is the hand-in.
TEST(Lms, AnArchiveInAStudentsFolderIsTheHandIn)
{
    TempDir d("kit-lms-");
    fs::path work = d.path() / "work", subs = d.path() / "subs";
    write_file(work / "ada" / "answer-sheet.md", "C7.1: 6\n");
    fs::path folder = subs / "Ada Lovelace_48999_assignsubmission_file_";
    fs::create_directories(folder);
    tar(work, {"-czf", (folder / "ada.tar.gz").string(), "ada"});
    Term term = a_term();
    // Only the display name can match here, since the number 48999 is in neither the ids nor the
    // names.
    Entry e = lms_entry(folder.filename().string(), {"ada", "bob"}, {{"Ada Lovelace", "ada"}});
    ASSERT_EQ(e.id, "ada");
    int dir = open(subs.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    Result r = grade_entries(term, term.key[0], dir, {e}, ServerRecordings{}).result;
    close(dir);
    EXPECT_EQ(r.source, folder.filename().string() + "/ada.tar.gz") << report_of(r);
    EXPECT_EQ(r.sheet.given[5], "6") << report_of(r);
}

// A command file of the student's own beside the sheet is part of the hand-in.
TEST(Lms, TheStudentsOwnCommandFileIsHandedIn)
{
    TempDir d("kit-lms-");
    write_file(d.path() / "ada" / "answer-sheet.md", "C7.1: 6\n");
    write_file(d.path() / "ada" / "walk.gdb", "x/a $p + 256\n");
    int dir = open(d.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    HandIn h = read_folder(dir, "ada");
    close(dir);
    bool found = false;
    // File names are relative to the student's folder, so walk.gdb is expected without ada/ in
    // front, and its bytes must be unchanged.
    for (const File &f : h.files)
        found = found || (f.name == "walk.gdb" && f.bytes == "x/a $p + 256\n");
    EXPECT_TRUE(found);
}

// ---- sheets as students write them ------------------------------------------------------------------

TEST(Sheets, EveryWayOfWritingAValueIsRead)
{
    // An empty c73 means that the sheet gives no C7.3. The literal with the no-break space is
    // split before the 6 because a hex escape takes in every hex digit that follows it.
    const struct {
        const char *name;
        std::string text;
        const char *c71, *c73;
    } cases[] = {
        {"Plain", "C7.1: 6\nC7.3: 0 13 4\n", "6", "0 13 4"},
        {"NoBreakSpaceAfterTheColon", "C7.1:\xc2\xa0" "6\n", "6", ""},
        {"AnUnclosedComment", "<!-- my notes\nC7.1: 6\n", "6", ""},
        {"AHeading", "## C7.1: 6\n", "6", ""},
        {"ATableRow", "| C7.1 | 6 |\n| C7.3 | 0 13 4 |\n", "6", "0 13 4"},
        {"ATableRowWithTheColon", "| C7.1: 6 | from x/a |\n", "6", ""},
        {"LowerCase", "c7.1: 6\n", "6", ""},
        {"CarriageReturnsOnly", "Name: Ada\rC7.1: 6\rC7.3: 0 13 4\r", "6", "0 13 4"},
    };
    KeyRow key{"ada", 6, 3, {0, 13, 4, 5, 9, 6, 3, 1, 2, 8, 10, 12, 14, 11, 7}, "aaa"};
    for (const auto &c : cases) {
        Sheet s = read_sheet(c.text);
        EXPECT_EQ(s.given[5], c.c71) << c.name;
        EXPECT_EQ(s.given[7], c.c73) << c.name;
    }
    // The chain written as a list or with arrows is the chain.
    std::string error;
    Facts facts = parse_facts("count-offset: 8\nnext-offset: 256\nnode-size: 264\nnodes-at: 0x40c0\ncanary-from-arr: 24\n"
                              "smallest-firing-length: 7\n",
                              error)
                      .value();
    // The escaped bytes are the UTF-8 arrow. Grading the value, not comparing text, shows that
    // separators and brackets do not matter.
    for (const char *chain : {"0 -> 13 -> 4 -> 5 -> 9 -> 6 -> 3 -> 1 -> 2 -> 8 -> 10 -> 12 -> 14 -> 11 -> 7",
                              "[0, 13, 4, 5, 9, 6, 3, 1, 2, 8, 10, 12, 14, 11, 7]",
                              "0 \xe2\x86\x92 13 \xe2\x86\x92 4 \xe2\x86\x92 5 \xe2\x86\x92 9 \xe2\x86\x92 6 \xe2\x86\x92 3 \xe2\x86\x92 1 \xe2\x86\x92 2 \xe2\x86\x92 8 "
                              "\xe2\x86\x92 10 \xe2\x86\x92 12 \xe2\x86\x92 14 \xe2\x86\x92 11 \xe2\x86\x92 7"})
        EXPECT_EQ(grade_values(read_sheet(std::string("C7.3: ") + chain + "\n"), key, facts).verdict[7], Verdict::right) << chain;
    // A correct beginning is not enough: three of the fifteen numbers followed by dots are graded
    // wrong.
    EXPECT_EQ(grade_values(read_sheet("C7.3: [0, 13, 4, ...]\n"), key, facts).verdict[7], Verdict::wrong);
}

}  // namespace
