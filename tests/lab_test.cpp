// The lab's exercises beyond the first key: the everyday loop, a crash repaired, a driver compiled, cores; and the docs' claims about gdb.
#include "support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <regex>
#include <set>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::string instructor_file(const std::string &name) { return source("docs/instructor/gdb/" + name); }

// Output read through a terminal has \r\n at its line ends. With every \r dropped, patterns and
// comparisons written with a bare \n match it.
std::string without_cr(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// Each pattern must match, in this order, each after the one before.
void expect_in_order(const std::string &out, const std::vector<std::string> &patterns)
{
    // Offset in out just past the previous match. What one pattern has consumed is gone for the
    // next: a pattern that begins with \n needs a newline of its own, not the one that ended the
    // pattern before it.
    size_t from = 0;
    for (const std::string &pattern : patterns) {
        std::smatch m;
        // A named copy, because std::regex_search refuses a temporary string when it fills a
        // std::smatch, whose iterators point into the text searched.
        std::string rest = out.substr(from);
        // A failed ASSERT leaves this helper alone, not the test that called it. The remaining
        // patterns are skipped and the caller goes on with its own checks.
        ASSERT_TRUE(std::regex_search(rest, m, std::regex(pattern))) << "no " << pattern << " after offset " << from << ":\n"
                                                                     << out;
        // The match's position counts from the start of rest, so it is added to from. With from at
        // 100, a match at 20 of length 5 moves it to 125.
        from += m.position(0) + m.length(0);
    }
}

// The result holds iterators into text, not copies, so the caller's string must outlive it.
// Without a match the test is marked failed but goes on, and any group of the result reads as an
// empty string.
std::smatch find(const std::string &text, const std::string &pattern)
{
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(pattern)))
        ADD_FAILURE() << "no line matches " << pattern << " in:\n" << text;
    return m;
}

// The quiz's reply on a pipe to one number: true for "Correct!".
bool quiz_accepts(const std::string &number)
{
    // The number goes in as one line, newline included, as if typed and entered. A rejected number
    // and a quiz that ended early look the same here: both give false.
    Launch how;
    how.input = number + "\n";
    return run({built("lintaver"), }, how).out.find("Correct!") != std::string::npos;
}

TEST(Lab, ABrokenLinkCrashesListGetAndTheRepairGetsCorrectBack)
{
    SKIP_WHEN_SANITIZED("AddressSanitizer's checks change list_get's code and registers");
    std::string out = command_file_output("lintaver-crash.gdb");
    fs::path dir = command_file_result("lintaver-crash.gdb", "lintaver", "scratch");
    // The group is copied into a std::string while out is alive. The patterns below are built
    // around this number; it is all digits, so it needs no escaping inside a regex.
    std::string input = find(out, R"(\ninput: (\d+)\n)")[1];
    // find does not stop the test when nothing matches, so this does. With an empty input the
    // patterns below would look for an index that is not there.
    ASSERT_FALSE(input.empty());
    // Asks a separate run of the quiz, outside the command file, so the number is checked
    // independently of the memory edits made in gdb.
    EXPECT_TRUE(quiz_accepts(input)) << "the file's input is not the number the quiz wants: " << input;
    // The order tells the story: crash, backtrace, registers and memory, then the repaired run to
    // Correct!, then a run that is turned down. The instruction reads 0x100(%rax) with rax at
    // 0x10, so the address that faults is 0x10 + 0x100 = 0x110.
    expect_in_order(out, {
        R"(Program received signal SIGSEGV, Segmentation fault\.\n(?:[^\n]*\n)?0x[0-9a-f]+ in list_get \(\)\n)",
        R"(#0  0x[0-9a-f]+ in list_get \(\)\n#1  0x[0-9a-f]+ in get_it \(\)\n#2  0x[0-9a-f]+ in main \(\) at \./lintaver\.cpp:93\n)",
        "main's index: " + input + "\n",
        R"(=> 0x[0-9a-f]+ <list_get\+\d+>:\s+mov\s+0x100\(%rax\),%rax\n)",
        R"(rax\s+0x10\s+16\n)",
        R"(faulting address: 0x110\n)",  // the bogus node plus next's offset
        R"(link in the header: 0x[0-9a-f]+ <choices_actual>:\s+0x10\n)",
        "\n" + input + R"(: [^\n]+\n\nCorrect!\n\[Inferior 1 \(process \d+\) exited normally\])",
        "\n" + input + R"(: Out of bounds\n\nHave a nice tall glass of \.\.\. NOPE\.\n)",
    });
    // The faulting address cannot be read; continue instead of signal 0 lets the signal kill the quiz.
    std::string input_file = (dir / "crash-input.txt").string();
    // The set command follows the pointer stored in choices and writes 0x10 into the first word it
    // points to, which breaks the link. The first continue runs into the fault, x/gx then tries
    // the address the signal reports, and the second continue delivers the pending SIGSEGV.
    std::string left = gdb(built("lintaver"), {"break get_it", "run < '" + input_file + "'",
                                              "set var *(char **) *(char **) &choices = (char *) 0x10", "continue",
                                              "x/gx $_siginfo._sifields._sigfault.si_addr", "continue"});
    EXPECT_NE(left.find("Cannot access memory at address 0x110"), std::string::npos) << left;
    EXPECT_NE(left.find("Program terminated with signal SIGSEGV, Segmentation fault."), std::string::npos) << left;
    // The run must end at the signal. A Correct! here would mean that a plain continue had got
    // past the broken link.
    EXPECT_EQ(left.find("Correct!"), std::string::npos) << left;
}

