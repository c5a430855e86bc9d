// Every machine a class has: the kit's own target description, forced on so that its route is proven
// here (no AMX needed), and the handout's ./check, on this machine and on machines simulated by
// programs of the test's own put first on the PATH.
#include "support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <regex>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

const std::string forced_line = "kit: applied the kit's target description (x86-64-kit.xml), as KIT_TDESC_FORCE asks";
const std::string force = "KIT_TDESC_FORCE=1";
const std::string unforced = "KIT_TDESC_FORCE";  // removed from the environment
// In its stead, a variable as long, so that the program's stack lies where it lies when forced.
const std::string unforced_padding = "KIT_TDESC_UNSET=1";

// gdb's reading of ymm0's upper half, after this label: with the description never read
// ("<unavailable>"); without it a number where the processor has AVX, and else no register at all.
const std::string ymm_label = "ymm0's upper half:";  // gdb's echo drops a trailing blank
const std::vector<std::string> read_ymm = {"echo " + ymm_label, "output $ymm0.v2_int128[1]", "echo \\n"};
std::string ymm_without()
{
    return processor_has("avx") ? R"(\d+\n)" : "";
}
const std::string no_ymm = "Attempt to extract a component of a value that is not a structure.";

// gdb that error (with its own words) in a call of the program's function.
const std::regex call_failed(R"(Couldn't write|Couldn't get|Bad address|The program being debugged was signaled)");

Outcome run_in(const std::vector<std::string> &argv, const std::string &cwd, const std::vector<std::string> &env,
               bool terminal = false)
{
    Launch how;
    how.cwd = cwd;
    how.env = env;
    how.terminal = terminal;
    return run(argv, how);
}

// gdb on a program with a command file, as an instructor or the key runs it: no tdesc from the launcher.
std::string command_file(const std::string &file, const std::string &program, const std::string &cwd,
                         const std::vector<std::string> &env)
{
    Outcome r = run_in({gdb_program(), "-nx", "-batch", "-ex", "set style enabled off", "-x", file, program}, cwd, env);
    return r.out + r.err;
}

// Output that differs between two runs of the same commands on the same program whatever the
// target description: process ids, and the kit's own line.
std::string comparable(std::string out)
{
    out = std::regex_replace(out, std::regex(R"(process \d+)"), "process N");
    out = std::regex_replace(out, std::regex(R"(LWP \d+)"), "LWP N");
    // The canary, new in every run.
    out = std::regex_replace(out, std::regex(R"(0x[1-9a-f][0-9a-f]{13,15}\b)"), "0xCANARY");
    // gdb 16 without the description reads a core's XSAVE note, and on some processors (AVX-512)
    // finds the one it wrote itself too small; with the description it reads no XSAVE note at all.
    out = std::regex_replace(out, std::regex(R"((^|\n)warning: Section `\.reg-xstate/\d+' in core file too small\.(?=\n))"), "");
    return std::regex_replace(out, std::regex("(^|\n)kit: [^\n]*\n"), "$1");
}

std::string prologue_of(const std::string &text)
{
    size_t from = text.find("# kit: the kit's own target description");
    std::string end = "# kit: end of the target description\n";
    size_t to = text.find(end, from);
    return from == std::string::npos || to == std::string::npos ? "" : text.substr(from, to + end.size() - from);
}

// What the program printed until TEXT showed at or after byte FROM; the test fails when it did not show.
fs::path unpack_handout(const TempDir &dir)
{
    output_of({"tar", "-xzf", built(KIT_HANDOUT_TOP ".tar.gz"), "-C", dir.str()});
    return dir.path() / KIT_HANDOUT_TOP;
}

struct Call {
    const char *program;
    std::vector<std::string> commands;
    const char *shows;  // what the call's result must print, as a regex
};

