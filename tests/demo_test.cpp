// The array demos as processes, and what every program does when its output is lost.
#include "support.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <regex>

namespace {

const std::string six_lines =
    "About to do the demo\n"
    "[0]: 2\n"
    "[1]: 4\n"
    "[2]: 6\n"
    "[3]: 8\n"
    "Demo Complete\n";

struct DemoCase {
    std::vector<std::string> args;
    std::string input;
};

const DemoCase demo_cases[] = {
    {{}, ""},
    {{"--help"}, ""},
    {{"1", "2", "three", ""}, ""},
    {{}, "6\n"},
    {{"-"}, std::string(100'000, 'x')},
};

TEST(Demos, PrintTheSameSixLinesWhateverTheyAreGiven)
{
    for (const char *program : {"zorvick1", "zorvick2"})
        for (const DemoCase &c : demo_cases) {
            std::vector<std::string> argv = {built(program)};
            argv.insert(argv.end(), c.args.begin(), c.args.end());
            Launch how;
            how.input = c.input;
            Outcome r = run(argv, how);
            EXPECT_EQ(r.out, six_lines) << program << " with " << c.args.size() << " arguments";
            EXPECT_EQ(r.err, "") << program;
            EXPECT_EQ(r.status, 0) << program;
        }
}

TEST(Demos, WithoutMemoryTheHeapDemoStopsAfterTheFirstLine)
{
    Outcome r = run({built("tests/zorvick2_nomem")});
    EXPECT_EQ(r.out, "About to do the demo\n");
    EXPECT_EQ(r.err, "zorvick2_nomem: cannot allocate the array: Cannot allocate memory\n");
    EXPECT_EQ(r.status, 1);
}

TEST(Demos, WithoutMemoryTheFirstLineIsOutBeforeTheErrorLine)
{
    Launch how;
    how.merge_stderr = true;
    Outcome r = run({built("tests/zorvick2_nomem")}, how);
    EXPECT_EQ(r.out, "About to do the demo\n"
                     "zorvick2_nomem: cannot allocate the array: Cannot allocate memory\n");
    EXPECT_EQ(r.status, 1);
}

// The heap demo built from the same source with each 16-byte block at the end of a page and an
// inaccessible page after it: a write past its four elements faults, so it must end as the delivered one.
TEST(Demos, TheHeapDemoWritesOnlyInsideItsBlock)
{
    Outcome r = run({built("tests/zorvick2_guarded")});
    EXPECT_EQ(r.out, six_lines);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0) << "a write past the block faults";
}

// What objdump shows of a function, with what linking alone moves taken out: addresses, the
// offsets of RIP-relative operands, and the allocator's names (the wrapped one's, an alias objdump
// picks, or the PLT's where a sanitized build links dynamically).
std::string code_of(const std::string &program, const std::string &function)
{
    std::string out = output_of({"objdump", "-d", "--no-addresses", "--no-show-raw-insn", "--disassemble=" + function, program});
    size_t at = out.find("<" + function + ">:");
    if (at == std::string::npos)
        return "no " + function + " in " + program;
    std::string code;
    for (const std::string &line : lines_of(out.substr(at))) {
        if (line.empty())
            break;
        std::string l = line.substr(0, line.find('#'));
        for (const char *moved : {R"(0x[0-9a-f]+\(%rip\))", R"(\s+$)"})
            l = std::regex_replace(l, std::regex(moved), "");
        l = std::regex_replace(l, std::regex(R"(<(?:__wrap_|__libc_|__)?(malloc|free)(?:@plt)?>)"), "<$1>");  // one function, several names
        code += l + "\n";
    }
    return code;
}

// The guarded build is the delivered code: the same instructions in each of its functions.
TEST(Demos, TheGuardedHeapDemoIsTheDeliveredCode)
{
    for (const char *function : {"fill_seq", "demo", "main"}) {
        std::string delivered = code_of(built("zorvick2"), function);
        EXPECT_GT(lines_of(delivered).size(), 5u) << delivered;
        EXPECT_EQ(code_of(built("tests/zorvick2_guarded"), function), delivered) << function;
    }
}

enum class Lost { full, closed };

struct LostCase {
    const char *program;
    std::optional<std::string> argv0;  // unset: the path the program is run from
    std::string input;
    Lost stdout_target;
    std::string err;
    int status;
};

void PrintTo(const LostCase &c, std::ostream *os)
{
    *os << c.program << " as " << testing::PrintToString(c.argv0) << " on "
        << (c.stdout_target == Lost::full ? "/dev/full" : "a closed standard output");
}

const std::string no_space = ": cannot write standard output: No space left on device\n";
const std::string bad_fd = ": cannot write standard output: Bad file descriptor\n";
constexpr std::nullopt_t own_path = std::nullopt;

const LostCase lost_cases[] = {
    {"lintaver", own_path,        "6\n",  Lost::full,   "lintaver" + no_space,     1},
    {"lintaver", own_path,        "15\n", Lost::full,   "lintaver" + no_space,     1},
    {"lintaver", own_path,        "6\n",  Lost::closed, "lintaver" + bad_fd,       1},
    {"lintaver", own_path,        "x\n",  Lost::closed, "lintaver" + bad_fd,       1},
    {"lintaver", "renamed-quiz",  "6\n",  Lost::full,   "renamed-quiz" + no_space, 1},
    {"lintaver", "some/dir/quiz", "6\n",  Lost::closed, "quiz" + bad_fd,           1},
    {"lintaver", "",              "6\n",  Lost::full,   "lintaver" + no_space,     1},
    {"lintaver", "some/dir/",     "6\n",  Lost::closed, "lintaver" + bad_fd,       1},
    {"zorvick1", own_path,        "",     Lost::full,   "zorvick1" + no_space,     1},
    {"zorvick1", own_path,        "",     Lost::closed, "zorvick1" + bad_fd,       1},
    {"zorvick1", "",              "",     Lost::full,   "zorvick1" + no_space,     1},
    {"zorvick1", "some/dir/",     "",     Lost::closed, "zorvick1" + bad_fd,       1},
    {"zorvick2", own_path,        "",     Lost::full,   "zorvick2" + no_space,     1},
    {"zorvick2", own_path,        "",     Lost::closed, "zorvick2" + bad_fd,       1},
    {"zorvick2", "",              "",     Lost::closed, "zorvick2" + bad_fd,       1},
    {"zorvick2", "some/dir/",     "",     Lost::full,   "zorvick2" + no_space,     1},
};

class LostOutput : public testing::TestWithParam<LostCase> {};

TEST_P(LostOutput, EndsWithStatusOneAndOneLineOnStandardError)
{
    const LostCase &c = GetParam();
    Launch how;
    how.input = c.input;
    how.argv0 = c.argv0;
    how.stdout_path = c.stdout_target == Lost::full ? "/dev/full" : "";
    how.close_stdout = c.stdout_target == Lost::closed;
    Outcome r = run({built(c.program)}, how);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(Programs, LostOutput, testing::ValuesIn(lost_cases));

} // namespace
