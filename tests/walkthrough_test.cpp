// The instructors' walkthrough: its gdb command files must still lead a student to the answer.
#include "support.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace {

std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

std::string walk(const char *program)
{
    return gdb(built(program), {}, source(std::string("docs/gdb/") + program + ".gdb"));
}

unsigned long long hex(const std::string &s) { return std::stoull(s, nullptr, 16); }

TEST(Walkthrough, TheQuizScriptLeadsToTheAnswer)
{
    SKIP_WHEN_SANITIZED("the walkthrough reads the memory layout of the delivered builds");
    std::string out = walk("lintaver");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(\n0x[0-9a-f]+:\s+"([^"]*)\"\n)"))) << out;
    std::string expected = m[1];
    EXPECT_EQ(expected, quote_slots[3]);
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(<choices_actual\+8>:\s+15\n)"))) << "count not read:\n" << out;
    EXPECT_NE(out.find("0x8(%rdi)"), std::string::npos) << "list_get's read of count not shown";
    EXPECT_NE(out.find("0x100(%rax)"), std::string::npos) << "list_get's step along next not shown";

    std::vector<int> answers;
    int last = -1;
    for (const std::string &line : lines_of(out))
        if (std::regex_match(line, m, std::regex(R"(position (\d+): (.*))"))) {
            last = std::stoi(m[1]);
            if (m[2] == expected)
                answers.push_back(last);
        }
    EXPECT_EQ(last, 14) << "the walk did not visit all fifteen nodes:\n" << out;
    ASSERT_EQ(answers.size(), 1u) << out;

    Launch how;
    how.input = std::to_string(answers[0]) + "\n";
    EXPECT_NE(run({built("lintaver")}, how).out.find("\nCorrect!\n"), std::string::npos)
        << "position " << answers[0] << " is not the answer";
}

struct Mapping {
    unsigned long long start, end;
    std::string name;
};

std::vector<Mapping> mappings(const std::string &out)
{
    std::vector<Mapping> found;
    std::smatch m;
    std::regex row(R"(^\s*0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+0x[0-9a-f]+\s+0x[0-9a-f]+\s+\S+\s*(.*)$)");
    for (const std::string &line : lines_of(out))
        if (std::regex_match(line, m, row))
            found.push_back({hex(m[1]), hex(m[2]), m[3]});
    return found;
}

std::string region_of(const std::vector<Mapping> &maps, unsigned long long address)
{
    for (const Mapping &map : maps)
        if (map.start <= address && address < map.end)
            return map.name;
    return "?";
}

TEST(Walkthrough, TheDemoScriptsShowStackAgainstHeapAndWhereTheCanaryIs)
{
    SKIP_WHEN_SANITIZED("the walkthrough reads the memory layout of the delivered builds");
    struct Case {
        const char *program;
        const char *array_line;  // how the filled array prints
        bool on_stack;
        bool canary;
    };
    const Case cases[] = {
        {"zorvick1", "$1 = {2, 4, 6, 8}", true, true},
        {"zorvick2", "$2 = {2, 4, 6, 8}", false, false},
    };
    for (const Case &c : cases) {
        std::string out = walk(c.program);
        EXPECT_NE(out.find(c.array_line), std::string::npos) << c.program << ":\n" << out;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(out, m, std::regex("arr at 0x([0-9a-f]+), stack pointer at 0x([0-9a-f]+)")))
            << out;
        unsigned long long arr = hex(m[1]), sp = hex(m[2]);
        if (c.on_stack)
            EXPECT_TRUE(arr >= sp && arr - sp < 4096) << c.program << ": arr " << m[1] << ", sp " << m[2];
        else
            EXPECT_EQ(region_of(mappings(out), arr), "[heap]") << c.program << ":\n" << out;
        EXPECT_EQ(out.find("%fs:0x28") != std::string::npos, c.canary) << c.program << ":\n" << out;
    }
}

TEST(Walkthrough, EveryCommandItTeachesStandsInACommandFile)
{
    std::set<std::string> commands;
    for (const char *program : {"lintaver", "zorvick1", "zorvick2"})
        for (const std::string &line : lines_of(read_file(source(std::string("docs/gdb/") + program + ".gdb"))))
            commands.insert(line);
    int taught = 0;
    bool in_block = false;
    for (const std::string &line : lines_of(read_file(source("docs/walkthrough.md")))) {
        if (line.rfind("```", 0) == 0) {
            in_block = line == "```gdb";
            continue;
        }
        if (in_block && !line.empty() && line[0] != '#') {
            taught++;
            EXPECT_TRUE(commands.count(line)) << "docs/walkthrough.md teaches a command no test runs: " << line;
        }
    }
    EXPECT_GT(taught, 10);
}

} // namespace