const Call calls[] = {
    {"zorvick1", {"break fill_seq", "run > /dev/null", "finish", "delete", "call fill_seq(arr, 4)", "print arr"},
     R"(\$1 = \{2, 4, 6, 8\})"},
    {"zorvick2", {"break fill_seq", "run > /dev/null", "finish", "delete", "call fill_seq(arr, 4)", "print *arr@4"},
     R"(\$1 = \{2, 4, 6, 8\})"},
    {"lintaver", {"break main", "run < /dev/null > /dev/null", "print (int) max_size() == 15"}, R"(\$1 = (1|true))"},
    {"lintaver", {"break main", "run < /dev/null > /dev/null", "print (int) getpid() > 1"}, R"(\$1 = (1|true))"},
    {"zorvick1", {"break demo", "run > /dev/null", "delete", "print demo()"}, R"(\$1 = (true|false))"},
};

} // namespace

// Given the description, gdb reads no register's upper half from the XSAVE area (which it reads
// without it where the processor has AVX), and every call still works.
TEST(TargetDescription, ForcedOnEveryCallWorksAsWithout)
{
    SKIP_WHEN_SANITIZED("calls into the sanitized demos print the sanitizer's own reports");
    for (const Call &c : calls) {
        // Standard output only: gdb's warnings on standard error come in their own order.
        auto output = [&](bool with) {
            std::vector<std::string> argv = {gdb_program(), "-nx", "-batch", "-ex", "set style enabled off"};
            if (with)
                argv.insert(argv.end(), {"-iex", "set tdesc filename " + built("x86-64-kit.xml")});
            for (const std::string &command : c.commands)
                argv.insert(argv.end(), {"-ex", command});
            for (const std::string &command : read_ymm)
                argv.insert(argv.end(), {"-ex", command});
            argv.push_back(built(c.program));
            Outcome r = run_in(argv, KIT_BUILD_DIR, {});
            return std::pair{r.out, r.err};
        };
        auto [out, err] = output(true);
        std::string label = std::string(c.program) + " " + c.commands.back();
        EXPECT_TRUE(std::regex_search(out, std::regex(c.shows))) << label << ":\n" << out << err;
        EXPECT_FALSE(std::regex_search(out + err, call_failed)) << label << ":\n" << out << err;
        size_t last = out.rfind(ymm_label);
        ASSERT_NE(last, std::string::npos) << label << ":\n" << out << err;
        EXPECT_EQ(out.substr(last + ymm_label.size()), "<unavailable>\n") << "not applied:\n" << out;
        if (!tdesc_applied()) {
            auto [plain, plain_err] = output(false);
            size_t plain_last = plain.rfind(ymm_label);
            ASSERT_NE(plain_last, std::string::npos) << label << ":\n" << plain << plain_err;
            EXPECT_EQ(comparable(out.substr(0, last)), comparable(plain.substr(0, plain_last)))
                << label << ": the calls print otherwise without the description";
            EXPECT_TRUE(std::regex_match(plain.substr(plain_last + ymm_label.size()), std::regex(ymm_without())))
                << label << ": gdb without the description reads ymm0 as the processor has it:\n" << plain;
            EXPECT_EQ(plain_err.find(no_ymm) == std::string::npos, processor_has("avx")) << plain_err;
        }
    }
}

// The launcher's setting: with KIT_TDESC_FORCE, every gdb the tests start has the description.
TEST(TargetDescription, TheTestsLauncherAppliesItWhenForced)
{
    std::vector<std::string> argv = gdb_command();
    bool has = std::find(argv.begin(), argv.end(), "set tdesc filename " + built("x86-64-kit.xml")) != argv.end();
    EXPECT_EQ(has, tdesc_applied());
    EXPECT_EQ(tdesc_applied(), getenv("KIT_TDESC_FORCE") != nullptr || (processor_has_amx() && KIT_GDB_MAJOR < 16));
}

