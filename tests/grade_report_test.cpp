// What instructors read: each report's scores for the core lab and for everything, the exact
// scriptreplay command of each session, a CSV with nothing but rows, the class in one line, and
// kit-grade's own help.
#include "grade.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

using namespace kg;

namespace {

Result graded(const std::string &sheet, const std::string &source = "ada")
{
    static KeyRow key{"ada", 6, 3, {0, 13, 4, 5, 9, 6, 3, 1, 2, 8, 10, 12, 14, 11, 7}, "aaa"};
    static Facts facts = [] {
        std::string error;
        return parse_facts("count-offset: 8\nnext-offset: 256\nnode-size: 264\nnodes-at: 0x40c0\ncanary-from-arr: 24\n"
                           "smallest-firing-length: 7\nfault-address: 272\n",
                           error)
            .value();
    }();
    Result r;
    r.key = &key;
    r.handed_in = true;
    r.source = source;
    r.sheet = read_sheet(sheet);
    r.grades = grade_values(r.sheet, key, facts);
    return r;
}

// The whole core lab right and the further sections left empty: full marks for the core.
TEST(Reports, ScoreTheCoreLabApartFromEverything)
{
    Result r = graded("C7.1: 6\nC7.2: 3\nC7.3: 0 13 4 5 9 6 3 1 2 8 10 12 14 11 7\n");
    EXPECT_NE(report_of(r).find("score: 3 of 3 for the core lab, 3 of 9 in all\n"), std::string::npos) << report_of(r);
    Result more = graded("A4.2: 24\nC4.2: 8\nC7.1: 6\n");
    EXPECT_NE(report_of(more).find("score: 1 of 3 for the core lab, 3 of 9 in all\n"), std::string::npos) << report_of(more);
    std::string csv = csv_of({r, more});
    std::vector<std::string> rows = lines_of(csv);
    ASSERT_EQ(rows.size(), 3u) << csv;  // a header and a row a student: nothing a spreadsheet would take for a row
    EXPECT_TRUE(rows[0].ends_with(",core,core_max,evidence")) << rows[0];
    EXPECT_NE(rows[0].find(",C4.2 shared,"), std::string::npos) << rows[0];
    EXPECT_TRUE(rows[1].ends_with(",3,3,none")) << rows[1];
    EXPECT_TRUE(rows[2].ends_with(",1,3,none")) << rows[2];
}

TEST(Reports, GiveTheReplayCommandOfEachSession)
{
    Result folder = graded(""), archive = graded("", "ada.tar.gz"), quoted = graded("", "it's"), moodle = graded("", "Jos\xc3\xa9 Garc\\ia's_4_x");
    for (Result *r : {&folder, &archive, &quoted, &moodle})
        r->replays = {"recordings/20260101T100000Z-lintaver.log"};
    EXPECT_NE(report_of(folder).find("replay each session in the submissions folder:\n  scriptreplay --log-timing "
                                     "'ada/recordings/20260101T100000Z-lintaver.timing' --log-io 'ada/recordings/20260101T100000Z-lintaver.log'\n"),
              std::string::npos)
        << report_of(folder);
    EXPECT_NE(report_of(archive).find("in the folder ada.tar.gz unpacks to:\n  scriptreplay --log-timing "
                                      "'recordings/20260101T100000Z-lintaver.timing'"),
              std::string::npos)
        << report_of(archive);
    EXPECT_NE(report_of(quoted).find("'it'\\''s/recordings/"), std::string::npos) << report_of(quoted);
    // bash reads the escapes back as the bytes of the folder's name
    EXPECT_NE(report_of(moodle).find("--log-io $'Jos\\xc3\\xa9 Garc\\\\ia\\'s_4_x/recordings/20260101T100000Z-lintaver.log'\n"), std::string::npos)
        << report_of(moodle);
}

TEST(Reports, TheSummarySaysEachCountOnce)
{
    KeyRow bob{"bob", 1, 1, {0, 1}, "bbb"};
    Result handed = graded("C7.1: 6\n");
    flag(handed, "no-evidence", {"recordings/", "x"});
    std::vector<Result> all = {handed, not_handed_in(bob)};
    EXPECT_EQ(summary_of(all), "2 students: 1 handed in, 1 missing; flagged: 1 no-evidence");
    EXPECT_NE(report_of(all[1]).find("_not-on-roster.txt"), std::string::npos) << report_of(all[1]);
}

// record --gdb-log keeps gdb's own log beside the session: it is named as what it is.
TEST(Reports, GdbsOwnLogIsNamedForWhatItIs)
{
    Term term;
    term.key = {KeyRow{"ada", 6, 3, {0, 13, 4, 5, 9, 6, 3, 1, 2, 8, 10, 12, 14, 11, 7}, "aaa"}};
    HandIn h;
    h.readable = true;
    h.files.push_back({"answer-sheet.md", "Name: Ada\n", ""});
    h.files.push_back({"recordings/20260101T100000Z-lintaver.gdb.txt", "(gdb) info line main\n", ""});
    std::string report = report_of(grade_student(term, term.key[0], h).result);
    EXPECT_NE(report.find("recordings/20260101T100000Z-lintaver.gdb.txt is gdb's own log that record --gdb-log writes"), std::string::npos)
        << report;
    EXPECT_EQ(report.find("is no recording"), std::string::npos) << report;
}

TEST(Reports, HelpIsNoError)
{
    Outcome o = run({built("kit-grade"), "--help"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out.rfind("usage: kit-grade", 0), 0u) << o.out;
    EXPECT_EQ(o.err, "");
}

}  // namespace
