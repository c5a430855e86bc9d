// The build's quiz variant, checked against its answer key by routes of their own: a gdb walk of
// raw memory, the quiz's verdict at every position, and the bytes of every delivered file. On the
// canonical build the same checks hold with the canonical key.
#include "support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>

namespace {

struct KeyRow {
    std::string student;
    int position, slot;
    std::vector<int> chain;  // the storage slots that the list visits, in order
};

std::vector<int> numbers_in(const std::string &text)
{
    std::vector<int> numbers;
    std::istringstream in(text);
    for (int n; in >> n;)
        numbers.push_back(n);
    return numbers;
}

std::vector<KeyRow> answer_key()
{
    std::vector<std::string> lines = lines_of(read_file(built("answer-key.csv")));
    EXPECT_FALSE(lines.empty());
    EXPECT_EQ(lines.empty() ? "" : lines[0], "student,position,slot,chain");
    std::vector<KeyRow> rows;
    std::regex row(R"(^([A-Za-z0-9._-]*),(\d+),(\d+),((?:\d+ ){14}\d+)$)");
    for (size_t i = 1; i < lines.size(); i++) {
        std::smatch m;
        EXPECT_TRUE(std::regex_match(lines[i], m, row)) << "answer-key.csv line " << i + 1 << ": " << lines[i];
        if (!m.empty())
            rows.push_back({m[1], std::stoi(m[2]), std::stoi(m[3]), numbers_in(m[4])});
    }
    return rows;
}

struct Walk {
    std::vector<int> slots;          // by list position
    std::vector<std::string> texts;  // by list position
};

// Follows first and next through raw memory, with nothing but the record layout known:
// a node is 256 text bytes and then next; its slot is its distance from nodes in records.
Walk walk_raw_memory(const std::string &quiz)
{
    TempDir dir("kit-walk-");
    std::string script = dir.str() + "/walk.gdb";
    std::ofstream(script) << "set pagination off\n"
                             "break main\n"
                             "run < /dev/null > /dev/null\n"
                             "set $node = *(char **)&choices_actual\n"
                             "set $p = 0\n"
                             "while $node != 0 && $p < 100\n"
                             "  printf \"node %d %ld <%s>\\n\", $p, $node - (char *)&nodes, $node\n"
                             "  set $node = *(char **)($node + 256)\n"
                             "  set $p = $p + 1\n"
                             "end\n";
    std::string out = gdb(quiz, {}, script);
    Walk w;
    std::regex node(R"(node (\d+) (-?\d+) <([^>]*)>\n)");
    for (std::sregex_iterator it(out.begin(), out.end(), node), end; it != end; ++it) {
        long offset = std::stol((*it)[2]);
        EXPECT_EQ(offset % 264, 0) << "a node off the record grid:\n" << out;
        EXPECT_EQ(std::stoi((*it)[1]), static_cast<int>(w.slots.size()));
        w.slots.push_back(static_cast<int>(offset / 264));
        w.texts.push_back((*it)[3]);
    }
    EXPECT_EQ(w.slots.size(), 15u) << out;
    return w;
}

// The key of this build's own quiz: the one row of answer-key.csv, which with a roster holds
// the students' rows instead (tests/roster.sh checks those) and leaves the build's to module/key.
KeyRow term_key()
{
    if (KIT_ROSTER_SET) {
        std::smatch m;
        std::string line = lines_of(read_file(built("module/key"))).at(0);
        EXPECT_TRUE(std::regex_match(line, m, std::regex(R"((\d+),(\d+),((?:\d+ ){14}\d+))"))) << line;
        if (m.empty())
            return {"", -1, -1, {}};
        return {"", std::stoi(m[1]), std::stoi(m[2]), numbers_in(m[3])};
    }
    std::vector<KeyRow> rows = answer_key();
    EXPECT_EQ(rows.size(), 1u) << "a build without a roster has one row";
    EXPECT_TRUE(rows.empty() || rows[0].student.empty()) << "with an empty student";
    return rows.empty() ? KeyRow{"", -1, -1, {}} : rows[0];
}

TEST(Variant, ARawMemoryWalkVisitsEverySlotAndQuotationOnceAndAgreesWithTheKey)
{
    SKIP_WHEN_SANITIZED("the walk reads the memory layout of the delivered builds");
    Walk w = walk_raw_memory(built("lintaver"));
    ASSERT_EQ(w.slots.size(), 15u);
    EXPECT_EQ(w.slots[0], 0) << "the head must stay in slot 0";
    EXPECT_EQ(std::set<int>(w.slots.begin(), w.slots.end()).size(), 15u) << "a slot visited twice";
    std::set<std::string> expected(std::begin(quote_slots), std::end(quote_slots));
    EXPECT_EQ(std::set<std::string>(w.texts.begin(), w.texts.end()), expected);

    int answer = std::find(w.texts.begin(), w.texts.end(), expected_quotation) - w.texts.begin();
    ASSERT_LT(answer, 15);
    KeyRow key = term_key();
    EXPECT_EQ(key.position, answer) << "the key's position is not where the walk finds the quotation";
    EXPECT_EQ(key.slot, w.slots[answer]) << "the key's slot is not the node the walk finds";
    EXPECT_EQ(key.chain, w.slots) << "the key's chain is not the one the walk follows";
    for (int p = 0; p < 15; p++) {
        EXPECT_EQ(layout().slot[p], w.slots[p]) << "the tests' layout disagrees with memory at position " << p;
        EXPECT_EQ(layout().text_at(p), w.texts[p]) << "position " << p;
    }
    if (KIT_VARIANT_BUILD) {
        const Layout &canonical = canonical_layout();
        EXPECT_NE(answer, canonical.answer) << "a variant keeps the canonical answer";
        EXPECT_NE(w.slots[answer], canonical.slot[canonical.answer]) << "a variant keeps the canonical slot";
        for (int p = 1; p < 15; p++)
            EXPECT_NE(w.slots[p], p) << "a variant node sits in the slot of its own position";
    }
}

TEST(Variant, TheQuizJudgesExactlyTheKeysPositionCorrect)
{
    KeyRow key = term_key();
    for (int p = -1; p <= 15; p++) {
        Launch how;
        how.input = std::to_string(p) + "\n";
        Outcome r = run({built("lintaver")}, how);
        bool correct = r.out.find("\nCorrect!\n") != std::string::npos;
        EXPECT_EQ(correct, p == key.position) << "position " << p << ":\n" << r.out;
        EXPECT_EQ(r.status, 0);
    }
}

// The secret as the build takes it: the bytes of its file, less one trailing line feed.
std::string secret()
{
    std::string bytes = read_file(KIT_SECRET_FILE);
    if (!bytes.empty() && bytes.back() == '\n')
        bytes.pop_back();
    return bytes;
}

TEST(Variant, TheSecretIsInNoFileOfTheBuildNorInTheHandout)
{
    if (!KIT_VARIANT_BUILD)
        GTEST_SKIP() << "the canonical build has no secret";
    std::string s = secret();
    ASSERT_FALSE(s.empty());
    int files = 0;
    namespace fs = std::filesystem;
    for (auto it = fs::recursive_directory_iterator(KIT_BUILD_DIR); it != fs::recursive_directory_iterator(); ++it) {
        // ctest's own log is being written while this runs, and holds only what the tests print;
        // the scratch folders hold the other tests' copies of the checkout, with its test secret.
        if (it->path().filename() == "Testing" || it->path().filename() == "scratch") {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file())
            continue;
        files++;
        EXPECT_EQ(read_file(it->path().string()).find(s), std::string::npos) << it->path() << " holds the secret";
    }
    EXPECT_GT(files, 20);
    std::string unpacked = output_of({"tar", "-xzOf", built(KIT_HANDOUT_TOP ".tar.gz")});
    EXPECT_EQ(unpacked.find(s), std::string::npos) << "the handout holds the secret";
}

// The key and the layouts are the instructor's alone, whatever the umask.
TEST(Variant, WhatGivesAnswersAwayIsReadableByItsOwnerOnly)
{
    struct Case {
        std::string path;
        unsigned mode;
    };
    // The build root first: every object and binary of a term, whatever its own mode, lies under it.
    std::vector<Case> cases = {{".", 0700}, {"answer-key.csv", 0600}, {"module", 0700}, {"module/key", 0600}};
    if (KIT_VARIANT_BUILD)
        cases.push_back({"module/quote_layout.h", 0600});
    if (KIT_ROSTER_SET) {
        cases.push_back({"students", 0700});
        cases.push_back({"handouts", 0700});
        // A student's compiled module lies outside students/, in the private build root; their archive too.
        namespace fs = std::filesystem;
        size_t modules = 0;
        for (const auto &e : fs::recursive_directory_iterator(built("handout/CMakeFiles")))
            modules += e.is_regular_file() && e.path().extension() == ".o" &&
                       e.path().string().find("/student_module.") != std::string::npos;
        EXPECT_GE(modules, 3u) << "no student's module was found";
        for (const auto &e : fs::directory_iterator(KIT_BUILD_DIR))
            if (e.path().filename().string().starts_with(KIT_HANDOUT_TOP "-"))
                cases.push_back({e.path().filename().string(), 0600});
        EXPECT_GE(cases.size(), 6u + 3) << "no student's archive was found";
    }
    for (const Case &c : cases) {
        struct stat st;
        ASSERT_EQ(stat(built(c.path).c_str(), &st), 0) << c.path;
        EXPECT_EQ(st.st_mode & 07777, c.mode) << c.path;
    }
}

} // namespace
