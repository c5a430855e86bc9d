// The evidence a student's sessions hold, read from sessions made as students make them: the
// quiz's "Correct!" by every route its number can take, and a walk spread over sessions.
#include "grade.hpp"
#include "grade_session.hpp"

#include <gtest/gtest.h>

using namespace kg;
using namespace kg_test;

namespace {

// The quiz's reply to position 3 when 3 is right: the number, the completing quotation, a blank
// line, the verdict (the quiz's own printf, putc and puts).
const std::string right3 = "3: C++ makes it harder, but when you do, it blows away your whole leg.\r\n\r\nCorrect!\r\n";
const std::string prompt = "enter a number from 0 to 15: ";
const std::string exited = "[Inferior 1 (process 9) exited normally]\r\n";

struct CorrectCase {
    const char *name;
    Session session;
    std::vector<long> credited;
};

std::vector<CorrectCase> correct_cases()
{
    std::vector<CorrectCase> cases;
    auto add = [&](const char *name, Session s, std::vector<long> credited) { cases.push_back({name, std::move(s), std::move(credited)}); };
    {
        Session s = marked();
        s.in("run\r").out("run\r\n+run\r\nStarting program: /home/ada/kit/lintaver \r\n" + prompt);
        s.in("3\r").out("3\r\n" + right3 + exited + "(gdb) ");
        add("TypedAtThePrompt", s, {3});
    }
    {
        Session t = marked();  // the prompt's echo of "+3" is not what the quiz read; its reply is
        t.in("run\r").out("run\r\n+run\r\nStarting program: /home/ada/kit/lintaver \r\n" + prompt);
        t.in("+3\r").out("+3\r\n" + right3 + exited + "(gdb) ");
        add("TypedWithASign", t, {3});
    }
    {
        Session s = marked();
        s.gdb("run < answer.txt", "Starting program: /home/ada/kit/lintaver < answer.txt\r\n" + prompt + right3 + exited);
        add("RunFromAFile", s, {3});
    }
    {
        Session s = marked();
        s.gdb("run <<< 3", "Starting program: /home/ada/kit/lintaver <<< 3\r\n" + prompt + right3 + exited);
        add("RunFromAHereString", s, {3});
    }
    {
        Session s = marked();
        s.gdb("break get_it", "Breakpoint 1 at 0x1a30: file lintobel.cpp, line 40.\r\n");
        s.gdb("run < answer.txt", "Starting program: /home/ada/kit/lintaver < answer.txt\r\n" + prompt +
                                      "\r\nBreakpoint 1, 0x0000555555555a30 in get_it ()\r\n");
        s.gdb("finish", "Run till exit from #0  0x0000555555555a30 in get_it ()\r\n0x00005555555553f2 in main ()\r\n");
        s.gdb("continue", "Continuing.\r\n" + right3 + exited);
        add("ABreakpointThenContinue", s, {3});
    }
    {
        Session s = marked();  // a breakpoint between the quotation and the verdict
        s.gdb("break puts", "Breakpoint 1 at 0x7ffff7e4fe10\r\n");
        s.gdb("run <<< 3", "Starting program: x\r\n" + prompt + right3.substr(0, right3.find("Correct!")) +
                               "Breakpoint 1, 0x00007ffff7e4fe10 in puts () from /lib/x86_64-linux-gnu/libc.so.6\r\n");
        s.gdb("continue", "Continuing.\r\nCorrect!\r\n" + exited);
        add("AStopBetweenTheQuotationAndTheVerdict", s, {3});
    }
    {
        Session s = marked();
        s.gdb("run <<< 5", "Starting program: x\r\n" + prompt + "5: So don't use C.\r\n\r\nHave a nice tall glass of ... NOPE.\r\n" + exited);
        s.gdb("run <<< 99", "Starting program: x\r\n" + prompt + "99: Out of bounds\r\n\r\nHave a nice tall glass of ... NOPE.\r\n" + exited);
        add("WrongAnswers", s, {});
    }
    {
        Session s = marked();  // a wrong answer whose verdict was forced with set var: the quotation is not the completing one
        s.gdb("run <<< 5", "Starting program: x\r\n" + prompt + "5: So don't use C.\r\n\r\nBreakpoint 1, main () at ./lintaver.cpp:97\r\n");
        s.gdb("set var diff = 0", "");
        s.gdb("continue", "Continuing.\r\nCorrect!\r\n" + exited);
        add("AVerdictForcedOnAnotherQuotation", s, {});
    }
    {
        Session s = marked();
        s.gdb("echo 3: C++ makes it harder, but when you do, it blows away your whole leg.\\n\\nCorrect!\\n", right3);
        s.gdb("printf \"3: C++ makes it harder, but when you do, it blows away your whole leg.\\n\\nCorrect!\\n\"", right3);
        s.gdb("shell printf '3: C++ makes it harder, but when you do, it blows away your whole leg.\\n\\nCorrect!\\n'", right3);
        add("PrintedByGdbOrTheShell", s, {});
    }
    {
        Session s = marked();  // a command file of the student's own whose echo trace-commands shows as "++echo"
        s.gdb("source mine.gdb", "++echo 3: C++ makes it harder, but when you do, it blows away your whole leg.\\n\\nCorrect!\\n\r\n" + right3);
        add("EchoedByASourcedFile", s, {});
    }
    {
        Session s = marked();  // a sourced file that runs the quiz: its output counts
        s.gdb("source mine.gdb", "++run < answer.txt\r\nStarting program: x < answer.txt\r\n" + prompt + right3 + exited);
        add("ASourcedFileThatRunsTheQuiz", s, {3});
    }
    return cases;
}

TEST(Evidence, CorrectIsCreditedFromTheQuizsOwnReplyByEveryRoute)
{
    for (const CorrectCase &c : correct_cases()) {
        Walk w = read_walk(c.session.read(), facts(), {"mine.gdb"});
        EXPECT_EQ(w.correct, c.credited) << c.name;
    }
}

// The second session walks silently past the nodes the first printed, and prints the rest.
TEST(Evidence, AWalkSplitOverTwoSessionsIsTheWholeChain)
{
    auto slots = [](size_t from, size_t to) {
        Session s = marked();
        s.in("while $p\r").out("while $p\r\n>");
        std::string body = "printf \"%d\\n\", ($p - (char *)&nodes)/264";
        s.in(body + "\r").out(body + "\r\n>");
        s.in("set $p = *(char **)($p + 256)\r").out("set $p = *(char **)($p + 256)\r\n>");
        std::string reply;
        for (size_t i = from; i < to; ++i)
            reply += std::to_string(walk_chain[i]) + "\r\n";
        s.in("end\r").out("end\r\n" + reply + "(gdb) ");
        return s;
    };
    struct {
        const char *name;
        std::vector<std::pair<size_t, size_t>> parts;
        size_t seen;
    } const cases[] = {
        {"OneSession", {{0, 15}}, 15},
        {"FirstPartOnly", {{0, 8}}, 8},
        {"TheRestAfterASilentWalk", {{0, 8}, {8, 15}}, 15},
        {"TheRestInTheOtherOrder", {{8, 15}, {0, 8}}, 15},
        {"InThreeParts", {{0, 4}, {4, 9}, {9, 15}}, 15},
        {"ANodeLeftOut", {{0, 8}, {9, 15}}, 8},
        {"TheRestWithoutTheFirstPart", {{8, 15}}, 0},
    };
    for (const auto &c : cases) {
        Walk w;
        for (const auto &[from, to] : c.parts)
            add_walk(w, read_walk(slots(from, to).read(), facts(), {}));
        EXPECT_EQ(chain_seen(w, walk_chain), c.seen) << c.name;
    }
}

}  // namespace
