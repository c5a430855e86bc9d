// The quiz as a process: on pipes and on a pseudo-terminal.
#include "support.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <string>

using namespace std::string_literals;

namespace {

// The table's shorthand for the shared expectation: the reply for the position shown.
std::string reply(long long shown) { return quiz_reply_at(shown); }
const std::string no_number = quiz_no_number;

// One run of the quiz: the bytes fed to standard input, the text expected after the opening and
// its newline, and the exit status. Rows whose input starts with a readable number expect 0, the
// others 1.
struct QuizCase {
    // A std::string rather than a char pointer, because some rows hold NUL bytes that must reach
    // the program.
    std::string input;
    std::string reply;
    int status;
};

// Numbers beyond the range of int are expected to clamp, so 2147483648 is answered as INT_MAX.
// Rows with a NUL need the s suffix: a plain "6\0" would convert to the single byte 6. In the row
// "\0"s "6\n" the literal is split because "\06" would be read as one octal escape.
const QuizCase quiz_cases[] = {
    {"6\n",                        reply(6),             0},
    {"6",                          reply(6),             0},
    {" \t\n\v\f\r 6\n",            reply(6),             0},
    {"+6\n",                       reply(6),             0},
    {"6abc\n",                     reply(6),             0},
    {"6 7\n",                      reply(6),             0},
    {"006\n",                      reply(6),             0},
    {"6\0"s,                       reply(6),             0},
    {"0\n",                        reply(0),             0},
    {"-0\n",                       reply(0),             0},
    {"1\n",                        reply(1),             0},
    {"5\n",                        reply(5),             0},
    {"7\n",                        reply(7),             0},
    {"11\n",                       reply(11),            0},
    {"14\n",                       reply(14),            0},
    {"15\n",                       reply(15),            0},
    {"-1\n",                       reply(-1),            0},
    {"-6\n",                       reply(-6),            0},
    {"2147483647\n",               reply(INT_MAX),       0},
    {"-2147483648\n",              reply(INT_MIN),       0},
    {"2147483648\n",               reply(INT_MAX),       0},
    {"-2147483649\n",              reply(INT_MIN),       0},
    {"2147483646\n",               reply(INT_MAX - 1),   0},
    {"-2147483647\n",              reply(INT_MIN + 1),   0},
    {"21474836470\n",              reply(INT_MAX),       0},  // INT_MAX's digits, then one more
    {"-21474836480\n",             reply(INT_MIN),       0},
    {"-21474836470\n",             reply(INT_MIN),       0},  // a read stopping at INT_MAX's digits gives -2147483647
    {"4294967302\n",               reply(INT_MAX),       0},  // wraps onto 6 with a plain "%d"
    {"-4294967290\n",              reply(INT_MIN),       0},  // wraps onto 6 too
    {"18446744073709551622\n",     reply(INT_MAX),       0},  // 2^64 + 6
    {std::string(300, '9') + "\n", reply(INT_MAX),       0},
    {std::to_string(layout().answer) + "\n", reply(layout().answer), 0},  // "Correct!"
    {"abc\n",                      no_number,            1},
    {"",                           no_number,            1},
    {" \n\t \n",                   no_number,            1},
    {"+\n",                        no_number,            1},
    {"-x6\n",                      no_number,            1},
    {"+-6\n",                      no_number,            1},
    {"\0"s "6\n",                  no_number,            1},
    {"six\n",                      no_number,            1},
    {"\xEF\xBC\x96\n",             no_number,            1},  // a fullwidth digit six is no digit
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// QuizCase. Without it a failing row would be shown as a dump of the object's bytes; PrintToString
// escapes control characters in the input.
void PrintTo(const QuizCase &c, std::ostream *os)
{
    *os << "input " << testing::PrintToString(c.input);
}

// Holds no state of its own. Each row of quiz_cases becomes two tests, one per TEST_P below.
class QuizTable : public testing::TestWithParam<QuizCase> {};

// The newline added after the opening is the program's own: a pipe echoes nothing, so the reply
// starts on a fresh line only because the program prints one.
TEST_P(QuizTable, AnswersOnPipes)
{
    const QuizCase &c = GetParam();
    Launch how;
    how.input = c.input;
    Outcome r = run({built("lintaver")}, how);
    EXPECT_EQ(r.out, quiz_opening + "\n" + c.reply);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, "");
}

// Status 99 is one that no row expects, so an error found by memcheck cannot pass for the
// program's own exit. With --quiet valgrind writes only when it has something to report, which
// makes the check for empty standard error meaningful.
TEST_P(QuizTable, RunsCleanUnderMemcheck)
{
    SKIP_WHEN_SANITIZED("valgrind cannot run sanitized programs");
    const QuizCase &c = GetParam();
    Launch how;
    how.input = c.input;
    Outcome r = run({"valgrind", "--tool=memcheck", "--quiet", "--error-exitcode=99", "--leak-check=full",
                     "--errors-for-leak-kinds=definite,indirect", built("lintaver")},
                    how);
    EXPECT_EQ(r.out, quiz_opening + "\n" + c.reply);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err, "");
}

