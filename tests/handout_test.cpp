// The student handout as a student unpacks it: one folder with exactly the student's files, the
// very bytes built, sources that gdb finds with no setup, and nothing that gives the answer away.
#include "support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

namespace fs = std::filesystem;

namespace {

std::set<std::string> files_under(const fs::path &root)
{
    std::set<std::string> found;
    for (const fs::directory_entry &e : fs::recursive_directory_iterator(root))
        found.insert(fs::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
    return found;
}

// The handout unpacked into a folder of the test's own, removed afterwards.
class Handout : public testing::Test {
protected:
    void SetUp() override
    {
        output_of({"tar", "-xzf", built(KIT_HANDOUT_TOP ".tar.gz"), "-C", dir.str()});
        root = dir.path() / KIT_HANDOUT_TOP;
        ASSERT_TRUE(fs::is_directory(root)) << "no folder " KIT_HANDOUT_TOP " in the archive";
    }

    TempDir dir{"kit-handout-"};
    fs::path root;
};

const char *const programs[] = {"lintaver", "lintobel", "zorvick1", "zorvick2"};
const char *const program_sources[] = {"lintaver.cpp", "zorvick1.cpp", "zorvick2.cpp"};

TEST_F(Handout, HoldsOneFolderWithExactlyTheStudentsFiles)
{
    if (student_docs().empty())
        GTEST_SKIP() << "the list of student docs comes from git, and this checkout has no history";
    std::set<std::string> expected = {KIT_HANDOUT_TOP "/"};
    for (const char *name : programs)
        expected.insert(std::string(KIT_HANDOUT_TOP "/") + name);
    for (const char *name : program_sources)
        expected.insert(std::string(KIT_HANDOUT_TOP "/") + name);
    for (const fs::path &doc : student_docs())
        expected.insert(std::string(KIT_HANDOUT_TOP "/") + doc.filename().string());
    expected.insert(KIT_HANDOUT_TOP "/record");
    EXPECT_EQ(files_under(dir.path()), expected);
    EXPECT_FALSE(fs::exists(root / "lintobel.cpp")) << "the module's source would give the answer away";
}

TEST_F(Handout, HoldsTheVeryBytesBuiltAndTheSourcesAsWritten)
{
    for (const char *name : programs)
        EXPECT_EQ(run({"cmp", built(name), (root / name).string()}).status, 0) << name;
    for (const char *name : program_sources)
        EXPECT_EQ(read_file(root / name), read_file(source(std::string("src/") + name))) << name;
    for (const fs::path &doc : student_docs())
        EXPECT_EQ(read_file(root / doc.filename()), read_file(doc)) << doc;
    EXPECT_EQ(read_file(root / "record"), read_file(source("handout/record")));
    EXPECT_EQ(fs::status(root / "record").permissions() & fs::perms::owner_exec, fs::perms::owner_exec)
        << "record must run as ./record";
}

TEST_F(Handout, MembersCarryFixedOwnersAndOneTimestamp)
{
    std::set<std::string> owners, times;
    std::regex row(R"(^\S+ (\S+) +\d+ (\S+ \S+) )");
    for (const std::string &line : lines_of(output_of({"tar", "--numeric-owner", "-tvzf", built(KIT_HANDOUT_TOP ".tar.gz")}))) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(line, m, row)) << line;
        owners.insert(m[1]);
        times.insert(m[2]);
    }
    EXPECT_EQ(owners, std::set<std::string>{"0/0"});
    EXPECT_EQ(times.size(), 1u);
}

TEST_F(Handout, GdbStartedInTheFolderListsEachProgramsSource)
{
    for (const SourceLine &c : source_lines) {
        expect_listed(gdb(std::string("./") + c.program, {std::string("list ") + c.function, "list"}, "", root.string()), c);
    }
}

TEST_F(Handout, ItsProgramsRunAsBuilt)
{
    for (const char *input : {"0\n", "14\n", "x\n"}) {
        Launch how;
        how.input = input;
        how.cwd = root.string();
        Outcome mine = run({"./lintaver"}, how), theirs = run({built("lintaver")}, how);
        EXPECT_EQ(mine.out, theirs.out) << input;
        EXPECT_EQ(mine.status, theirs.status) << input;
    }
    for (const char *demo : {"zorvick1", "zorvick2"})
        EXPECT_EQ(run({(root / demo).string()}).out, run({built(demo)}).out) << demo;
}

TEST_F(Handout, NoDocumentOrCommandFileInItGivesTheAnswerAway)
{
    std::set<std::string> instructor_files;
    for (const fs::directory_entry &e : fs::recursive_directory_iterator(source("docs/instructor")))
        if (e.is_regular_file())
            instructor_files.insert(read_file(e.path()));
    int command_files = 0;
    for (const fs::directory_entry &e : fs::directory_iterator(root)) {
        EXPECT_FALSE(instructor_files.count(read_file(e.path()))) << e.path() << " is an instructor's file";
        if (e.path().extension() != ".gdb")
            continue;
        command_files++;
        // A command file that walks the list or plays the quiz to the end would show the answer,
        // whether on its own or followed by a run.
        std::string out = gdb("./lintaver", {}, e.path().string(), root.string()) +
                          gdb("./lintaver", {"source " + e.path().string(), "run < /dev/null"}, "", root.string());
        EXPECT_EQ(out.find("Correct!"), std::string::npos) << e.path() << ":\n" << out;
        int quotations = 0;
        for (const char *text : quote_slots)
            quotations += out.find(text) != std::string::npos;
        EXPECT_LE(quotations, 1) << e.path() << " prints the list's quotations:\n" << out;
    }
    EXPECT_GT(command_files, 0) << "the handout ships no command file to check";
}

} // namespace
