// The array demos as processes.
#include "support.hpp"

#include <gtest/gtest.h>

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

TEST(Demos, LostOutputEndsWithStatusOneAndOneLineOnStandardError)
{
    for (const char *program : {"zorvick1", "zorvick2"})
        for (bool close_stdout : {false, true}) {
            Launch how;
            how.close_stdout = close_stdout;
            if (!close_stdout)
                how.stdout_path = "/dev/full";
            Outcome r = run({built(program)}, how);
            std::string reason = close_stdout ? "Bad file descriptor" : "No space left on device";
            EXPECT_EQ(r.status, 1) << program << ": " << reason;
            EXPECT_EQ(r.err, std::string(program) + ": cannot write standard output: " + reason + "\n");
        }
}

} // namespace