// The generated names end in the row's position in the table, so a row inserted in the middle
// renumbers the tests after it.
INSTANTIATE_TEST_SUITE_P(Inputs, QuizTable, testing::ValuesIn(quiz_cases));

// The argument 14 is itself a valid position: a program that took its number from the command line
// would reply "14: ..." instead of "6: ...".
TEST(Quiz, IgnoresArguments)
{
    Launch how;
    how.input = "6\n";
    Outcome r = run({built("lintaver"), "--help", "14"}, how);
    EXPECT_EQ(r.out, quiz_opening + "\n" + reply(6));
    EXPECT_EQ(r.status, 0);
}

// The terminal turns each newline of the program into "\r\n" and echoes what is typed, so the
// expected text differs from the one on pipes.
TEST(Quiz, OnATerminalTheAnswerCompletesThePromptLine)
{
    Launch how;
    how.terminal = true;
    Process quiz({built("lintaver")}, how);
    ASSERT_EQ(quiz.read_until("to 15: "), "Complete this sentence by C++ creator Tovrin Dallesko:\r\n"
                                          "C makes it easy to shoot yourself in the foot; ...\r\n"
                                          "\r\n"
                                          "enter a number from 0 to 15: ");
    std::string answer = std::to_string(layout().answer);
    quiz.write(answer + "\r");  // the Enter key sends a carriage return
    Outcome r = quiz.finish();
    // The outcome holds everything since the start, prompt included. After the prompt come the
    // echoed answer with its line end, then the newline that the program prints itself, which here
    // shows as an empty line.
    EXPECT_EQ(r.out, "Complete this sentence by C++ creator Tovrin Dallesko:\r\n"
                     "C makes it easy to shoot yourself in the foot; ...\r\n"
                     "\r\n"
                     "enter a number from 0 to 15: " + answer + "\r\n"
                     "\r\n" +
                     answer + ": " + expected_quotation + "\r\n"
                     "\r\n"
                     "Correct!\r\n");
    EXPECT_EQ(r.status, 0);
}

// Standard output on a pipe is fully buffered, so the prompt arrives only if the program flushes
// it before reading. If it does not, read_until gives up at its deadline and returns what came,
// and the comparison fails. The input is written only afterwards, so it cannot be what brings the
// prompt out.
TEST(Quiz, OnAPipeThePromptArrivesBeforeAnyInput)
{
    Process quiz({built("lintaver")});
    EXPECT_EQ(quiz.read_until("to 15: "), quiz_opening) << "the prompt is still in the program's buffer while it waits";
    quiz.write("6\n");
    Outcome r = quiz.finish();
    EXPECT_EQ(r.out, quiz_opening + "\n" + reply(6));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// The driver also compares its own walk of the chain with the lookups and reports a mismatch on
// standard error with status 1, so the last two checks cover that comparison.
TEST(QuizDriver, ACProgramLinkedAgainstLintobelGetsEveryText)
{
    std::string expected = "max_size 15\n";
    for (int position = 0; position < 15; position++)
        expected += std::to_string(position) + ": " + layout().text_at(position) + "\n";
    expected += "15: Out of bounds\n-1: Out of bounds\n";
    Outcome r = run({built("tests/quiz_driver")});
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

} // namespace
