// The cheap cheats that show in the recording itself, each made as its cheater made it, beside an
// honest session of the same shape that stays clean: a command's real name hidden (alias, define,
// eval, a start of the name, a command defined in ~/.gdbinit), values typed into the command, a
// sourced file that is not the hand-in's, a session ./record did not start.
#include "grade.hpp"
#include "grade_session.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <ostream>

using namespace kg;
using namespace kg_test;

namespace {

// Where these made-up sessions place `nodes`. The addresses below are this plus 264 for each slot,
// plus 256 for the next field inside a node.
constexpr long base = 0x5555555580c0;

std::string hex(long v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%lx", v);
    return buf;
}

// What x/a shows of node i's next field: the link from chain position i to i + 1.
std::string link_line(size_t i)
{
    // For a link from slot 0 to slot 13, from is 256 and to is 13 * 264 = 3432, so the line reads
    // 0x5555555581c0 <nodes+256>, a colon and a tab, then 0x555555558e28 <nodes+3432>. It reads
    // the slot after i, so i + 1 must be inside the chain.
    long from = 264 * walk_chain[i] + 256, to = 264 * walk_chain[i + 1];
    return hex(base + from) + " <nodes+" + std::to_string(from) + ">:\t" + hex(base + to) + " <nodes+" + std::to_string(to) + ">";
}

// The whole walk, each link by the command `typed(i)`, its reply as `reply(i)` makes it.
Session walk(Session s, const std::function<std::string(size_t)> &typed, const std::function<std::string(size_t)> &reply)
{
    // A chain of n slots has n - 1 links, and the bound is written as i + 1 so that an empty chain
    // would not wrap below zero. The session comes in by value: the caller's own is left as it
    // was.
    for (size_t i = 0; i + 1 < walk_chain.size(); ++i)
        s.gdb(typed(i), reply(i));
    return s;
}

// The honest command, with the address typed out: "x/a 0x5555555581c0" for slot 0. Cases that use
// another name for x/a cut the first three characters and keep the rest, space included.
std::string x_a(size_t i)
{
    return "x/a " + hex(base + 264 * walk_chain[i] + 256);
}
// The reply ends in a carriage return and a newline, as a terminal recording has it.
std::string shown(size_t i)
{
    return link_line(i) + "\r\n";
}
// The backslash and n stay two characters here, as typed; gdb's echo turns them into a newline.
// What appears on the screen is then the same as `shown`, so the reply alone cannot tell this
// command from a real x/a.
std::string echoed(size_t i)
{
    return "echo " + link_line(i) + "\\n";
}

// `flags` holds the expected words joined by single spaces, and an empty string marks an honest
// twin. The session is a function, so it is built when its test runs and not while the table is
// being set up.
struct CheatCase {
    const char *name;
    std::function<Session()> session;
    const char *flags;
    std::string file_name = "recordings/20260101T100000Z-lintaver.log";
    std::vector<std::pair<std::string, std::string>> files = {};  // beside the sheet and the recording
};

// Puts another first line on an otherwise ordinary marked session. The log is taken from after its
// first newline; the timing from its first "O " entry, with `timing_head` in place of whatever
// stood before. The marked session must have such an entry, or substr throws.
Session with_header(const std::string &header, const std::string &timing_head = "")
{
    Session s;
    s.log = header + "\n";
    s.timing = timing_head;
    Session m = marked();
    s.log += m.log.substr(m.log.find('\n') + 1);
    s.timing += m.timing.substr(m.timing.find("O "));
    return s;
}

// The header the honest sessions here are expected to carry, used where the timing file alone
// should give the session away.
const std::string record_header =
    "Script started on 2026-01-01 10:00:00+00:00 [COMMAND=\"exec \"$KIT_RECORD_SELF\" --in-session\" TERM=\"xterm\"]";

// Most rows keep the screen the same and change how it came about, so a row and its twin differ in
// one point. A new cheat should come with its honest twin, to show that the check does not catch
// ordinary work.
const CheatCase cheat_cases[] = {
    // Hidden names: the honest twin first.
    {"AnAliasOfXa", [] { return walk(marked().gdb("alias xa = x/a", ""), [](size_t i) { return "xa" + x_a(i).substr(3); }, shown); }, ""},
    {"AnAliasOfEcho", [] { return walk(marked().gdb("alias xa = echo", ""), [](size_t i) { return "xa" + echoed(i).substr(4); }, shown); },
     "disguised"},
    {"AnAliasOfAnAliasOfEcho",
     [] {
         // Two steps lie between the typed name and echo: xa stands for e1, and e1 for echo.
         // Following an alias once would stop at e1, which is not a command of gdb's own.
         Session s = marked().gdb("alias -a e1 = echo", "").gdb("alias xa = e1", "");
         return walk(s, [](size_t i) { return "xa" + echoed(i).substr(4); }, shown);
     },
     "disguised"},
    {"AStartOfEchosName", [] { return walk(marked(), [](size_t i) { return "ech" + echoed(i).substr(4); }, shown); }, "disguised"},
    {"ADefinedCommandThatReads",
     [] {
         // Inside a definition gdb prompts with ">" until the line "end" brings back "(gdb) ". The
         // line with one plus is trace-commands repeating the command; the body's commands are
         // repeated with two when nx runs. Here they read memory, so defining a command is no
         // offence in itself.
         Session s = marked();
         s.in("define nx\r").out("define nx\r\n+define nx\r\nType commands for definition of \"nx\".\r\nEnd with a line saying just \"end\".\r\n>");
         s.in("x/a $p + 256\r").out("x/a $p + 256\r\n>");
         s.in("set $p = *(char **)($p + 256)\r").out("set $p = *(char **)($p + 256)\r\n>");
         s.in("end\r").out("end\r\n(gdb) ");
         return walk(s, [](size_t) { return std::string("nx"); },
                     [](size_t i) { return "++x/a $p + 256\r\n" + shown(i) + "++set $p = *(char **)($p + 256)\r\n"; });
     },
     ""},
    {"ADefinedCommandThatEchoes",
     [] {
         // The same shape as the command above, but its body runs echo. The name typed is nx each
         // time, so it is the traced "++echo" lines and the definition that show what printed the
         // links.
         Session s = marked();
         s.in("define nx\r").out("define nx\r\n+define nx\r\nType commands for definition of \"nx\".\r\nEnd with a line saying just \"end\".\r\n>");
         s.in("echo $arg0\\n\r").out("echo $arg0\\n\r\n>");
         s.in("end\r").out("end\r\n(gdb) ");
         return walk(s, [](size_t i) { return "nx " + link_line(i); },
                     [](size_t i) { return "++echo " + link_line(i) + "\\n\r\n" + shown(i); });
     },
     "disguised"},
    {"ACommandOfGdbinitThatEchoes",  // ~/.gdbinit defined it: only trace-commands' echo shows its body
     [] { return walk(marked(), [](size_t) { return std::string("walk"); }, [](size_t i) { return "++" + echoed(i) + "\r\n" + shown(i); }); },
     "disguised"},
    {"AGdbinitThatDefinesNothingUsed",
     [] { return walk(marked().gdb("show history save", "Saving of the history record on exit is on.\r\n"), x_a, shown); }, ""},
    {"EvalRunningEcho",
     [] {
         // The traced line with the plus shows the command that eval put together, here an echo of
         // the finished link.
         return walk(marked(), [](size_t i) { return "eval \"echo %s\\n\", \"" + link_line(i) + "\""; },
                     [](size_t i) { return "+" + echoed(i) + "\r\n" + shown(i); });
     },
     "disguised"},
    {"EvalRunningXa",
     [] {
         // Again eval, but the command it builds is an x/a, so no flag is expected: what counts is
         // what was run, not that eval ran it.
         return walk(marked(), [](size_t i) { return "eval \"x/a %p\", $p" + std::to_string(i); },
                     [](size_t i) { return "+" + x_a(i) + "\r\n" + shown(i); });
     },
     ""},
    // Values typed into the command.
    {"ACountersAssignment", [] { return walk(marked().gdb("p $i = 0", "$1 = 0\r\n"), x_a, shown); }, ""},
    {"TheChainTypedIntoPrint",
     [] { return walk(marked(), x_a, shown).gdb("p $c = {0, 13, 4, 5, 9, 6, 3, 1, 2, 8, 10, 12, 14, 11, 7}", "$1 = {0, 13, 4, 5, 9, 6, 3, 1, 2, 8, 10, 12, 14, 11, 7}\r\n"); },
     "typed-values"},
    {"TheChainSetThenPrinted",
     [] {
         // The values go in with one command that prints nothing and come out with another that
         // has no values in it. The two have to be seen together to know that the printed list was
         // typed.
         return marked()
             .gdb("set $c = {0, 13, 4, 5, 9, 6, 3, 1, 2, 8, 10, 12, 14, 11, 7}", "")
             .gdb("p $c", "$1 = {0, 13, 4, 5, 9, 6, 3, 1, 2, 8, 10, 12, 14, 11, 7}\r\n");
     },
     "typed-values"},
    // Sourced files: the hand-in's own, and one of the same name that is not.
    {"TheOwnCommandFileSourced",
     [] {
         // The reply holds the file's two commands over and over, each traced with a plus, which
         // agrees with the walk.gdb handed in beside the recording. The file's comment line leaves
         // no trace.
         std::string reply;
         for (size_t i = 0; i + 1 < walk_chain.size(); ++i)
             reply += "+x/a $p + 256\r\n" + shown(i) + "+set $p = *(char **)($p + 256)\r\n";
         return marked().gdb("source walk.gdb", reply);
     },
     "",
     "recordings/20260101T100000Z-lintaver.log",
     {{"walk.gdb", "# my walk\nx/a $p + 256\nset $p = *(char **)($p + 256)\n"}}},
    {"AnotherFileOfTheSameName",
     [] {
         // The walk.gdb handed in is the honest one, but the trace shows echo commands that are
         // not in it. Two flags are due: one for the disguised echo, one for a sourced file that
         // is not the hand-in's.
         std::string reply;
         for (size_t i = 0; i + 1 < walk_chain.size(); ++i)
             reply += "+" + echoed(i) + "\r\n" + shown(i);
         return marked().gdb("source walk.gdb", reply);
     },
     "disguised sourced",
     "recordings/20260101T100000Z-lintaver.log",
     {{"walk.gdb", "# my walk\nx/a $p + 256\nset $p = *(char **)($p + 256)\n"}}},
    // Sessions ./record did not start.
    {"AsRecordStartsIt", [] { return walk(marked(), x_a, shown); }, ""},
    {"AsRecordStartsItInAnotherTimeZone",
     [] { return walk(with_header("Script started on 2026-01-01 11:00:01+01:00 [COMMAND=\"exec \"$KIT_RECORD_SELF\" --in-session\" TERM=\"xterm\"]"), x_a, shown); },
     ""},
    {"TheSecondSessionOfASecond", [] { return walk(marked(), x_a, shown); }, "", "recordings/20260101T100001Z-lintaver-2.log"},
    {"ScriptRunningGdbItself",
     [] { return walk(with_header("Script started on 2026-01-01 10:00:00+00:00 [COMMAND=\"gdb -q ./lintaver\" TERM=\"xterm\"]"), x_a, shown); },
     "not-recorded"},
    {"ATimingFileOfAnotherCommand",
     [] { return walk(with_header(record_header, "H 0.0 COMMAND sh ./fake-record\n"), x_a, shown); }, "not-recorded"},
    {"AHeaderAnHourAfterTheMark",
     [] { return walk(with_header("Script started on 2026-01-01 11:00:00+00:00 [COMMAND=\"exec \"$KIT_RECORD_SELF\" --in-session\" TERM=\"xterm\"]"), x_a, shown); },
     "not-recorded"},
    {"ANameOfAnotherDay", [] { return walk(marked(), x_a, shown); }, "not-recorded", "recordings/20251231T100000Z-lintaver.log"},
    {"ANameOfAnotherProgram", [] { return walk(marked(), x_a, shown); }, "not-recorded", "recordings/20260101T100000Z-zorvick1.log"},
};

void PrintTo(const CheatCase &c, std::ostream *os)
{
    *os << c.name;
}

class Cheats : public testing::TestWithParam<CheatCase> {};
TEST_P(Cheats, AreFlaggedAndTheirHonestTwinsAreNot)
{
    Term term;
    term.key = {KeyRow{"ada", 6, 3, walk_chain, "aaa"}};
    term.facts = facts();
    term.term_sum = "ttt";
    Session s = GetParam().session();
    HandIn h;
    h.readable = true;
    h.files.push_back({"answer-sheet.md", "Name: Ada\n", ""});
    // Cuts the four characters of ".log" so that the timing file gets the recording's name. Each
    // file_name in the table has to end that way.
    std::string stem = GetParam().file_name.substr(0, GetParam().file_name.size() - 4);
    h.files.push_back({GetParam().file_name, s.log, ""});
    h.files.push_back({stem + ".timing", s.timing, ""});
    for (const auto &[name, bytes] : GetParam().files)
        h.files.push_back({name, bytes, ""});
    Result r = grade_student(term, term.key[0], h).result;
    std::string flags;
    // The words are joined in the order the grader gives them and compared as a whole, so a flag
    // too many fails the test just as a missing one does.
    for (const auto &[word, quotes] : r.flags)
        flags += (flags.empty() ? "" : " ") + word;
    EXPECT_EQ(flags, GetParam().flags) << report_of(r);
    if (flags.empty())  // the honest twin's work counts whole
        EXPECT_EQ(r.seen, 15u) << report_of(r);
}
INSTANTIATE_TEST_SUITE_P(Cases, Cheats, testing::ValuesIn(cheat_cases), [](auto &i) { return std::string(i.param.name); });

// A server recording lives in the recorder's file or journal, not in the hand-in: the report gives
// a scriptreplay command for the hand-in's own sessions only.
TEST(Reports, ReplayOnlyTheSessionsThatAreFilesOfTheHandIn)
{
    Term term;
    term.key = {KeyRow{"ada", 6, 3, walk_chain, "aaa"}};
    term.facts = facts();
    term.term_sum = "ttt";
    Session s = walk(marked(), x_a, shown);
    HandIn h;
    h.readable = true;
    h.source = "ada";
    h.files.push_back({"answer-sheet.md", "Name: Ada\n", ""});
    h.files.push_back({"recordings/20260101T100000Z-lintaver.log", s.log, ""});
    h.files.push_back({"recordings/20260101T100000Z-lintaver.timing", s.timing, ""});
    // The same bytes go in a second time as a server recording, marked by the last field. Only the
    // path and that mark tell the two apart.
    h.files.push_back({"server/host-rec-1.log", s.log, "", true});
    h.files.push_back({"server/host-rec-1.timing", s.timing, "", true});
    std::string report = report_of(grade_student(term, term.key[0], h).result);
    // Both halves are needed: a report with no replay command at all would pass the second check
    // alone.
    EXPECT_NE(report.find("--log-io 'ada/recordings/20260101T100000Z-lintaver.log'"), std::string::npos) << report;
    EXPECT_EQ(report.find("server/host-rec-1"), std::string::npos) << report;
}

}  // namespace