TEST(Lab, TheEverydayLoopDoesWhatTheWorksheetSays)
{
    SKIP_WHEN_SANITIZED("AddressSanitizer's checks change the lines the stops show");
    std::string out = command_file_output("zorvick1-loop.gdb");
    // The optional wording after "No breakpoints" lets both forms of gdb's message pass. The old
    // value of a[3] may be any integer, sign included, since the watch starts before the element
    // is filled; the new one is 8, the last of 2, 4, 6, 8.
    expect_in_order(out, {
        R"(Temporary breakpoint 1, demo \(\) at \./zorvick1\.cpp:37\n)",
        R"(after the tbreak stop:\nNo breakpoints(?: or watchpoints|, watchpoints, tracepoints, or catchpoints)\.\n)",
        R"(\nBreakpoint 3, demo \(\) at \./zorvick1\.cpp:42\n)",  // fill_seq's breakpoint 2 disabled
        R"(with fill_seq's breakpoint disabled:\n[^\n]+\n2\s+breakpoint\s+keep n\s[^\n]+zorvick1\.cpp:11\n3\s+breakpoint\s+keep y\s)",
        R"(after delete N and clear:\nNo breakpoints(?: or watchpoints|, watchpoints, tracepoints, or catchpoints)\.\n)",
        R"([Ww]atchpoint \d+: a\[3\]\n\nOld value = -?\d+\nNew value = 8\n)",
        R"(Watchpoint \d+ deleted because the program has left the block in\nwhich its expression is valid\.\n)",
        R"(\ndemo \(\) at \./zorvick1\.cpp:42\n42\s+printf)",  // advance
        R"(No breakpoints(?: or watchpoints|, watchpoints, tracepoints, or catchpoints)\.\n)",                // and nothing left behind
        R"(cmdline = '[^\n]*zorvick1 one two'\n)",
        R"(is "one two > /dev/null"\.\n)",
        R"(cmdline = '[^\n]*zorvick1 one two'\n)",             // a bare run keeps the arguments
        R"(the bare run goes on to its end:\n\[Inferior 1 \(process \d+\) exited normally\]\n)",  // and the redirection
        R"(is ""\.\n)",
        R"(after set args, the output is on gdb's again:\nAbout to do the demo\n\[0\]: 2\n)",
        R"(Demo Complete\n)",
    });
}

TEST(Lab, BreakpointsThatActPrintAndWatchReads)
{
    SKIP_WHEN_SANITIZED("AddressSanitizer's checks change the lines the stops show");
    std::string out = command_file_output("zorvick1-act.gdb");
    expect_in_order(out, {
        R"(round 0\nround 1\nround 2\nround 3\n\[Inferior 1 \(process \d+\) exited normally\])",
        R"(store a\[0\]\nstore a\[1\]\nstore a\[2\]\nstore a\[3\]\n)",
        R"(\d+\s+dprintf\s+keep y\s[^\n]+zorvick1\.cpp:12\n\s+breakpoint already hit 4 times\n\s+printf "store a\[%d\]\\n", i\n)",
        R"(Hardware read watchpoint \d+: arr\[2\]\n\nValue = 6\n0x[0-9a-f]+ in demo \(\) at \./zorvick1\.cpp:42\n)",
        R"(Hardware access \(read/write\) watchpoint \d+: arr\[1\]\n\nOld value = -?\d+\nNew value = 4\nfill_seq )",
        R"(Hardware access \(read/write\) watchpoint \d+: arr\[1\]\n\nValue = 4\n0x[0-9a-f]+ in demo \(\) at \./zorvick1\.cpp:42\n)",
    });
    // The silent command at the head of a breakpoint's commands suppresses gdb's stop
    // announcement, so this header must be missing from the whole output.
    EXPECT_EQ(out.find("Breakpoint 1, fill_seq"), std::string::npos) << "the silent commands still announced the stop:\n" << out;
}

