// The quiz as a process: on pipes, on a pseudo-terminal, and against unwritable output.
#include "support.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

using namespace std::string_literals;

namespace {

// The table's shorthand for the shared expectations.
constexpr int oob = quiz_miss;
std::string reply(long long shown, int slot) { return quiz_reply(shown, slot); }
const std::string no_number = quiz_no_number;

struct QuizCase {
    std::string input;
    std::string reply;
    int status;
};

const QuizCase quiz_cases[] = {
    {"6\n",                        reply(6, 3),          0},
    {"6",                          reply(6, 3),          0},
    {" \t\n\v\f\r 6\n",            reply(6, 3),          0},
    {"+6\n",                       reply(6, 3),          0},
    {"6abc\n",                     reply(6, 3),          0},
    {"6 7\n",                      reply(6, 3),          0},
    {"006\n",                      reply(6, 3),          0},
    {"6\0"s,                       reply(6, 3),          0},
    {"0\n",                        reply(0, 0),          0},
    {"-0\n",                       reply(0, 0),          0},
    {"1\n",                        reply(1, 13),         0},
    {"5\n",                        reply(5, 6),          0},
    {"7\n",                        reply(7, 1),          0},
    {"11\n",                       reply(11, 12),        0},
    {"14\n",                       reply(14, 7),         0},
    {"15\n",                       reply(15, oob),       0},
    {"-1\n",                       reply(-1, oob),       0},
    {"-6\n",                       reply(-6, oob),       0},
    {"2147483647\n",               reply(INT_MAX, oob),  0},
    {"-2147483648\n",              reply(INT_MIN, oob),  0},
    {"2147483648\n",               reply(INT_MAX, oob),  0},
    {"-2147483649\n",              reply(INT_MIN, oob),  0},
    {"4294967302\n",               reply(INT_MAX, oob),  0},  // wraps onto 6 with a plain "%d"
    {"-4294967290\n",              reply(INT_MIN, oob),  0},  // wraps onto 6 too
    {"18446744073709551622\n",     reply(INT_MAX, oob),  0},  // 2^64 + 6
    {std::string(300, '9') + "\n", reply(INT_MAX, oob),  0},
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

void PrintTo(const QuizCase &c, std::ostream *os)
{
    *os << "input " << testing::PrintToString(c.input);
}

class QuizTable : public testing::TestWithParam<QuizCase> {};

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

INSTANTIATE_TEST_SUITE_P(Inputs, QuizTable, testing::ValuesIn(quiz_cases));

TEST(Quiz, IgnoresArguments)
{
    Launch how;
    how.input = "6\n";
    Outcome r = run({built("lintaver"), "--help", "14"}, how);
    EXPECT_EQ(r.out, quiz_opening + "\n" + reply(6, 3));
    EXPECT_EQ(r.status, 0);
}

// Reads from fd until the text has arrived or the fd ends; gives up after a while.
std::string read_until(int fd, const std::string &wanted, std::string so_far = {})
{
    while (so_far.find(wanted) == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10'000) <= 0)
            break;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)  // a pseudo-terminal's master reads EIO once the program has gone
            break;
        so_far.append(buf, n);
    }
    return so_far;
}

int wait_status(pid_t pid)
{
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

TEST(Quiz, OnATerminalTheAnswerCompletesThePromptLine)
{
    int master;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0) << strerror(errno);
    if (pid == 0) {
        execl(built("lintaver").c_str(), "lintaver", static_cast<char *>(nullptr));
        _exit(127);
    }
    std::string seen = read_until(master, "to 15: ");
    ASSERT_EQ(seen, "Complete this sentence by C++ creator Tovrin Dallesko:\r\n"
                    "C makes it easy to shoot yourself in the foot; ...\r\n"
                    "\r\n"
                    "enter a number from 0 to 15: ");
    ASSERT_EQ(write(master, "6\r", 2), 2);  // the Enter key sends a carriage return
    std::string transcript = read_until(master, "\n\x04", seen);  // everything, until the program is gone
    close(master);
    EXPECT_EQ(transcript, "Complete this sentence by C++ creator Tovrin Dallesko:\r\n"
                          "C makes it easy to shoot yourself in the foot; ...\r\n"
                          "\r\n"
                          "enter a number from 0 to 15: 6\r\n"
                          "\r\n"
                          "6: C++ makes it harder, but when you do, it blows away your whole leg.\r\n"
                          "\r\n"
                          "Correct!\r\n");
    EXPECT_EQ(wait_status(pid), 0);
}

TEST(Quiz, OnAPipeThePromptArrivesBeforeAnyInput)
{
    signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[0]), close(in[1]), close(out[0]), close(out[1]);
        execl(built("lintaver").c_str(), "lintaver", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    std::string seen = read_until(out[0], "to 15: ");
    EXPECT_EQ(seen, quiz_opening) << "the prompt is still in the program's buffer while it waits";
    ASSERT_EQ(write(in[1], "6\n", 2), 2);
    close(in[1]);
    std::string rest = read_until(out[0], "\x04", seen);
    close(out[0]);
    EXPECT_EQ(rest, quiz_opening + "\n" + reply(6, 3));
    EXPECT_EQ(wait_status(pid), 0);
}

TEST(Quiz, LostOutputEndsWithStatusOneAndOneLineOnStandardError)
{
    struct Case {
        std::string stdout_path;
        bool close_stdout;
        std::string input;
        std::string reason;
    };
    const Case cases[] = {
        {"/dev/full", false, "6\n", "No space left on device"},
        {"/dev/full", false, "15\n", "No space left on device"},
        {"", true, "6\n", "Bad file descriptor"},
        {"", true, "x\n", "Bad file descriptor"},
    };
    for (const Case &c : cases) {
        Launch how;
        how.input = c.input;
        how.stdout_path = c.stdout_path;
        how.close_stdout = c.close_stdout;
        Outcome r = run({built("lintaver")}, how);
        std::string where = c.close_stdout ? "closed standard output" : c.stdout_path;
        EXPECT_EQ(r.status, 1) << where;
        EXPECT_EQ(r.err, "lintaver: cannot write standard output: " + c.reason + "\n") << where;
    }
}

TEST(QuizDriver, ACProgramLinkedAgainstLintobelGetsEveryText)
{
    std::string expected = "max_size 15\n";
    for (int position = 0; position < 15; position++)
        expected += std::to_string(position) + ": " + quote_slots[list_order[position]] + "\n";
    expected += "15: Out of bounds\n-1: Out of bounds\n";
    Outcome r = run({built("tests/quiz_driver")});
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

} // namespace
