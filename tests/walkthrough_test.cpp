// The instructors' walkthrough: its gdb command files must still lead a student to the answer.
#include "support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace {

// Taken from the quotation table, so the walk's expected length follows it; held as an int to
// compare with the numbers parsed from gdb's output.
constexpr int node_count = std::size(quote_slots);

std::string walk(const char *program)
{
    return command_file_output(std::string(program) + ".gdb");  // the CommandFiles fixture's one run
}

// One line of the walk, "position P, slot S: TEXT", where TEXT may run over several lines.
struct Step {
    int position, slot;
    std::string text;
};

// Reads line by line with one flag of state. "position 3, slot 7: foo" followed by a line "bar"
// becomes {3, 7, "foo\nbar"}. *walked is written only when the end-of-list line turns up, so the
// caller must set it beforehand.
std::vector<Step> steps_of(const std::string &out, int *walked)
{
    std::vector<Step> steps;
    // True only between a position line and the end-of-list line. It keeps gdb's other output out
    // of the texts, and keeps steps.back() from being reached while steps is empty.
    bool in_text = false;
    std::smatch m;
    for (const std::string &line : lines_of(out)) {
        // The slot may be negative, so a node lying before the array still becomes a step and
        // fails the slot checks, instead of being taken for more of the previous text.
        if (std::regex_match(line, m, std::regex(R"(position (\d+), slot (-?\d+): (.*))"))) {
            steps.push_back({std::stoi(m[1]), std::stoi(m[2]), m[3]});
            in_text = true;
        } else if (std::regex_match(line, m, std::regex(R"(end of list after (\d+) nodes)"))) {
            *walked = std::stoi(m[1]);
            in_text = false;
        } else if (in_text)
            steps.back().text += "\n" + line;
    }
    return steps;
}

TEST(Walkthrough, TheQuizScriptLeadsToTheAnswer)
{
    SKIP_WHEN_SANITIZED("the walkthrough reads the memory layout of the delivered builds");
    std::string out = walk("lintaver");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, std::regex(R"(\n0x[0-9a-f]+:\s+"[^"]*"\n)"))) << "x/s correct not shown:\n" << out;
    // A second gdb run reads the wanted text independently of the walkthrough's script. The << >>
    // marks set it off from gdb's own output, and [\s\S] is used because a dot would stop at a
    // line break.
    std::string quiz = gdb(built("lintaver"), {"break main", "run < /dev/null > /dev/null", R"(printf "<<%s>>\n", correct)"});
    ASSERT_TRUE(std::regex_search(quiz, m, std::regex(R"(<<([\s\S]*)>>)"))) << quiz;
    std::string expected = m[1];
    EXPECT_EQ(std::count(std::begin(quote_slots), std::end(quote_slots), expected), 1) << "not a quotation: " << expected;
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(<choices_actual\+8>:\s+15\n)"))) << "count not read:\n" << out;
    // The displacements are byte offsets: count lies 8 bytes into the list, after the first
    // pointer, and next lies 0x100 = 256 bytes into a node, after its text.
    EXPECT_NE(out.find("0x8(%rdi)"), std::string::npos) << "list_get's read of count not shown";
    EXPECT_NE(out.find("0x100(%rax)"), std::string::npos) << "list_get's step along next not shown";

    // Stays -1 if the script never reports the end of the list, which then fails the comparison
    // below.
    int walked = -1;
    std::vector<Step> steps = steps_of(out, &walked);
    EXPECT_EQ(walked, node_count) << "the walk did not visit all fifteen nodes:\n" << out;
    ASSERT_EQ(steps.size(), size_t(node_count)) << out;
    std::set<int> slots;
    // A multiset, so that a quotation met twice isn't hidden when the texts are compared with the
    // table.
    std::multiset<std::string> texts;
    std::vector<int> answers;
    for (size_t i = 0; i < steps.size(); i++) {
        EXPECT_EQ(steps[i].position, int(i));
        slots.insert(steps[i].slot);
        texts.insert(steps[i].text);
        if (steps[i].text == expected)
            answers.push_back(steps[i].position);
    }
    EXPECT_EQ(slots.size(), size_t(node_count)) << "a slot is visited twice:\n" << out;
    // Together with the count of distinct slots, a lowest of 0 and a highest of 14 leave no gap:
    // every slot is visited exactly once.
    EXPECT_TRUE(*slots.begin() == 0 && *slots.rbegin() == node_count - 1) << out;
    EXPECT_EQ(texts, std::multiset<std::string>(std::begin(quote_slots), std::end(quote_slots)));

    // The slot column, checked by indexing nodes directly instead of following the links.
    std::vector<std::string> lookups = {"break main", "run < /dev/null > /dev/null"};
    // The cast makes the arithmetic count bytes: a record is 256 text bytes and an 8-byte pointer,
    // so slot 3 starts at 3 * 264 = 792.
    for (const Step &step : steps)
        lookups.push_back("printf \"<<%s>>\\n\", (char *)&nodes + 264 * " + std::to_string(step.slot));
    std::string direct = gdb(built("lintaver"), lookups);
    std::vector<std::string> stored;
    // The match is lazy because the output holds many marked texts; a greedy one would run from
    // the first << to the last >>.
    std::regex marked(R"(<<([\s\S]*?)>>)");
    for (std::sregex_iterator it(direct.begin(), direct.end(), marked), end; it != end; ++it)
        stored.push_back((*it)[1]);
    // Must stop the test on a mismatch, since the loop below indexes both vectors together.
    ASSERT_EQ(stored.size(), steps.size()) << direct;
    for (size_t i = 0; i < steps.size(); i++)
        EXPECT_EQ(stored[i], steps[i].text) << "position " << i << " is not at slot " << steps[i].slot;

    ASSERT_EQ(answers.size(), 1u) << out;
    Launch how;
    how.input = std::to_string(answers[0]) + "\n";
    EXPECT_NE(run({built("lintaver")}, how).out.find("\nCorrect!\n"), std::string::npos)
        << "position " << answers[0] << " is not the answer";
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
    // The $1 and $2 are gdb's value history numbers, so a value printed earlier in either script
    // would change the line expected here.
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
        // The region is looked up in the mappings printed in the same output as the address, since
        // heap addresses can differ between runs.
        if (c.on_stack)
            EXPECT_EQ(arr, sp) << c.program << ": at -Og arr is the bottom of demo's frame";
        else
            EXPECT_EQ(region_of(mappings(out), arr), "[heap]") << c.program << ":\n" << out;
        // On x86-64 Linux the stack protector loads its canary from %fs:0x28, so that operand
        // appears only where the function is protected.
        EXPECT_EQ(out.find("%fs:0x28") != std::string::npos, c.canary) << c.program << ":\n" << out;
        // A static link: the failed check calls the C library's local name for __stack_chk_fail.
        EXPECT_EQ(std::regex_search(out, std::regex(R"(call\s+0x[0-9a-f]+ <__stack_chk_fail_local>)")), c.canary)
            << c.program << ":\n" << out;
    }
}