// gdb on a terminal, running the quiz until it shows its prompt; Ctrl-C there stops it, and kill asks first.
TEST(Lab, CtrlCStopsTheWaitingQuiz)
{
    Launch how;
    // Ctrl-C works through a terminal: its driver turns the key into SIGINT for the foreground
    // process. On a pipe the byte would be plain input.
    how.terminal = true;
    how.cwd = KIT_BUILD_DIR;
    // -nx keeps the user's own init files out, and -iex turns debuginfod off before the program is
    // loaded, so no question about downloads comes up. Styling and paging are off because colour
    // codes or a pager's prompt would break the texts awaited below.
    Process g({"gdb", "-nx", "-q", "-iex", "set debuginfod enabled off", "-ex", "set style enabled off", "-ex", "set pagination off", built("lintaver")}, how);
    // Each text awaited must have come before the next is typed.
    std::string screen = read_up_to(g, "(gdb) ", 30'000);
    // read_up_to reports trouble as a test failure but cannot leave this test, so each step checks
    // before typing on.
    ASSERT_FALSE(HasFailure());
    g.write("run\n");
    // The size of the text seen so far is where the next search starts. Without it an earlier
    // "(gdb) " would satisfy a later wait at once, and the next line would be typed too soon.
    screen = read_up_to(g, "enter a number from 0 to 15: ", 30'000, screen.size());
    ASSERT_FALSE(HasFailure());
    g.write("\x03");
    screen = read_up_to(g, "(gdb) ", 30'000, screen.size());
    ASSERT_FALSE(HasFailure());
    g.write("backtrace\n");
    screen = read_up_to(g, "in main ()", 30'000, screen.size());
    ASSERT_FALSE(HasFailure());
    // The whole backtrace, up to the prompt after it, before kill is typed into its last line.
    screen = read_up_to(g, "(gdb) ", 30'000, screen.rfind("in main ()"));
    ASSERT_FALSE(HasFailure());
    g.write("kill\n");
    read_up_to(g, "(y or n) ", 30'000, screen.size());
    ASSERT_FALSE(HasFailure());
    // The y answers kill's question. With the quiz gone, quit has no live process to ask about, so
    // gdb ends without another answer.
    g.write("y\nquit\n");
    Outcome o = g.finish();
    // The whole session went through the terminal, and the pattern for main's frame ends in a bare
    // \n, so the carriage returns go first.
    screen = without_cr(o.out);
    EXPECT_NE(screen.find("Program received signal SIGINT, Interrupt."), std::string::npos) << screen;
    // The prompt's fflush may still be writing when the key comes; otherwise the quiz waits in read_index.
    EXPECT_TRUE(std::regex_search(screen, std::regex(R"(#\d+\s+0x[0-9a-f]+ in main \(\) at \./lintaver\.cpp:8[25]\n)"))) << screen;
    EXPECT_NE(screen.find("Kill the program being debugged? (y or n)"), std::string::npos) << "kill asked nothing:\n" << screen;
}

// The worksheet's driver, as its ```c block shows it.
std::string worksheet_driver()
{
    // The first c block of the worksheet is the one taken. The opening fence with its newline is 5
    // characters: found at 100, with the closing fence at 140, the text is the 35 characters from
    // 105. A missing fence gives an empty string.
    std::string text = read_file(source("docs/student/worksheet.md"));
    size_t at = text.find("```c\n");
    size_t end = text.find("```\n", at + 5);
    return at == std::string::npos || end == std::string::npos ? "" : text.substr(at + 5, end - at - 5);
}

TEST(Lab, DebugInformationAndOptimisationChangeWhatGdbShowsOfADriver)
{
    SKIP_WHEN_SANITIZED("the sanitized lintobel links only with the sanitizer's runtime");
    std::string out = command_file_output("driver-compile.gdb");
    fs::path dir = command_file_result("driver-compile.gdb", "lintaver", "scratch");
    std::string driver = read_file((dir / "driver.c").string());
    // worksheet_driver gives an empty string when it finds no block, so two empty texts would
    // compare equal below. This check rules that out.
    ASSERT_FALSE(driver.empty()) << out;
    EXPECT_EQ(driver, worksheet_driver()) << "the key builds another driver than the worksheet's";
    for (const char *build : {"driver-plain", "driver-O0", "driver-Og"})
        EXPECT_TRUE(fs::is_regular_file(dir / build)) << build << " was not built:\n" << out;
    // Cuts the transcript before the -O0 build's heading, so that the checks on plain cannot be
    // met by output from the builds with debug information.
    std::string plain = out.substr(0, out.find("== driver-O0"));
    // The newline directly after the address is the point: with line information gdb would go on
    // with the file and line there.
    EXPECT_TRUE(std::regex_search(plain, std::regex(R"(Breakpoint 1 at 0x[0-9a-f]+\n)"))) << "a line for a build without -g:\n" << plain;
    EXPECT_NE(plain.find("No current source file."), std::string::npos) << plain;
    // list fails, so it stands outside the command file, which would stop at the error.
    std::string listed = gdb((dir / "driver-plain").string(), {"list main"});
    EXPECT_NE(listed.find("No symbol table is loaded."), std::string::npos) << "list main found a source:\n" << listed;
    EXPECT_NE(plain.find("Single stepping until exit from function main,\nwhich has no line number information."),
              std::string::npos) << plain;
    // -O0: past the frame-pointer prologue, on the first statement; -Og: on the brace, at main's first byte.
    expect_in_order(out, {
        R"(== driver-O0\n)", R"(main \(\) at driver\.c:10\n10\s+int count = max_size\(\);\n)",
        R"(   0x[0-9a-f]+ <main>:\s+push\s+%rbp\n   0x[0-9a-f]+ <main\+1>:\s+mov\s+%rsp,%rbp\n)",
        R"(== driver-Og\n)", R"(main \(\) at driver\.c:9\n9\s+\{\ncount = <optimized out>\ntotal = <optimized out>\n)",
        R"(=> 0x[0-9a-f]+ <main>:\s+push\s)",
    });
}

TEST(Lab, AGcoreTakenAtABreakpointSaysSigtrap)
{
    SKIP_WHEN_SANITIZED("the sanitized demo's core holds the sanitizer's own mappings");
    std::string out = command_file_output("zorvick1-trap-core.gdb");
    fs::path dir = command_file_result("zorvick1-trap-core.gdb", "zorvick1", "scratch");
    EXPECT_TRUE(fs::is_regular_file(dir / "demo-stop.core")) << out;
    // A breakpoint stops the program with SIGTRAP, and gcore records that as the signal, so gdb
    // words the opening of the core as if the program had died of it.
    EXPECT_NE(out.find("Program terminated with signal SIGTRAP, Trace/breakpoint trap."), std::string::npos) << out;
    // Frame #0 must show twice with one line between: once as a stop with its source line, and
    // once at the head of a backtrace, which is why #1 must follow directly.
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(\n#0  demo \(\) at \./zorvick1\.cpp:37\n[^\n]*\n#0  demo \(\) at \./zorvick1\.cpp:37\n#1  )")))
        << out;
}

// Waits up to 10 s for the quiz to sit in read(2), system call 0: the prompt's write may still be under way.
void wait_until_reading(const std::string &pid)
{
    // The first field of this file is the number of the system call the process is blocked in, as
    // in "0 0x0 ..." for read and "1 0x1 ..." for write.
    std::string path = "/proc/" + pid + "/syscall";
    // The tries come to 1000 times 10 ms. The loop also ends at once for an empty pid or a file
    // that cannot be read, and the caller is not told which way it ended; its later checks on the
    // backtrace have to show that.
    for (int tries = 0; tries < 1000 && !pid.empty() && access(path.c_str(), R_OK) == 0; tries++) {
        // rfind with position 0 tests the start of the text alone. The space after the 0 makes it
        // the whole first field.
        if (read_file(path).rfind("0 ", 0) == 0)
            return;
        usleep(10'000);
    }
}

// Where core_pattern names a plain file, the kernel writes one for a quiz quit with Ctrl-\ at its prompt.
TEST(Lab, TheKernelWritesACoreOfAQuizQuitAtItsPrompt)
{
    SKIP_WHEN_SANITIZED("AddressSanitizer turns core files off by default");
    std::string pattern = read_file("/proc/sys/kernel/core_pattern");
    // Trims the trailing newline: for "core\n" the last other character is at 3, so erasing starts
    // at 4. If there is nothing but newlines, npos + 1 wraps to 0 and the string becomes empty,
    // which the next line catches.
    pattern.erase(pattern.find_last_not_of("\n") + 1);
    // A leading | pipes the core to a program, and a slash sends it to a path of its own. Only a
    // plain name is written into the process's working directory, where this test looks.
    if (pattern.empty() || pattern[0] == '|' || pattern.find('/') != std::string::npos)
        GTEST_SKIP() << "this machine hands cores to a program or another folder: " << pattern;
    TempDir dir("kit-kernel-core-");
    Launch how;
    how.terminal = true;
    how.cwd = dir.str();
    // The shell raises the core limit, which the quiz inherits, and exec then puts the quiz in the
    // shell's own process. The pid, the parent and the exit status are thus the quiz's own. Status
    // 77 reports that the limit could not be raised. The program's path arrives as $0, so it needs
    // no quoting in the script.
    Process quiz({"sh", "-c", "ulimit -c unlimited 2>/dev/null || exit 77; exec \"$0\"", built("lintaver")}, how);
    std::string prompt = quiz.read_until("enter a number from 0 to 15: ");
    // The newest process of exactly this name whose parent is this test process, so a quiz started
    // by another test run on the machine is not picked.
    std::string pid = output_of({"pgrep", "-n", "-x", "-P", std::to_string(getpid()), "lintaver"});
    pid.erase(pid.find_last_not_of("\n") + 1);
    // A quit during the prompt's write would leave a core without read_index on the stack, and the
    // last pattern of this test would fail.
    wait_until_reading(pid);
    quiz.write("\x1c");  // Ctrl-\, the quit key
    Outcome o = quiz.finish();
    if (o.status == 77)
        GTEST_SKIP() << "a hard limit of 0 forbids cores here";
    // The status follows the shell's convention for a death by signal: SIGQUIT is 3, so 131 is
    // expected.
    ASSERT_EQ(o.status, 128 + SIGQUIT) << o.out;
    std::vector<fs::path> cores;
    // The kernel may append the pid to the name, so the test takes whatever single file appears in
    // the fresh folder rather than a fixed name.
    for (const auto &entry : fs::directory_iterator(dir.path()))
        cores.push_back(entry.path());
    ASSERT_EQ(cores.size(), 1u) << "no core, or more than one, where core_pattern says: " << pattern;
    std::string out = gdb(built("lintaver"), {"core-file " + cores[0].string(), "backtrace"});
    EXPECT_NE(out.find("Program terminated with signal SIGQUIT, Quit."), std::string::npos) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(in read_index \([^\n]*\n#\d+\s+0x[0-9a-f]+ in main \(\) at \./lintaver\.cpp:85)"))) << out;
}

// The primer's recipe keeps step out of the C library, its assembly included, where its debug information is installed.
TEST(Lab, TheSkipRecipeKeepsStepOutOfTheCLibrarysAssembly)
{
    SKIP_WHEN_SANITIZED("the sanitizer intercepts strcmp");
    std::string primer = read_file(source("docs/student/primer.md"));
    std::smatch block;
    ASSERT_TRUE(std::regex_search(primer, block, std::regex(R"(```gdb\n((?:skip [^\n]*\n)+)```)"))) << "no skip recipe";
    std::vector<std::string> recipe = lines_of(block[1]);
    TempDir dir("kit-skip-");
    std::string input = (dir.path() / "input.txt").string();
    // Writes "0" and a newline to the file. The path is passed as $0, outside the script text, so
    // its characters cannot upset the shell.
    run({"sh", "-c", "echo 0 > \"$0\"", input});
    std::vector<std::string> to_strcmp = {"break lintaver.cpp:95", "run < '" + input + "' > /dev/null"};
    std::vector<std::string> plain = to_strcmp, skipped = recipe;
    plain.push_back("step");
    // The skip lines go ahead of the breakpoint and the run, so they are in force when step is
    // reached.
    skipped.insert(skipped.end(), to_strcmp.begin(), to_strcmp.end());
    skipped.push_back("step");
    // The control run, without the recipe. If step does not enter strcmp's assembly source here,
    // the second run would pass whether or not the recipe worked, so the test is skipped instead.
    std::string entered = gdb(built("lintaver"), plain);
    if (entered.find("strcmp") == std::string::npos || entered.find(".S:") == std::string::npos)
        GTEST_SKIP() << "no debug information for the C library's assembly here, so step stays out anyway:\n" << entered;
    std::string out = gdb(built("lintaver"), skipped);
    // With strcmp stepped over, step comes out on the next line of the quiz, 96, after the stop at
    // 95.
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(\n96\s+putc\('\\n', stdout\);\n)"))) << out;
    EXPECT_EQ(out.find(".S:"), std::string::npos) << out;
}

// What the primer and the worksheet say about gdb in prose, each as commands and what gdb prints.
TEST(Lab, TheDocsClaimsAboutGdbHold)
{
    SKIP_WHEN_SANITIZED("the docs show the delivered builds");
    struct Case {
        const char *claim, *program;
        std::vector<std::string> commands;
        const char *shape;
    };
    // The redirection keeps the program's own output away from gdb's, so the shapes can demand
    // that two gdb lines follow each other directly.
    const std::vector<std::string> at_fill = {"break fill_seq", "run > /dev/null"};
    ASSERT_FALSE(string_code().empty()) << "gdb saw no strchrnul run in zorvick1's printf";
    // The last case keeps a bare pointer from recording.shape.c_str(), so this object has to live,
    // unchanged, until the loop over the cases is done.
    const PrintfRecording recording = printf_recording();
    // Takes the first list by value, so at_fill itself stays as it is for the next case.
    auto then = [](std::vector<std::string> first, const std::vector<std::string> &more) {
        first.insert(first.end(), more.begin(), more.end());
        return first;
    };
    // Numbers such as $1 and Watchpoint 2 hold because each case gets a gdb of its own. In the
    // first case rax is all ones, so writing 1 to eax leaves 0xffffffff00000001. The byte 0xe8 at
    // $pc - 5 is the opcode of a five-byte near call, which shows that the stop is right behind
    // it. (1|true) allows for how the language in force prints a comparison, and \1 demands the
    // same address the backtrace printed.
    const Case cases[] = {
        {"a 32-bit register write in gdb keeps the upper half", "zorvick1",
         then(at_fill, {"set var $rax = -1", "set var $eax = 1", "p/x $rax"}), R"(\$1 = 0xffffffff00000001\n)"},
        {"output prints no newline", "zorvick1", {"output 42", "output 43", "echo |\\n"}, R"(4243\|\n)"},
        {"info locals shows i = 0 before the loop starts", "zorvick1", then(at_fill, {"info locals"}),
         R"(\n11\s+for \(int i = 0; i < n; i\+\+\)\ni = 0\n)"},
        {"break on fill_seq lands on its first instruction", "zorvick1", then(at_fill, {"print $pc == &fill_seq"}),
         R"(\$1 = (1|true)\n)"},
        {"functions without a canary stop on the brace too, at their first instruction", "zorvick1",
         {"break main", "run > /dev/null", "print $pc == &main"}, R"(main \(\) at \./zorvick1\.cpp:\d+\n\d+\s+\{\n\$1 = (1|true)\n)"},
        {"zorvick2's demo, with no canary, stops on its brace", "zorvick2",
         {"break demo", "run > /dev/null", "print $pc == &demo"}, R"(demo \(\) at \./zorvick2\.cpp:\d+\n\d+\s+\{\n\$1 = (1|true)\n)"},
        {"until at the loop's head runs out of fill_seq", "zorvick1", then(at_fill, {"next", "next", "until"}),
         R"(\n11\s+for[^\n]*\ndemo \(\) at \./zorvick1\.cpp:41\n)"},
        {"until on the body's last line stops at the test after it, as next does", "zorvick1", then(at_fill, {"next", "until"}),
         R"(\n12\s+a\[i\] = [^\n]*\n11\s+for \(int i = 0; i < n; i\+\+\)\n$)"},
        {"until at the test runs every round left, then stops in the caller just after the call", "zorvick1",
         then(at_fill, {"next", "next", "until", "print arr", "print *(unsigned char *) ($pc - 5) == 0xe8"}),
         R"(\ndemo \(\) at \./zorvick1\.cpp:41\n41\s[^\n]*\n\$1 = \{2, 4, 6, 8\}\n\$2 = (1|true)\n)"},
        {"a bare run after run < FILE reads that file again; set args empties it", "lintaver",
         {"run < /dev/null", "run", "show args", "set args", "show args"},
         R"(NUMBER\n\[Inferior 1 \(process \d+\) exited with code 01\]\n[\s\S]*NUMBER\n\[Inferior 1 \(process \d+\) exited with code 01\]\n[^\n]* is "< /dev/null"\.\n[^\n]* is ""\.\n)"},
        {"info symbol looks up the address its expression yields, and its refusal repeats the expression", "lintaver",
         {"break main", "run < /dev/null", "info symbol correct", "info symbol &correct"},
         R"(\nNo symbol matches correct\.\ncorrect in section \.data of [^\n]*lintaver\n)"},
        {"a watchpoint gdb keeps in software is announced without Hardware", "zorvick1",
         then(at_fill, {"set can-use-hw-watchpoints 0", "watch -l a[3]", "continue"}),
         R"(\nWatchpoint 2: -location a\[3\]\n\nWatchpoint 2: -location a\[3\]\n\nOld value = -?\d+\nNew value = 8\n)"},
        // gdb 13.1 and 16.3 both print this; the key tells graders that another gdb may print the Hardware name.
        {"a watchpoint on an expression with a register-held variable is kept in software", "zorvick1",
         then(at_fill, {"watch a[3]"}), R"(\nWatchpoint 2: a\[3\]\n)"},
        {"backtrace prints a caller's return address, and names it by the byte before", "zorvick1",
         then(at_fill, {"backtrace", "frame 1", "printf \"pc 0x%016lx\\n\", $pc", "info symbol $pc"}),
         R"(#1  (0x[0-9a-f]+) in demo \(\)[\s\S]*\npc \1\n)"},
        {"the echo shows the command gdb runs: +step after reverse-step", "zorvick1",
         {"set trace-commands on", "break demo", "run > /dev/null", "next", "record full", "next", "reverse-step",
          "record stop", "kill"},
         R"(\n\+reverse-step\n\+step ?\n)"},
        {"a run after delete stops nowhere; after disable and enable it stops again", "zorvick1",
         then(at_fill, {"delete", "run > /dev/null", "break fill_seq", "disable", "run > /dev/null", "enable",
                        "run > /dev/null"}),
         R"(\n\[Inferior 1 \(process \d+\) exited normally\]\n[^\n]*\n\[Inferior 1 \(process \d+\) exited normally\]\n\nBreakpoint 2, fill_seq )"},
        // What the primer says each kind of processor and gdb gives; this one must give its own kind's.
        {"recording a printf line stops at vector code the recorder does not know, or records it", "zorvick1",
         {"break demo", "run > /dev/null", "next", "next", "next", "record full", "next"}, recording.shape.c_str()},
    };
    for (const Case &c : cases) {
        std::string out = gdb(built(c.program), c.commands);
        // An EXPECT, so one claim that fails does not hide the result of those after it.
        EXPECT_TRUE(std::regex_search(out, std::regex(c.shape))) << c.claim << ": no " << c.shape << " in:\n" << out;
    }
}

// After attach, the quiz is inside read(); a finish comes back only once a number is typed in the quiz's terminal.
TEST(Lab, FinishAfterAttachWaitsForTheQuizsInput)
{
    Process quiz({built("lintaver")});
    std::string prompt = quiz.read_until("enter a number from 0 to 15: ");
    ASSERT_NE(prompt.find("enter a number from 0 to 15: "), std::string::npos) << "the quiz never asked:\n" << prompt;
    std::string pid = output_of({"pgrep", "-n", "-x", "-P", std::to_string(getpid()), "lintaver"});
    pid.erase(pid.find_last_not_of("\n") + 1);
    ASSERT_FALSE(pid.empty());
    Launch how;
    how.merge_stderr = true;  // gdb's refusals, in order with what it printed before them
    // In batch mode gdb announces neither the attach nor finish's start: info proc and an echo say where it is.
    Process g({"gdb", "-nx", "-batch", "-iex", "set debuginfod enabled off", "-ex", "set style enabled off", "-ex", "info proc",
               "-ex", "echo finishing\\n", "-ex", "finish", "-ex", "echo finished\\n", "-ex", "detach", "-p", pid}, how);
    // Attached and about to finish, however long that took; only then does the wait for "finished" begin.
    const std::string attached_line = "process " + pid + "\n", finishing = "finishing\n";
    std::string attached = g.read_until(finishing, 30'000);
    // Both marks are needed: the process line shows that gdb holds the right process, and the echo
    // that finish is next. A ptrace refusal is the machine's policy and skips the test; anything
    // else fails it.
    if (attached.find(attached_line) == std::string::npos || attached.find(finishing) == std::string::npos) {
        if (attached.find("ptrace: Operation not permitted") != std::string::npos)
            GTEST_SKIP() << "this machine forbids attaching";
        FAIL() << "gdb did not attach to " << pid << " and start finish:\n" << attached;
    }
    // In a passing run this wait expires, since finish cannot return while read has no input. The
    // search starts behind the "finishing" line.
    std::string so_far = g.read_until("finished\n", 2'000, attached.find(finishing) + finishing.size());
    EXPECT_EQ(so_far.find("finished"), std::string::npos) << "finish came back with no input typed:\n" << so_far;
    // The line lets read return, which completes finish; gdb then echoes "finished" and detaches.
    quiz.write("-1\n");
    Outcome o = g.finish();
    EXPECT_NE(o.out.find("finished"), std::string::npos) << o.out << o.err;
    // The quiz is collected after gdb, because it stays stopped until the detach and could not
    // answer or exit before that.
    Outcome q = quiz.finish();
    EXPECT_NE(q.out.find("Out of bounds"), std::string::npos) << q.out;
}

// A picture that shows a section's answers comes after its questions, with its text figure beside it.
TEST(Lab, PicturesThatShowAnswersFollowTheirQuestions)
{
    struct Case {
        const char *picture, *section;
    } const cases[] = {
        {"return-trap.svg", "### A5. "},
        {"address-spaces.svg", "### B5. "},
    };
    std::string text = read_file(source("docs/student/worksheet.md"));
    for (const Case &c : cases) {
        // The section runs from its heading to the next line that begins with #, whatever the
        // heading's level, or to the end of the text. A missing heading makes start + 1 wrap to 0,
        // which does no harm before the check below.
        size_t start = text.find(std::string("\n") + c.section), end = text.find("\n#", start + 1);
        ASSERT_NE(start, std::string::npos) << c.section;
        std::string section = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        size_t picture = section.find(std::string("](") + c.picture + ")");
        ASSERT_NE(picture, std::string::npos) << c.picture << " is not in " << c.section;
        static const std::regex question(R"(\n\d+\. )");
        std::smatch last;
        // Keeps the last numbered line of the section. Positions from the iterator count from the
        // section's start, as picture does, so the two can be compared.
        for (auto it = std::sregex_iterator(section.begin(), section.end(), question); it != std::sregex_iterator(); ++it)
            last = *it;
        ASSERT_FALSE(last.empty()) << c.section << " has no questions";
        EXPECT_GT(picture, static_cast<size_t>(last.position(0))) << c.picture << " comes before " << c.section << "'s last question";
        // The blank line after the picture must lead straight into a code fence, so the fence's
        // own leading newline is the second of the pair. With the pair at 210, the fence pattern
        // must be found at 211. If neither is there, npos is compared with 0 and the check fails.
        EXPECT_EQ(section.find("\n```\n", picture), section.find("\n\n", picture) + 1) << c.picture << " has no text figure right after it";
    }
}

// The worksheet's made-up chain: each position stands under the letter of its node.
TEST(Lab, TheWorksheetsChainPictureLinesUpItsPositions)
{
    std::vector<std::string> lines = lines_of(read_file(source("docs/student/worksheet.md")));
    auto chain = std::find_if(lines.begin(), lines.end(), [](const std::string &l) { return l.find("first -> ") != std::string::npos; });
    ASSERT_TRUE(chain != lines.end() && chain + 1 != lines.end());
    const std::string &letters = *chain, &positions = *(chain + 1);
    int position = 0;
    // Each arrow is three characters long and a node's letter follows it. In a line that starts
    // with "first -> " the arrow is at 6, so the first letter is in column 9, and the line below
    // must have 0 there.
    for (size_t at = letters.find("-> "); at != std::string::npos; at = letters.find("-> ", at + 3)) {
        size_t column = at + 3;
        if (letters.compare(column, 4, "null") == 0)
            break;
        // The positions line may be shorter than the chain, so the column is checked before it is
        // used as an index.
        ASSERT_LT(column, positions.size()) << positions;
        // Adding to '0' gives the right character for one digit, which covers the positions 0 to 4
        // expected here.
        EXPECT_EQ(positions[column], '0' + position) << "position " << position << " is not under its node:\n"
                                                     << letters << "\n" << positions;
        position++;
    }
    // Counts the nodes before null, so a chain that was shortened or lengthened is noticed even if
    // its digits line up.
    EXPECT_EQ(position, 5);
}

} // namespace

namespace {

// The lab's command files say what they need on their first line, and the key cites only Lab tests that exist.
TEST(Lab, TheLabsCommandFilesSayWhatTheyNeedAndTheKeyCitesRealTests)
{
    const char *const files[] = {"lintaver-crash.gdb", "zorvick1-loop.gdb", "zorvick1-act.gdb", "zorvick1-trap-core.gdb",
                                 "driver-compile.gdb"};
    // The whole first line must match, and the optional words have a fixed order:
    // "program=lintaver scratch unsanitized" passes, while the same two words swapped do not.
    std::regex needs(R"(# needs: program=(lintaver|zorvick1|zorvick2)( terminal)?( scratch)?( unsanitized)?( attach)?)");
    for (const char *file : files) {
        std::vector<std::string> lines = lines_of(read_file(instructor_file(file)));
        ASSERT_FALSE(lines.empty()) << file;
        EXPECT_TRUE(std::regex_match(lines[0], needs)) << file << ": " << lines[0];
    }
    // GoogleTest registers the tests before main runs, so the suite can be looked up from inside
    // one of its own tests. Tests that are filtered out or skipped are still listed, and a
    // citation of one of them counts as real.
    const testing::TestSuite *suite = nullptr;
    for (int i = 0; i < testing::UnitTest::GetInstance()->total_test_suite_count(); i++)
        if (std::string(testing::UnitTest::GetInstance()->GetTestSuite(i)->name()) == "Lab")
            suite = testing::UnitTest::GetInstance()->GetTestSuite(i);
    ASSERT_NE(suite, nullptr);
    std::set<std::string> tests;
    for (int i = 0; i < suite->total_test_count(); i++)
        tests.insert(suite->GetTestInfo(i)->name());
    int cited = 0;
    for (const char *doc : {"docs/instructor/answer-key.md", "docs/instructor/walkthrough.md"}) {
        std::string text = read_file(source(doc));
        std::regex lab(R"(Lab\.(\w+))");
        for (std::sregex_iterator it(text.begin(), text.end(), lab), end; it != end; ++it, cited++)
            EXPECT_TRUE(tests.count((*it)[1])) << doc << " cites a test that does not exist: " << (*it)[0];
    }
    // Guards against a check that passes because nothing was cited or the pattern no longer fits
    // the way the documents write test names.
    EXPECT_GE(cited, 8);
}

} // namespace

namespace {

// A line typed into a recorded session, and its reply up to the next prompt (or the given text).
std::string typed(Process &p, const std::string &line, const std::string &until = "(gdb) ")
{
    // The length of the output before the line is sent. Taken after the write, it might already
    // include part of the reply.
    size_t from = p.read_until("", 0).size();
    // A carriage return is what the Enter key sends on a terminal.
    p.write(line + "\r");
    std::string out = p.read_until(until, 30'000, from);
    // An EXPECT, because an ASSERT cannot be used in a function that returns a value. The session
    // goes on after a failure, and an empty until is found at once, which suits a line with no
    // prompt after it.
    EXPECT_NE(out.find(until, from), std::string::npos) << "after \"" << line << "\" no \"" << until << "\":\n"
                                                        << out.substr(from);
    return without_cr(out.substr(from));
}

// ./record runs the kit's own programs only; a core file and a waiting quiz are opened from inside its session.
TEST(Lab, ACoreFileAndAWaitingQuizOpenInsideARecordedSession)
{
    SKIP_WHEN_SANITIZED("the sanitized demo's core holds the sanitizer's own mappings");
    TempDir dir("kit-inside-");
    output_of({"tar", "-xzf", built(KIT_HANDOUT_TOP ".tar.gz"), "-C", dir.str()});
    fs::path kit = dir.path() / KIT_HANDOUT_TOP;
    Launch how;
    how.terminal = true;
    how.cwd = kit.string();
    // The quiz is started by the test, not by the recorded session, so pgrep can find it by its
    // parent and the session has to reach it by attaching.
    Process waiting({(kit / "lintaver").string()});
    waiting.read_until(": ");
    std::string pid = output_of({"pgrep", "-n", "-x", "-P", std::to_string(getpid()), "lintaver"});
    pid.erase(pid.find_last_not_of("\n") + 1);
    ASSERT_FALSE(pid.empty());

    Process p({"env", "TERM=dumb", "./record", "./zorvick1"}, how);
    p.read_until("(gdb) ");
    typed(p, "break demo");
    typed(p, "run > /dev/null");
    // The relative name puts the core in the kit's folder, the session's working directory, where
    // core-file finds it under the same name.
    typed(p, "gcore demo.core");
    typed(p, "kill", "(y or n) ");
    typed(p, "y");
    std::string core = typed(p, "core-file demo.core");
    EXPECT_NE(core.find("Program terminated with signal SIGTRAP, Trace/breakpoint trap."), std::string::npos) << core;
    typed(p, "file ./lintaver", "(y or n) ");
    typed(p, "y");
    std::string attached = typed(p, "attach " + pid);
    // Remembered rather than acted on here: the session still has to be closed, its status checked
    // and the waiting quiz answered before the test may report a skip.
    bool forbidden = attached.find("ptrace: Operation not permitted") != std::string::npos;
    if (!forbidden) {
        std::string trace = typed(p, "backtrace");
        EXPECT_TRUE(std::regex_search(trace, std::regex(R"(in read_index \([^\n]*\n#\d+\s+0x[0-9a-f]+ in main \(\))"))) << trace;
        // The quiz stays stopped while gdb holds it, so it must be let go before the -1 below can
        // be read and answered.
        typed(p, "detach");
    }
    typed(p, "quit", "");
    Outcome o = p.finish();
    EXPECT_EQ(o.status, 0) << o.out;
    waiting.write("-1\n");
    EXPECT_NE(waiting.finish().out.find("Out of bounds"), std::string::npos);
    if (forbidden)
        GTEST_SKIP() << "this machine forbids attaching; the core file was read inside the session";
}

} // namespace

namespace {

// In the TUI the source window takes the arrow keys: Ctrl-P recalls a command, the up arrow does not.
TEST(Lab, TheTuiRecallsCommandsWithCtrlPNotWithTheArrows)
{
    Launch how;
    how.terminal = true;
    how.cwd = KIT_BUILD_DIR;
    struct Case {
        const char *keys, *name;
        bool tui, recalled;
    };
    // The keys are pressed twice because the newest entry in the history is the layout or echo
    // command; the print lies one step further back.
    const Case cases[] = {
        {"\x10\x10", "Ctrl-P twice in the TUI", true, true},
        {"\x1bOA\x1bOA", "the up arrow twice in the TUI", true, false},
        {"\x1bOA\x1bOA", "the up arrow twice without it", false, true},  // the same keys do recall at the plain prompt
    };
    for (const Case &c : cases) {
        // TERM=xterm gives the TUI a terminal it can draw on and makes the arrow keys' escape
        // sequences known.
        Process g({"env", "TERM=xterm", "gdb", "-nx", "-q", "-iex", "set debuginfod enabled off", "-ex", "set style enabled off",
                   built("lintaver")},
                  how);
        std::string screen = g.read_until("(gdb) ");
        g.write("print 6 * 7\r");
        screen = g.read_until("$1 = 42", 30'000, screen.size());
        // Either command also stands between the print and the final Enter. Right after print,
        // Enter on an empty line would repeat it and show $2 = 42 without any recall.
        g.write(c.tui ? "layout src\r" : "echo\r");
        screen = g.read_until("(gdb) ", 30'000, screen.size());
        g.write(c.keys);
        g.write("\r");
        // The value history numbers the results, so a recalled print shows $2, which cannot be
        // confused with the first. Where no recall is expected, this wait runs to its end.
        std::string after = g.read_until("$2 = 42", 2'000, screen.size());
        g.write("tui disable\rquit\r");
        Outcome o = g.finish();
        // The search starts behind the text seen before the keys were sent, and whether it finds
        // the second result must equal what the case expects, in either direction.
        EXPECT_EQ(after.find("$2 = 42", screen.size()) != std::string::npos, c.recalled) << c.name << ":\n" << without_cr(o.out);
    }
}

} // namespace