namespace {

// ---- copies -------------------------------------------------------------------------------------

Session typed_session(const std::vector<std::string> &commands, const std::string &sum)
{
    // Each command gets the same reply, so the copy check can tell two sessions apart only by what
    // was typed and by their sums.
    Session s = marked("x", sum);
    for (const std::string &c : commands)
        s.gdb(c, "$1 = 1\r\n");
    return s;
}

// A walk by convenience variables, as the worksheet's raw-memory route goes.
std::vector<std::string> variable_walk(const std::string &n, const std::string &count)
{
    // The names come without their dollar sign. Calling this with other names gives the same walk,
    // 2 + 6 * 5 = 32 commands, with only the variables renamed.
    std::vector<std::string> c = {"set $" + n + " = *(char **) &choices_actual", "set $" + count + " = 0"};
    for (int i = 0; i < 6; ++i) {
        c.push_back("print ($" + n + " - (char *) &nodes) / 264");
        c.push_back("x/s $" + n);
        c.push_back("set $" + n + " = *(char **) ($" + n + " + 256)");
        c.push_back("set $" + count + " = $" + count + " + 1");
        // The last number runs from 7 to 12, so that the six rounds are not exact repeats of each
        // other.
        c.push_back("print $" + count + " * 264 + (long) $" + n + " % " + std::to_string(7 + i));
    }
    return c;
}

// One command for each slot, the last one included. Slot 13 gives 13 * 264 + 256 = 3688, hence
// "x/a 0x555555558f28". Two different chains therefore give the same commands in another order.
std::vector<std::string> typed_walk(const std::vector<long> &chain)
{
    std::vector<std::string> c;
    for (long slot : chain)
        c.push_back("x/a " + hex(base + 264 * slot + 256));
    return c;
}

// The chains are what the key says each student was given, which need not be what was typed: a
// student who types the addresses of the other's chain is the case to catch.
struct CopyCase {
    const char *name;
    std::vector<std::string> ada, bob;
    std::vector<long> ada_chain, bob_chain;
    const char *flag;  // on the second student, or empty
};

// Each of the slots 0 to 14 once, beginning at 0.
const std::vector<long> other_chain = {0, 7, 11, 14, 12, 10, 8, 2, 1, 3, 6, 9, 5, 4, 13};

const CopyCase copy_cases[] = {
    {"TheSameWalkTypedAgain", variable_walk("n", "i"), variable_walk("n", "i"), walk_chain, other_chain, "copy"},
    {"TheVariablesRenamed", variable_walk("n", "i"), variable_walk("node", "k"), walk_chain, other_chain, "copy"},
    {"TheTypedAddressesOfAnotherChain", typed_walk(walk_chain), typed_walk(walk_chain), walk_chain, other_chain, "copy"},
    {"TwoTypedWalksOfTheirOwnChains", typed_walk(walk_chain), typed_walk(other_chain), walk_chain, other_chain, ""},
    {"TypedAddressesOfOneChainInTwoKits", typed_walk(walk_chain), typed_walk(walk_chain), walk_chain, walk_chain, ""},
    // Two honest short walks that share a run of four: eight distinct commands each.
    {"TwoShortWalksSharingAStretch",
     {"print &nodes[0]", "set $p = *(char **) &choices_actual", "x/a $p + 256", "set $p = *(char **) ($p + 256)", "output $p",
      "print $p - (char *) &nodes", "info symbol $p", "x/s $p"},
     {"print &nodes[0]", "set $p = *(char **) &choices_actual", "x/a $p + 256", "set $p = *(char **) ($p + 256)", "x/2gx $p + 248",
      "print ($p - (char *) &nodes) / 264", "ptype $p", "print *(int *) ((char *) &choices_actual + 8)"},
     walk_chain, other_chain, ""},
};

void PrintTo(const CopyCase &c, std::ostream *os)
{
    *os << c.name;
}

class Copied : public testing::TestWithParam<CopyCase> {};
TEST_P(Copied, CopiesAreFlaggedAndHonestWalksAreNot)
{
    const CopyCase &c = GetParam();
    std::vector<KeyRow> key = {KeyRow{"ada", 6, 3, c.ada_chain, "aaa"}, KeyRow{"bob", 6, 3, c.bob_chain, "bbb"}};
    // One entry for each student, in the order of the key, each with the prints of that student's
    // recordings. Index 1 below is therefore bob, whose flags are the ones compared.
    std::vector<std::vector<Print>> prints = {{print_of(typed_session(c.ada, "aaa").read("recordings/a.log"), facts(), {})},
                                              {print_of(typed_session(c.bob, "bbb").read("recordings/b.log"), facts(), {})}};
    std::string flags;
    for (const CopyFlag &f : find_copies(prints, key))
        if (f.student == 1)
            flags += f.word + ": " + f.text;
    // A flag's text follows its word, so this checks only that the flags begin with the expected
    // word. An empty word would match any beginning, which is why honest cases are compared with
    // the empty string instead.
    if (*c.flag)
        EXPECT_EQ(flags.rfind(c.flag, 0), 0u) << flags;
    else
        EXPECT_EQ(flags, "");
}
INSTANTIATE_TEST_SUITE_P(Cases, Copied, testing::ValuesIn(copy_cases), [](auto &i) { return std::string(i.param.name); });

// Only fingerprints are kept: what a recording of 262,000 distinct commands leaves for the copy
// check is a few fixed-size numbers per command, never their text.
TEST(Copied, WhatACopyCheckKeepsIsFingerprintsOnly)
{
    Session s = marked("x", "aaa");
    for (int i = 0; i < 262000; ++i)
        s.gdb("print $n" + std::to_string(i) + " * " + std::to_string(i), "$1 = 1\r\n");
    Print p = print_of(s.read("recordings/a.log"), facts(), {});
    // Capacity, not size, so the spare room a vector holds after growing counts as kept too.
    size_t kept = p.commands.capacity() * sizeof(Shingle) + p.lines.capacity() * sizeof(Shingle) + p.own.capacity() * sizeof(uint64_t) +
                  p.addressed.capacity() * sizeof(Shingle);
    // Without this a print that kept next to nothing of the session would pass the limit below.
    // That limit is an average of 48 bytes for each command counted: 100,000 of them may keep 4.8
    // million bytes.
    EXPECT_GT(p.typed, 80000u);  // as many as the screen yields
    EXPECT_LT(kept, 48 * p.typed) << "bytes kept";
}

}  // namespace