TEST(Walkthrough, TheStaticCheckCallsTheAliasOfStackChkFail)
{
    SKIP_WHEN_SANITIZED("the sanitized build links the demos dynamically");
    std::string symbols = output_of({"nm", built("zorvick1")});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(symbols, m, std::regex(R"(([0-9a-f]+) T __stack_chk_fail\n)"))) << symbols;
    std::string at = m[1];
    // Two symbols at one address are one function under two names; nm prints T for a global symbol
    // and t for a local one, and either will do.
    EXPECT_TRUE(std::regex_search(symbols, std::regex(at + R"( [Tt] __stack_chk_fail_local\n)")))
        << "__stack_chk_fail_local is not __stack_chk_fail's alias";
}

TEST(Walkthrough, EveryCommandItTeachesStandsInACommandFile)
{
    // Whole lines are compared, so a command that differs only in spacing counts as missing.
    std::set<std::string> commands;
    for (const char *program : {"lintaver", "zorvick1", "zorvick2"})
        for (const std::string &line : lines_of(read_file(source(std::string("docs/instructor/gdb/") + program + ".gdb"))))
            commands.insert(line);
    int taught = 0;
    bool in_block = false;
    for (const std::string &line : lines_of(read_file(source("docs/instructor/walkthrough.md")))) {
        if (line.rfind("```", 0) == 0) {
            // Only an opening fence marked gdb turns this on; a closing fence, or one for another
            // language, turns it off.
            in_block = line == "```gdb";
            continue;
        }
        if (in_block && !line.empty() && line[0] != '#') {
            taught++;
            EXPECT_TRUE(commands.count(line)) << "walkthrough.md teaches a command no test runs: " << line;
        }
    }
    // Guards against passing with nothing checked, as would happen if the fences were no longer
    // recognised.
    EXPECT_GT(taught, 10);
}

} // namespace