// Why the description lets gdb 13 call on a processor with AMX: given one, gdb never reads or writes the
// XSAVE area (where writing it back fails there), only the legacy FXSAVE one; without one it does.
TEST(TargetDescription, GivenItGdbLeavesTheExtendedStateAlone)
{
    SKIP_WHEN_SANITIZED("calls into the sanitized demos print the sanitizer's own reports");
    TempDir dir;
    for (bool with : {true, false}) {
        std::string log = (dir.path() / (with ? "with" : "without")).string();
        std::vector<std::string> argv = {"strace", "-o", log, "-e", "trace=ptrace", gdb_program(), "-nx", "-batch"};
        if (with)
            argv.insert(argv.end(), {"-iex", "set tdesc filename " + built("x86-64-kit.xml")});
        for (const char *command : {"break fill_seq", "run > /dev/null", "finish", "delete", "call fill_seq(arr, 4)", "print arr"})
            argv.insert(argv.end(), {"-ex", command});
        argv.push_back(built("zorvick1"));
        Outcome r = run_in(argv, KIT_BUILD_DIR, {unforced});
        EXPECT_NE(r.out.find("= {2, 4, 6, 8}"), std::string::npos) << r.out << r.err;
        std::string calls = read_file(log);
        bool xstate = calls.find("NT_X86_XSTATE") != std::string::npos, fxsave = calls.find("PTRACE_SETFPREGS") != std::string::npos;
        EXPECT_EQ(xstate, !with) << (with ? "with" : "without") << " the description:\n" << calls.substr(0, 4000);
        EXPECT_EQ(fxsave, with) << (with ? "with" : "without") << " the description:\n" << calls.substr(0, 4000);
    }
}

// session.gdb and every instructor command file that starts a program carry the same prologue.
TEST(TargetDescription, EveryCommandFileHasThePrologue)
{
    std::string prologue = prologue_of(read_file(source("docs/student/session.gdb")));
    ASSERT_FALSE(prologue.empty()) << "session.gdb has no target description prologue";
    int files = 0;
    for (const fs::directory_entry &e : fs::directory_iterator(source("docs/instructor/gdb"))) {
        std::string name = e.path().filename().string();
        if (e.path().extension() != ".gdb")
            continue;
        files++;
        std::string text = read_file(e.path().string());
        EXPECT_EQ(prologue_of(text), prologue) << name << " lacks the prologue as session.gdb has it";
        // Before the first command that starts or attaches to a program.
        std::smatch start;
        if (std::regex_search(text, start, std::regex(R"((^|\n)(run|start|starti|attach)\b)")))
            EXPECT_LT(text.find(prologue), static_cast<size_t>(start.position(0))) << name;
    }
    EXPECT_GT(files, 10);
}

void check_forced(const char *file, const std::string &with, const std::string &without);

// A command file's forced run, made as the CommandFiles fixture makes its one unforced run: the same
// gdb arguments, program path and screen, an environment of the same size (the fixture puts a
// variable as long in KIT_TDESC_FORCE's stead), so the program's stack lies where it lay there.
struct ForcedRun {
    std::unique_ptr<Process> gdb;
    bool terminal = false;
};

ForcedRun start_forced(const std::string &file, const std::string &program, const std::string &cwd)
{
    std::string path = source("docs/instructor/gdb/" + file);
    std::vector<std::string> argv = gdb_command();
    argv.insert(argv.end(), {"-x", path, "-ex", "quit", built(program)});
    ForcedRun run;
    run.terminal = command_file_needs(read_file(path)).terminal;
    Launch how;
    how.cwd = cwd;
    how.env = {force};
    how.terminal = run.terminal;
    run.gdb = std::make_unique<Process>(argv, how);
    return run;
}

std::string finished(ForcedRun &run)
{
    Outcome r = run.gdb->finish();
    std::string out = r.out + r.err;
    if (run.terminal)
        out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
    return out;
}

std::string replaced(std::string text, const std::string &what, const std::string &with)
{
    for (size_t at = text.find(what); !what.empty() && at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// The prologue's route, as an instructor runs a command file from the build directory: forced, it
// says so in one line and every file prints what it prints without it; unforced, nothing changes.
// Where the tests' launcher applies no description, the unforced side is the fixture's one run.
TEST(TargetDescription, CommandFilesForcedPrintTheirAnswersAsWithout)
{
    SKIP_WHEN_SANITIZED("the command files' answers are checked on the delivered builds");
    bool from_fixture = !tdesc_applied();
    struct Case {
        const char *file, *program;
    } cases[] = {
        {"lintaver-key.gdb", "lintaver"},  {"lintaver.gdb", "lintaver"},       {"overrun.gdb", "zorvick1"},
        {"overrun.gdb", "zorvick2"},       {"zorvick1-key.gdb", "zorvick1"},   {"zorvick1.gdb", "zorvick1"},
        {"zorvick1-steps.gdb", "zorvick1"}, {"zorvick1-record.gdb", "zorvick1"}, {"zorvick2-key.gdb", "zorvick2"},
        {"zorvick2.gdb", "zorvick2"},      {"zorvick2-watch.gdb", "zorvick2"}, {"zorvick2-heap-overrun.gdb", "zorvick2"},
        {"thread-block.gdb", "zorvick2"},
    };
    if (from_fixture) {
        // Started all at once, then read in turn: they run side by side.
        std::vector<ForcedRun> runs;
        for (const Case &c : cases)
            runs.push_back(start_forced(c.file, c.program, KIT_BUILD_DIR));
        for (size_t i = 0; i < runs.size(); i++)
            check_forced(cases[i].file, finished(runs[i]), command_file_output(cases[i].file, cases[i].program));
    } else {
        for (const Case &c : cases) {
            std::string file = source(std::string("docs/instructor/gdb/") + c.file);
            std::string with = command_file(file, "./" + std::string(c.program), KIT_BUILD_DIR, {force});
            std::string without = command_file(file, "./" + std::string(c.program), KIT_BUILD_DIR, {unforced, unforced_padding});
            check_forced(c.file, with, without);
        }
    }
    // The files that write what they make into the folder they run in, run where the description lies too:
    // forced, in a folder whose path is as long as the fixture's (the shell gdb starts the program
    // with sets PWD, which is on its stack).
    for (const Case &c : {Case{"lintaver-step.gdb", "lintaver"}, Case{"zorvick1-core.gdb", "zorvick1"}}) {
        std::string scratch = command_file_result(c.file, c.program, "scratch").string();
        TempDir forced_dir;
        bool twin = from_fixture && scratch.size() > forced_dir.str().size() + 1;
        fs::path where = forced_dir.path();
        if (twin) {
            where /= std::string(scratch.size() - forced_dir.str().size() - 1, 'd');
            fs::create_directory(where);
        }
        fs::copy_file(built("x86-64-kit.xml"), where / "x86-64-kit.xml");
        std::string file = source(std::string("docs/instructor/gdb/") + c.file);
        if (twin) {
            ForcedRun run = start_forced(c.file, c.program, where.string());
            check_forced(c.file, replaced(finished(run), where.string(), "DIR"),
                         replaced(command_file_output(c.file, c.program), scratch, "DIR"));
            continue;
        }
        TempDir unforced_dir;
        fs::copy_file(built("x86-64-kit.xml"), unforced_dir.path() / "x86-64-kit.xml");
        std::string with = command_file(file, built(c.program), where.string(), {force});
        std::string without = command_file(file, built(c.program), unforced_dir.str(), {unforced, unforced_padding});
        check_forced(c.file, replaced(with, where.string(), "DIR"), replaced(without, unforced_dir.str(), "DIR"));
    }
}

void check_forced(const char *file, const std::string &with, const std::string &without)
{
    {
        EXPECT_EQ(with.find(forced_line + "\n"), 0u) << file << ":\n" << with;
        EXPECT_FALSE(std::regex_search(with, call_failed)) << file << ":\n" << with;
        if (!tdesc_applied() && !processor_has_amx())
            EXPECT_EQ(without.find("kit: "), std::string::npos) << file << ":\n" << without;
        EXPECT_EQ(comparable(with), comparable(without)) << file;
    }
}

// Run from another folder, where the description is not, the prologue says what to do instead.
TEST(TargetDescription, ElsewhereThePrologueSaysWhereToStart)
{
    TempDir dir;
    std::string out = command_file(source("docs/instructor/gdb/zorvick1.gdb"), built("zorvick1"), dir.str(), {force});
    EXPECT_EQ(out.find("kit: gdb needs the kit's target description here, but x86-64-kit.xml is not in this folder: "
                       "start gdb in the kit's folder\n"),
              0u)
        << out;
}

// A student's session through ./record, on a terminal: the line, then calls that work, debuginfod off.
TEST(TargetDescription, ARecordedSessionForcedCallsTheProgram)
{
    SKIP_WHEN_SANITIZED("calls into the sanitized demos print the sanitizer's own reports");
    TempDir dir;
    fs::path kit = unpack_handout(dir);
    Launch how;
    how.terminal = true;
    how.cwd = kit.string();
    how.env = {force, "TERM=dumb"};
    Process p({"./record", "./zorvick1"}, how);
    std::string screen = read_up_to(p, "(gdb) ", 10000);
    EXPECT_NE(screen.find(forced_line + "\r\n"), std::string::npos) << screen;
    size_t from = screen.size();
    for (const char *command : {"break fill_seq", "run > /dev/null", "finish", "delete 1", "call fill_seq(arr, 4)",
                                "print arr", "show debuginfod enabled"}) {
        p.write(std::string(command) + "\n");
        screen = read_up_to(p, "(gdb) ", 5000, screen.size() + 1);
    }
    p.write("quit\n");
    read_up_to(p, "(y or n) ", 5000, screen.size());
    p.write("y\n");
    Outcome o = p.finish();
    std::string session = o.out.substr(from);
    EXPECT_NE(session.find("= {2, 4, 6, 8}"), std::string::npos) << session;
    EXPECT_NE(session.find("Debuginfod functionality is currently set to \"off\"."), std::string::npos) << session;
    EXPECT_FALSE(std::regex_search(session, call_failed)) << session;
    EXPECT_EQ(o.status, 0) << o.out;
}

// Unforced on a machine that needs none of it, session.gdb adds nothing to what gdb prints.
TEST(TargetDescription, UnneededSessionGdbPrintsNothing)
{
    if (tdesc_applied() || processor_has_amx())
        GTEST_SKIP() << "this machine or environment needs the description";
    TempDir dir;
    fs::path kit = unpack_handout(dir);
    // The same session.gdb without its prologue, beside it.
    std::string session = read_file((kit / "session.gdb").string());
    std::string prologue = prologue_of(session);
    ASSERT_FALSE(prologue.empty());
    std::ofstream(kit / "plain.gdb") << session.replace(session.find(prologue), prologue.size(), "");
    std::string outputs[2];
    for (int i = 0; i < 2; i++) {
        const char *file = i == 0 ? "session.gdb" : "plain.gdb";
        // One command: session.gdb echoes each.
        Outcome r = run_in({gdb_program(), "-nx", "-batch", "-x", file, "-ex", "break fill_seq", "-ex", "run > /dev/null",
                            "-ex", "print $ymm0.v2_int128[1]", "./zorvick1"},
                           kit.string(), {unforced});
        outputs[i] = comparable(r.out + r.err);
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    if (processor_has("avx"))
        EXPECT_TRUE(std::regex_search(outputs[0], std::regex(R"(\n\$1 = \d+\n)"))) << outputs[0];
    else
        EXPECT_NE(outputs[0].find(no_ymm), std::string::npos) << outputs[0];
}

namespace {

// The strchrnul that glibc (2.36 to 2.41) picks for this processor untold: EVEX code with AVX-512's
// VL and BW, AVX2 code (its RTM kind where the processor has transactional memory), else SSE2 code.
std::string native_string_code()
{
    if (!processor_has("avx2") || !processor_has("bmi2"))
        return "sse2";
    if (processor_has("avx512vl") && processor_has("avx512bw"))
        return "evex";
    return processor_has("rtm") ? "avx2_rtm" : "avx2";
}

} // namespace

// The processor profile that .ci/profiles.sh asks for (KIT_PROFILE: native, avx2 or sse2, with its
// GLIBC_TUNABLES) took effect: the static demo and the dynamic quiz, started by gdb (which passes
// its environment on), run that profile's string code, and the suite's other tests read the same.
TEST(Profile, TheProgramsRunTheProfilesStringCode)
{
    const char *profile = getenv("KIT_PROFILE");
    std::string expected = profile ? profile : "native";
    if (expected == "native")
        expected = native_string_code();
    else if (expected == "avx2" && processor_has("rtm"))
        expected = "avx2_rtm";
    std::string demo = string_code_of("zorvick1", "run > /dev/null"), quiz = string_code_of("lintaver", "run < /dev/null > /dev/null");
    ASSERT_FALSE(demo.empty()) << "gdb saw no strchrnul run in zorvick1";
    EXPECT_EQ(demo, quiz) << "the static demo and the dynamic quiz run different string code";
    EXPECT_EQ(string_code(), demo);
    if (!profile && getenv("GLIBC_TUNABLES"))
        GTEST_SKIP() << "GLIBC_TUNABLES is set without KIT_PROFILE, so no string code is expected: " << demo << " runs";
    EXPECT_EQ(demo, expected) << "KIT_PROFILE=" << (profile ? profile : "") << ", GLIBC_TUNABLES="
                              << (getenv("GLIBC_TUNABLES") ? getenv("GLIBC_TUNABLES") : "");
    std::cout << "string code: __strchrnul_" << demo << " in zorvick1 and lintaver\n";
}

namespace {

// What ./check prints here, and its status.
Outcome check(const fs::path &kit, const std::vector<std::string> &env = {})
{
    return run_in({(kit / "check").string()}, kit.string(), env);
}

// A folder of programs that stand in for this machine's: links to the real ones that ./check uses,
// and a fake in place of any named in `fakes`, each a shell script.
struct FakeMachine {
    TempDir dir{"kit-machine-"};
    explicit FakeMachine(const std::vector<std::pair<std::string, std::string>> &fakes, bool keep_gdb = true)
    {
        std::vector<std::string> tools = {"bash", "uname", "head", "grep", "cat", "id", "dirname", "tr", "sed",
                                          "script", "sh", "env", "mktemp", "rm", "readlink"};
        if (keep_gdb)
            tools.push_back("gdb");
        for (const std::string &tool : tools) {
            std::string real = tool == "gdb" ? gdb_program() : output_of({"sh", "-c", "command -v " + tool});
            while (!real.empty() && real.back() == '\n')
                real.pop_back();
            if (!real.empty() && real[0] == '/')
                fs::create_symlink(real, dir.path() / tool);
        }
        for (const auto &[name, body] : fakes) {
            fs::path fake = dir.path() / name;
            fs::remove(fake);
            std::ofstream(fake) << "#!/bin/sh\n" << body << "\n";
            fs::permissions(fake, fs::perms::owner_all);
        }
    }
    std::string path() const { return "PATH=" + dir.str(); }
};

struct CheckCase {
    const char *name;
    std::vector<std::pair<std::string, std::string>> fakes;
    bool keep_gdb;
    const char *line;    // the line that names the problem, as a regex
    const char *remedy;  // the line after it
};

const std::string real_gdb = "exec \"" + gdb_program() + "\" \"$@\"";

const CheckCase check_cases[] = {
    {"no gdb", {}, false, R"(gdb:\s+not found)", "install gdb"},
    {"an old gdb", {{"gdb", "echo 'GNU gdb (Old) 10.2'"}}, true, R"(gdb:\s+GNU gdb \(Old\) 10\.2)", "gdb 12 or later"},
    {"a gdb that cannot call",
     {{"gdb", "[ \"$1\" = --version ] && exec \"" + gdb_program() + "\" --version\n"
              "echo check: stopped; echo \"Couldn't write extended state status: Bad address.\" >&2"}},
     true, R"(calls:\s+gdb stops in zorvick1 but cannot call its functions: Couldn't write extended state status: Bad address\.)",
     "gdb 16"},
    {"a gdb that calls only with the description",
     {{"gdb", "case \"$*\" in *'set tdesc filename'*) " + real_gdb + ";; esac\n"
              "[ \"$1\" = --version ] && " + real_gdb + "\n"
              "echo check: stopped; echo \"Couldn't write extended state status: Bad address.\" >&2"}},
     true, R"(calls:\s+gdb can start, stop and call a function in zorvick1 only with the kit's target description \(Couldn't write extended state status: Bad address\. without it\))",
     "export KIT_TDESC_FORCE=1"},
    {"a gdb that cannot start the program",
     {{"gdb", "[ \"$1\" = --version ] && " + real_gdb + "\n"
              "echo 'warning: Error disabling address space randomization: Operation not permitted'; "
              "echo 'ptrace: Operation not permitted.' >&2"}},
     true, R"(calls:\s+gdb cannot start and stop zorvick1: .*ptrace: Operation not permitted\.)", "ptrace"},
    {"a script without --log-io", {{"script", "[ \"$1\" = --version ] && echo 'script from util-linux 2.33' || echo 'Usage: script [options] [file]'"}},
     true, R"(script:\s+script from util-linux 2\.33: too old for --log-io, which ./record needs)", "util-linux 2.35"},
};

} // namespace

TEST(Check, SaysThisMachineCanDoTheWorksheet)
{
    SKIP_WHEN_SANITIZED("./check runs the sanitized zorvick1 otherwise");
    TempDir dir;
    fs::path kit = unpack_handout(dir);
    auto started = std::chrono::steady_clock::now();
    Outcome r = check(kit, {unforced});
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    RecordProperty("check_ms", static_cast<int>(ms));
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_GE(lines.size(), 7u) << r.out << r.err;
    EXPECT_TRUE(lines[0].starts_with("machine:    x86-64 Linux")) << r.out;
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(gdb:\s+GNU gdb .* \d+\.\d.*)"))) << r.out;
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(script:\s+script from util-linux .*, with --log-io)"))) << r.out;
    EXPECT_TRUE(std::regex_match(lines[3], std::regex(R"(calls:\s+gdb can start, stop and call a function in zorvick1, )"
                                                      R"((without|with) the kit's target description.*)")))
        << r.out;
    EXPECT_TRUE(lines[4].starts_with("libc debug: ")) << r.out;
    EXPECT_TRUE(lines[5].starts_with("attach:")) << r.out;
    EXPECT_TRUE(lines[6].starts_with("debuginfod:")) << r.out;
    EXPECT_EQ(lines.back(), "All is ready: start with ./record ./lintaver") << r.out;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    // It leaves nothing behind in the student's folder.
    EXPECT_FALSE(fs::exists(kit / "recordings"));
    EXPECT_FALSE(fs::exists(kit / "gdb-session.txt"));
    std::cout << "./check took " << ms << " ms\n";
}

TEST(Check, ForcedSaysTheDescriptionIsApplied)
{
    SKIP_WHEN_SANITIZED("./check runs the sanitized zorvick1 otherwise");
    TempDir dir;
    fs::path kit = unpack_handout(dir);
    Outcome r = check(kit, {force});
    EXPECT_NE(r.out.find("calls:      gdb can start, stop and call a function in zorvick1, with the kit's target "
                         "description, which session.gdb applies here\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST(Check, NamesEachProblemWithWhatToDo)
{
    TempDir dir;
    fs::path kit = unpack_handout(dir);
    for (const CheckCase &c : check_cases) {
        FakeMachine machine(c.fakes, c.keep_gdb);
        Outcome r = check(kit, {machine.path(), unforced});
        std::vector<std::string> lines = lines_of(r.out);
        auto at = std::find_if(lines.begin(), lines.end(),
                               [&](const std::string &l) { return std::regex_match(l, std::regex(c.line)); });
        ASSERT_NE(at, lines.end()) << c.name << ":\n" << r.out << r.err;
        ASSERT_NE(at + 1, lines.end()) << c.name;
        EXPECT_TRUE((at + 1)->starts_with("            -> ")) << c.name << ":\n" << r.out;
        EXPECT_NE((at + 1)->find(c.remedy), std::string::npos) << c.name << ":\n" << r.out;
        EXPECT_TRUE(std::regex_search(lines.back(), std::regex(R"(^\d+ to fix)"))) << c.name << ":\n" << r.out;
        EXPECT_EQ(r.status, 1) << c.name << ":\n" << r.out;
    }
}

// Whatever the machine, ./check prints nothing of the quiz: no quotation, no address, no position.
TEST(Check, GivesNoAnswerAway)
{
    TempDir dir;
    fs::path kit = unpack_handout(dir);
    std::string all;
    for (const std::vector<std::string> &env : {std::vector<std::string>{unforced}, {force}})
        all += check(kit, env).out;
    for (const char *text : quote_slots)
        EXPECT_EQ(all.find(text), std::string::npos) << text;
    EXPECT_FALSE(std::regex_search(all, std::regex("0x[0-9a-f]{4,}"))) << all;
    EXPECT_FALSE(std::regex_search(all, std::regex(R"(\$\d+ = )"))) << all;
}

namespace {

// Whether the C library's detached debug information is installed, read from the library's build id
// and the debug folder's file for it, not through gdb.
bool libc_debug_installed()
{
    std::string notes = output_of({"readelf", "-n", "/lib/x86_64-linux-gnu/libc.so.6"});
    std::smatch id;
    if (!std::regex_search(notes, id, std::regex(R"(Build ID: ([0-9a-f]{2})([0-9a-f]+))")))
        return false;
    return fs::exists("/usr/lib/debug/.build-id/" + id[1].str() + "/" + id[2].str() + ".debug");
}

} // namespace

// A student whose step enters getc.c learns from ./check that the C library's debug information is
// the cause; gdb with a debug folder that holds nothing is a machine without it.
TEST(Check, SaysWhetherTheCLibrarysDebugInformationIsInstalled)
{
    SKIP_WHEN_SANITIZED("./check runs the sanitized quiz otherwise");
    TempDir dir;
    fs::path kit = unpack_handout(dir);
    const std::string installed =
        "libc debug: installed: step enters the C library's own sources, such as getc.c (primer, section 3)";
    const std::string absent = "libc debug: not installed: step stays in the kit's sources";
    struct {
        const char *name;
        std::vector<std::pair<std::string, std::string>> fakes;
        std::string line;
    } cases[] = {
        {"this machine", {}, libc_debug_installed() ? installed : absent},
        {"no debug folder", {{"gdb", "exec \"" + gdb_program() + "\" -iex 'set debug-file-directory /nonexistent' \"$@\""}},
         absent},
    };
    for (const auto &c : cases) {
        FakeMachine machine(c.fakes);
        Outcome r = check(kit, {machine.path(), unforced});
        std::vector<std::string> lines = lines_of(r.out);
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << c.name << ":\n" << r.out << r.err;
        EXPECT_EQ(r.status, 0) << c.name << ":\n" << r.out << r.err;
    }
}

// A test that needs a tool this machine lacks fails naming the Debian package that has it.
TEST(Tools, OneThatCannotStartIsNamedWithItsDebianPackage)
{
    struct Case {
        const char *tool, *package;
    };
    const Case cases[] = {{"valgrind", "valgrind"}, {"script", "bsdutils"}, {"chromium", "chromium"},
                          {"lesspipe", "less"},     {"gdb", "gdb"},          {"readelf", "binutils"}};
    TempDir empty("kit-no-tools-");
    for (const Case &c : cases) {
        try {
            run({(empty.path() / c.tool).string()});
            ADD_FAILURE() << c.tool << " started from an empty folder";
        } catch (const std::system_error &e) {
            EXPECT_NE(std::string(e.what()).find(std::string("(install Debian's ") + c.package + ")"), std::string::npos)
                << e.what();
        }
    }
}
