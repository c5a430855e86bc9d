// The core lab as a student does it: each section's commands typed in order, from the section's
// start, into a recorded session of the unpacked handout, each reply checked against what the
// worksheet and the key say; the shipped bug built, shown failing and mended by the key's patch;
// and the lab's timing table recounted from the texts and these very steps.
#include "support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <thread>
#include <regex>

namespace {

namespace fs = std::filesystem;

// Expected replies are written with a bare \n, while a terminal session sends \r\n, so a pattern
// spanning two lines would miss without this. Each carriage return goes, wherever it stands:
// "right\r\n[Inferior" becomes "right\n[Inferior".
std::string without_cr(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// One thing the student types, what to wait for after it, and what the reply must show.
// "\x03" is Ctrl-C; a bare "y" answers gdb's question and counts as no step of its own.
struct Step {
    // Sent with a carriage return after it, as the Enter key would, except Ctrl-C, which goes
    // alone. Placeholders are filled in first.
    const char *typed;
    // Searched for anywhere in the reply, so it needs no anchors, and its own placeholders are
    // filled in too.
    const char *shows;                 // a regex over the reply; empty: anything
    // Plain text, not a regex. It must be what the session prints when it next waits: "(y or n) "
    // where gdb asks, ">" inside a while body, the quiz's prompt where the program reads, and
    // "Continuing." where the program runs on and no gdb prompt returns.
    const char *until = "(gdb) ";      // what ends the reply
};

// Each core section's steps, in the worksheet's order; {SIZE} and {ANSWER} are this kit's node
// size (from readelf, as the worksheet has it read) and the quiz's number.
struct Section {
    // Must match the worksheet's heading exactly, for counted() looks it up as "## " + name + "
    // (". The part before the colon, such as "Core 1", also finds the section's stated times.
    const char *name;     // the worksheet's heading, up to its first parenthesis
    // Only what the session begins with: Core 2 starts on zorvick1 and then switches to the
    // program it has just compiled with gdb's file command.
    const char *program;  // what ./record starts
    std::vector<Step> steps;
};

// Ends a reply when the quiz, not gdb, is waiting for input; waiting for "(gdb) " there would
// fail, since gdb gives no prompt while the program runs.
const char *const quiz_prompt = "enter a number from 0 to 15: ";

// Both the session tests and the timing count read this one list, so a step added or removed
// changes the counted minutes as well. The order matters: CoreLab picks a section by index, and
// counted() charges a primer section to the first one that names it.
const std::vector<Section> &sections()
{
    // The steps of a section share one gdb session, so the numbers in the patterns depend on all
    // earlier steps. In Core 2, break main is 1 and watch total 2; deleting them does not restart
    // the numbering, so the next two are 3 and 4. The value history ($1, $2) counts in the same
    // way, and an extra break, watch or print shifts the patterns after it.
    static const std::vector<Section> all = {
        {"Core 1: the quiz under gdb", "lintaver", {
            {"shell echo 15 > answer.txt", ""},
            {"run < answer.txt", R"(\n15: Out of bounds\n[\s\S]*NOPE\.\n\[Inferior 1 \(process \d+\) exited normally\])"},
            {"run <<< word", R"(No, no: enter a NUMBER\n\[Inferior 1 \(process \d+\) exited with code 01\])"},
            {"set args", ""},
            {"run", "", quiz_prompt},
            {"42", R"(\n42: Out of bounds\n[\s\S]*exited normally)"},
            {"run", "", quiz_prompt},
            {"\x03", R"(Program received signal SIGINT, Interrupt\.)"},
            {"backtrace", R"(#\d+\s+0x[0-9a-f]+ in main \(\) at \./lintaver\.cpp:\d+\n)"},
            {"continue", R"(Continuing\.)", "Continuing."},
            {"\x03", R"(Program received signal SIGINT, Interrupt\.)"},
        }},
        {"Core 2: a real bug, found and fixed", "zorvick1", {
            {"shell g++ -g -O0 -o kelvaro kelvaro.cpp", ""},
            {"file ./kelvaro", R"(Load new symbol table)", "(y or n) "},
            {"y", R"(Reading symbols from \./kelvaro\.\.\.)"},
            {"run", R"(average of 7 readings: 5\nwrong: the average is 6\n\[Inferior 1 \(process \d+\) exited with code 01\])"},
            {"break main", R"(Breakpoint 1 at 0x[0-9a-f]+: file kelvaro\.cpp, line \d+\.)"},
            {"run", R"(Breakpoint 1, main \(\) at kelvaro\.cpp:\d+\n\d+\s+int average = average_of\(readings, days\);)"},
            {"step", R"(average_of \(values=0x[0-9a-f]+ <readings>, count=7\) at kelvaro\.cpp:21\n21\s+int total = total_of)"},
            {"step", R"(total_of \(values=0x[0-9a-f]+ <readings>, count=7\) at kelvaro\.cpp:12\n12\s+int total = 0;)"},
            {"backtrace", R"(#0  total_of \(values=0x[0-9a-f]+ <readings>, count=7\) at kelvaro\.cpp:12\n#1  0x[0-9a-f]+ in average_of \(values=0x[0-9a-f]+ <readings>, count=7\) at kelvaro\.cpp:21\n#2  0x[0-9a-f]+ in main \(\) at kelvaro\.cpp:\d+\n)"},
            {"up", R"(#1  0x[0-9a-f]+ in average_of )"},
            {"print count", R"(\$1 = 7\n)"},
            {"down", R"(#0  total_of )"},
            {"frame 2", R"(#2  0x[0-9a-f]+ in main \(\))"},
            {"frame 0", R"(#0  total_of )"},
            {"next", R"(\n13\s+for \(int i = 1; i < count; i\+\+\)\n)"},
            {"watch total", R"(Hardware watchpoint 2: total\n)"},
            {"continue", R"(Old value = 0\nNew value = 9\n)"},
            {"print i", R"(\$2 = 1\n)"},
            {"shell patch -s kelvaro.cpp < kelvaro-fix.diff", ""},  // the student's edit, done here with the key's patch
            {"shell g++ -g -O0 -o kelvaro kelvaro.cpp", ""},
            {"delete", "", "(y or n) "},
            {"y", ""},
            {"break total_of", R"(Breakpoint 3 at )"},
            {"run", "", "(y or n) "},
            {"y", R"(kelvaro' has changed; re-reading symbols\.\n[\s\S]*Breakpoint 3, total_of )"},
            {"next", R"(\n13\s+for \(int i = 0; i < count; i\+\+\)\n)"},
            {"watch total", R"(watchpoint 4: total\n)"},
            {"continue", R"(Old value = 0\nNew value = 7\n)"},
            {"delete", "", "(y or n) "},
            {"y", ""},
            {"continue", R"(average of 7 readings: 6\nright\n\[Inferior 1 \(process \d+\) exited normally\])"},
        }},
        {"Core 3: stepping, breakpoints and a watch", "zorvick1", {
            {"break demo", R"(Breakpoint 1 at 0x[0-9a-f]+: file \./zorvick1\.cpp, line 37\.)"},
            {"run", R"(Breakpoint 1, demo \(\) at \./zorvick1\.cpp:37\n37\s+\{\n)"},
            {"next", R"(\n40\s+fill_seq\(arr, len\);\n)"},
            {"step", R"(fill_seq \(a=a@entry=0x[0-9a-f]+, n=n@entry=4\) at \./zorvick1\.cpp:11\n11\s+for)"},
            {"info args", R"(a = 0x[0-9a-f]+\nn = 4\n)"},
            {"info locals", R"(i = 0\n)"},
            {"display *a@4", R"(1: \*a@4 = \{-?\d+, -?\d+, -?\d+, -?\d+\}\n)"},
            {"next", R"(\n12\s+a\[i\] = 2 \* \(i \+ 1\);\n1: \*a@4 = )"},
            {"next", R"(1: \*a@4 = \{2, )"},
            {"until", R"(demo \(\) at \./zorvick1\.cpp:41\n)"},
            {"delete", "", "(y or n) "},
            {"y", ""},
            {"break zorvick1.cpp:12 if i == 2", R"(Breakpoint 2 at )"},
            {"run", "", "(y or n) "},
            {"y", R"(Breakpoint 2, fill_seq )"},
            {"print *a@4", R"(\$1 = \{2, 4, -?\d+, -?\d+\}\n)"},
            {"info breakpoints", R"(stop only if i == 2\n\s+breakpoint already hit 1 time\n)"},
            {"delete", "", "(y or n) "},
            {"y", ""},
            {"break zorvick1.cpp:12", R"(Breakpoint 3 at )"},
            {"ignore 3 2", R"(Will ignore next 2 crossings of breakpoint 3\.)"},
            {"run", "", "(y or n) "},
            {"y", R"(Breakpoint 3, fill_seq )"},
            {"print *a@4", R"(\$2 = \{2, 4, -?\d+, -?\d+\}\n)"},
            {"info breakpoints", R"(breakpoint already hit 3 times\n)"},
            {"delete", "", "(y or n) "},
            {"y", ""},
            {"tbreak demo", R"(Temporary breakpoint 4 at )"},
            {"run", "", "(y or n) "},
            {"y", R"(Temporary breakpoint 4, demo \(\))"},
            {"info breakpoints", R"(No breakpoints(, watchpoints, tracepoints, or catchpoints| or watchpoints)\.)"},
            {"break fill_seq", R"(Breakpoint 5 at )"},
            {"run", "", "(y or n) "},
            {"y", R"(Breakpoint 5, fill_seq )"},
            {"watch a[3]", R"((Hardware w|W)atchpoint 6: a\[3\]\n)"},
            {"continue", R"(Old value = -?\d+\nNew value = 8\n)"},
            {"continue", R"((Watchpoint 6 deleted because the program has left the block in\nwhich its expression is valid\.)|exited normally)"},
        }},
        {"Core 4: the quiz's number", "lintaver", {
            {"break main", R"(Breakpoint 1 at )"},
            {"run", R"(Breakpoint 1, main \(\) at \./lintaver\.cpp:\d+\n)"},
            {"shell readelf -sW lintobel | grep -w nodes", R"(\s(\d+) OBJECT\s+GLOBAL\s+DEFAULT\s+\d+ nodes\n)"},
            {"list main", R"(\n76\s+int main\(\)\n)"},
            {"list", R"(\n91\s+status = 1;\n)"},
            {"list", R"(strcmp\(selected, correct\))"},
            {"x/s correct", R"(0x[0-9a-f]+:\s+"[^"\n]+"\n)"},
            {"print choices", R"('choices' has unknown type; cast it to its declared type)"},
            {"whatis choices", R"(type = <data variable, no debug info>\n)"},
            {"x/a &choices", R"(<choices>:\s+0x[0-9a-f]+ <choices_actual>\n)"},
            {"set $size = {SIZE}", ""},
            {"set $node = *(char **) *(char **) &choices", ""},
            {"set $position = 0", ""},
            {"while $node != 0 && $position < 100", "", ">"},
            {"printf \"%2d  slot %2d  %p  %s\\n\", $position, ($node - (char *) &nodes) / $size, $node, $node", "", ">"},
            {"set $node = *(char **) ($node + $size - 8)", "", ">"},
            {"set $position = $position + 1", "", ">"},
            {"end", R"(\n 0  slot  0  0x[0-9a-f]+  [\s\S]*\n14  slot )"},
            {"shell echo {ANSWER} > answer.txt", ""},
            {"delete", "", "(y or n) "},
            {"y", ""},
            {"break get_it", R"(Breakpoint 2 at )"},
            {"run < answer.txt", "", "(y or n) "},
            {"y", R"(Breakpoint 2, 0x[0-9a-f]+ in get_it \(\)\n)"},
            {"finish", R"(Run till exit from #0 )"},
            {"x/s $rax", R"(0x[0-9a-f]+ <nodes\+\d+>:\s+"[^\n]+"\n|0x[0-9a-f]+ <nodes>:)"},
            {"continue", R"(Correct!\n[\s\S]*exited normally)"},
        }},
    };
    return all;
}

// Replaces every occurrence by searching again from the start after each change, so a value must
// not contain its own placeholder or the loop would not end. The values used are numbers: with a
// size of 160, "set $size = {SIZE}" becomes "set $size = 160".
std::string replaced(std::string text, const std::map<std::string, std::string> &values)
{
    for (const auto &[name, value] : values)
        for (size_t at; (at = text.find(name)) != std::string::npos;)
            text.replace(at, name.size(), value);
    return text;
}

// Answers to gdb's questions are left out, while input to the quiz and Ctrl-C count. Core 1 has no
// "y" and gives 11; Core 2 has 31 entries, four of them "y", and gives 27. The conversion to
// std::string makes the comparison one of text, not of pointers.
int steps_of(const Section &s)
{
    return int(std::count_if(s.steps.begin(), s.steps.end(), [](const Step &t) { return std::string(t.typed) != "y"; }));
}

// This kit's node size, as the worksheet reads it: nodes' size in readelf's table, over 15.
long node_size(const fs::path &module)
{
    // The match keeps iterators into table, so table has to be a named string that lives until the
    // size is read.
    std::smatch m;
    std::string table = output_of({"readelf", "-sW", module.string()});
    // A failed match is recorded but does not stop the function, which then returns 0. A table
    // size of 2400 would give 160.
    EXPECT_TRUE(std::regex_search(table, m, std::regex(R"(\s(\d+) OBJECT\s+GLOBAL\s+DEFAULT\s+\d+ nodes\n)"))) << table;
    return m.empty() ? 0 : std::stol(m[1]) / 15;
}

// The parameter is an index into sections(), and no state passes from one section's test to the
// next.
class CoreLab : public testing::TestWithParam<int> {};

// Each section gets a freshly unpacked kit and a session of its own. Within it the steps build on
// one another, so a reply that never ends stops the test, while a reply with the wrong text is
// recorded and the session goes on.
TEST_P(CoreLab, EachSectionsCommandsRunInOrderAsTheWorksheetSays)
{
    SKIP_WHEN_SANITIZED("the sections show the delivered builds");
    const Section &s = sections()[GetParam()];
    TempDir dir("kit-core-");
    output_of({"tar", "-xzf", built(KIT_HANDOUT_TOP ".tar.gz"), "-C", dir.str()});
    fs::path kit = dir.path() / KIT_HANDOUT_TOP;
    // The patch comes from the instructors' folder and is put beside the source because Core 2
    // types its bare file name. The other sections get it too but do not use it.
    fs::copy_file(source("docs/instructor/kelvaro-fix.diff"), kit / "kelvaro-fix.diff");
    // The size is read from the unpacked module, so it belongs to the very build under gdb. Core
    // 4's loop uses it twice: to turn a node's address into a slot number, and to find the link in
    // the node's last 8 bytes. With a size of 160, the link is read at offset 152.
    std::map<std::string, std::string> values = {{"{SIZE}", std::to_string(node_size(kit / "lintobel"))},
                                                  {"{ANSWER}", std::to_string(layout().answer)}};
    Launch how;
    // A terminal is needed for Ctrl-C to arrive as an interrupt and for gdb to ask its y or n
    // questions.
    how.terminal = true;
    how.cwd = kit.string();
    // A dumb terminal keeps cursor and colour sequences out of the replies. gdb starts programs
    // through SHELL, and "run <<< word" needs a shell with here-strings, such as bash.
    how.env = {"TERM=dumb", "SHELL=/bin/bash"};
    Process p({"./record", (std::string("./") + s.program)}, how);
    std::string screen = p.read_until("(gdb) ");
    ASSERT_NE(screen.find("(gdb) "), std::string::npos) << screen;
    for (const Step &step : s.steps) {
        std::string typed = replaced(step.typed, values);
        // The first step is exempt because gdb has not read any kelvaro yet. In Core 2 the wait
        // therefore comes once, before the rebuild of the patched source; without a newer time gdb
        // would not report that the file has changed.
        if (typed.starts_with("shell g++") && &step != &s.steps.front())  // gdb sees a rebuild by its time, in whole seconds
            std::this_thread::sleep_for(std::chrono::milliseconds(1'100));
        // The screen holds the whole session so far, which is full of old prompts. Taking its
        // length before typing marks where the new reply starts, so that an earlier "(gdb) "
        // cannot end it.
        size_t from = screen.size();
        // Ctrl-C takes no Enter: on an empty line gdb repeats its last command, which would put
        // the session out of step.
        p.write(typed == "\x03" ? typed : typed + "\r");
        screen = p.read_until(step.until, 60'000, from);
        // Cut first and cleaned afterwards, since from counts characters of the raw screen,
        // carriage returns included.
        std::string reply = without_cr(screen.substr(from));
        // Fatal, because the next command would otherwise be typed at a prompt that is not the one
        // it was written for.
        ASSERT_NE(screen.find(step.until, from), std::string::npos)
            << s.name << ": after \"" << typed << "\" no \"" << step.until << "\":\n" << reply;
        std::string shows = replaced(step.shows, values);
        EXPECT_TRUE(std::regex_search(reply, std::regex(shows))) << s.name << ": \"" << typed << "\" does not show " << shows
                                                                 << ":\n" << reply;
    }
    // Killing first keeps quit from asking about a program still alive, as Core 1 leaves one
    // stopped by Ctrl-C. Where the program has already exited, as in Core 2, gdb merely complains
    // about kill and y, and quit still works.
    p.write("kill\r");
    p.write("y\r");
    p.write("quit\r");
    Outcome o = p.finish();
    EXPECT_EQ(o.status, 0) << without_cr(o.out).substr(std::max<long>(0, long(o.out.size()) - 2000));
}

// The range excludes its upper end and gives 0 to 3, so a fifth section would not run until the 4
// is raised. The names count from one, as the headings do: index 0 is Core1.
INSTANTIATE_TEST_SUITE_P(Sections, CoreLab, testing::Range(0, 4),
                         [](const testing::TestParamInfo<int> &i) { return "Core" + std::to_string(i.param + 1); });

// The shipped bug: built as the worksheet says, it reports its wrong average with status 1 and gdb
// shows the calls that lead into the loop; the key's patch applies and the program then succeeds.
TEST(CoreLabBug, TheShippedSourceFailsAsTheWorksheetSaysAndTheKeysPatchMendsIt)
{
    TempDir dir("kit-bug-");
    fs::path src = dir.path() / "kelvaro.cpp", exe = dir.path() / "kelvaro";
    fs::copy_file(source("handout/kelvaro.cpp"), src);
    // With -Werror a warning is an error, so the bug has to be one that these warning options do
    // not report.
    output_of({"g++", "-g", "-O0", "-Wall", "-Wextra", "-Werror", "-o", exe.string(), src.string()});
    Outcome before = run({exe.string()});
    EXPECT_EQ(before.status, 1);
    EXPECT_EQ(before.out, "average of 7 readings: 5\nwrong: the average is 6\n");
    std::string trace = gdb(exe.string(), {"break total_of", "run", "backtrace", "next", "watch total", "continue"}, {}, dir.str());
    // This build was given the source's full path, so a folder may stand before kelvaro.cpp,
    // unlike in Core 2, where the bare name was compiled.
    EXPECT_TRUE(std::regex_search(trace, std::regex(R"(#0  total_of \(values=0x[0-9a-f]+ <readings>, count=7\) at [^\n]*kelvaro\.cpp:12\n#1  0x[0-9a-f]+ in average_of \([^\n]*\n#2  0x[0-9a-f]+ in main \(\))")))
        << trace;
    EXPECT_TRUE(std::regex_search(trace, std::regex(R"(Old value = 0\nNew value = 9\n)"))) << trace;

    // The patch is applied to a relative file name, so it has to run in the folder that holds the
    // copy; the shipped source stays as it is.
    Launch in;
    in.cwd = dir.str();
    Outcome patched = run({"patch", "-s", "kelvaro.cpp", source("docs/instructor/kelvaro-fix.diff")}, in);
    // Fatal, since rebuilding a source that was not patched would only repeat the old failure
    // under misleading messages.
    ASSERT_EQ(patched.status, 0) << patched.out << patched.err;
    output_of({"g++", "-g", "-O0", "-Wall", "-Wextra", "-Werror", "-o", exe.string(), src.string()});
    Outcome after = run({exe.string()});
    EXPECT_EQ(after.status, 0);
    EXPECT_EQ(after.out, "average of 7 readings: 6\nright\n");
    // The same watch on the mended program: the loop now begins at i = 0, so the first change is
    // to 7, the reading that was skipped before.
    std::string fixed = gdb(exe.string(), {"break total_of", "run", "next", "watch total", "continue"}, {}, dir.str());
    EXPECT_TRUE(std::regex_search(fixed, std::regex(R"(Old value = 0\nNew value = 7\n)"))) << fixed;
}

// The words a text gives to read: whitespace-separated, its HTML comments left out.
int words_in(const std::string &text)
{
    // A comment becomes a space, not nothing, so that "a<!-- x -->b" counts as two words and not
    // one. The class [\s\S] lets a comment span lines, and the lazy *? ends it at the first
    // closing mark, keeping the text between two comments.
    std::string shown = std::regex_replace(text, std::regex("<!--[\\s\\S]*?-->"), " ");
    int n = 0;
    bool in_word = false;
    for (char c : shown) {
        bool space = c == ' ' || c == '\n' || c == '\t';
        // Adds one only at the first character of a word, so runs of spaces count for nothing.
        // Markdown marks that stand alone, such as "##" or a table's "|", count as words too.
        n += !space && !in_word;
        in_word = !space;
    }
    return n;
}

// The text from the line starting with heading up to the next heading of that level or higher.
std::string section_text(const std::string &doc, const std::string &heading)
{
    // The heading must follow a line feed, so one on the document's very first line is not found.
    // It may be just the start of the line. A missing heading gives an empty string, which
    // counted() reports.
    size_t at = doc.find("\n" + heading);
    if (at == std::string::npos)
        return {};
    // The position of the first space equals the number of hashes: 2 for "## Core 1".
    size_t level = heading.find(' ');
    std::string stops = "\n" + std::string(level, '#') + " ";
    size_t end = at + 1;
    for (;;) {
        // The search begins past the heading's own hashes, so the section does not end at itself.
        end = doc.find("\n#", end + 1);
        if (end == std::string::npos)
            break;
        // Counts the hashes of the line found. For a "## " section, "### " has 3 and is passed
        // over as a subsection, while "## " and "# " end it. A line such as "#include" has no
        // space after the hash and is no heading.
        size_t hashes = doc.find_first_not_of('#', end + 1) - end - 1;
        if (hashes <= level && doc[end + 1 + hashes] == ' ')
            break;
    }
    // Begins at the heading itself, so its words are counted too, and leaves out the line feed
    // before the next heading.
    return doc.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
}

// One row of the timing table: a core section's counts and the minutes that follow from them.
struct Timing {
    std::string name;
    // The first three are counted from the texts and the steps; parts are the numbered questions,
    // and minutes is worked out from the other three.
    int words = 0, steps = 0, parts = 0, minutes = 0;
    std::vector<int> primer;  // the primer sections first named here
};

// One minute for each 200 words, rounded up, one for each step and three for each part. With 900
// words, 11 steps and 4 parts: 4.5 becomes 5, and 5 + 11 + 12 gives 28. Dividing by 200.0 keeps
// the fraction that ceil rounds up; whole-number division would lose it.
int minutes_for(int words, int steps, int parts)
{
    return int(std::ceil(words / 200.0)) + steps + 3 * parts;
}

// Counted from the worksheet, the primer and the steps above: the worksheet's opening (before
// the core) is read with Core 1; each primer section counts once, where a section first names it.
std::vector<Timing> counted()
{
    std::string worksheet = read_file(source("docs/student/worksheet.md"));
    std::string primer = read_file(source("docs/student/primer.md"));
    std::vector<Timing> rows;
    // Shared by all the sections, so that a primer section named again later adds no words there.
    std::set<int> read;
    for (const Section &s : sections()) {
        Timing t;
        t.name = s.name;
        // Ending the search in " (" requires the whole name, with the bracket that holds the
        // stated time right after it.
        std::string text = section_text(worksheet, std::string("## ") + s.name + " (");
        EXPECT_FALSE(text.empty()) << "the worksheet has no section " << s.name;
        if (rows.empty())
            text = worksheet.substr(0, worksheet.find("\n# Core lab")) + "\n" + text;
        t.words = words_in(text);
        std::smatch m;
        // The class takes digits, commas, spaces and the letters of "and", so "sections 1, 2 and 4
        // first" yields "1, 2 and 4". Only the first such sentence in a section is read.
        if (std::regex_search(text, m, std::regex(R"(Read the primer's sections? ([\d, and]+) first)"))) {
            std::string list = m[1];
            static const std::regex number(R"(\d+)");
            for (std::sregex_iterator it(list.begin(), list.end(), number), end; it != end; ++it) {
                int n = std::stoi((*it)[0]);
                if (!read.insert(n).second)
                    continue;
                t.primer.push_back(n);
                // The ". " after the number keeps section 1 from matching the heading of section
                // 10.
                std::string p = section_text(primer, "## " + std::to_string(n) + ". ");
                EXPECT_FALSE(p.empty()) << "the primer has no section " << n;
                t.words += words_in(p);
            }
        }
        t.steps = steps_of(s);
        static const std::regex item(R"(\n\d+\. )");
        // Counting starts at the first "### " heading, so numbered lists before it are not taken
        // for questions. Each section needs such a heading: without one, find gives npos and
        // substr throws. Core 1's text begins with the worksheet's opening, where a "### " heading
        // would start the count too early.
        std::string questions = text.substr(text.find("\n### "));
        // Counts matches as the distance between the first and the end iterator. An item must have
        // its number at the start of a line, so indented ones do not count.
        t.parts = int(std::distance(std::sregex_iterator(questions.begin(), questions.end(), item), std::sregex_iterator()));
        t.minutes = minutes_for(t.words, t.steps, t.parts);
        rows.push_back(t);
    }
    return rows;
}

// The rows must equal those in lab-timing.md character for character, for the whole block is
// searched for as one string. A row reads "| name | 1, 2 | 900 | 11 | 4 | 28 |", with "none" where
// no primer section is new.
std::string table_of(const std::vector<Timing> &rows)
{
    std::string out;
    for (const Timing &t : rows) {
        std::string primer;
        for (int n : t.primer)
            primer += (primer.empty() ? "" : ", ") + std::to_string(n);
        out += "| " + t.name + " | " + (primer.empty() ? "none" : primer) + " | " + std::to_string(t.words) + " | " +
               std::to_string(t.steps) + " | " + std::to_string(t.parts) + " | " + std::to_string(t.minutes) + " |\n";
    }
    return out;
}

// The instructors' timing table is these counts, and every time the worksheet and the answer
// sheet state for a core section is its minutes; the core stays within three hours.
TEST(CoreLabTiming, TheTimingTableIsRecountedAndTheStatedTimesFollowIt)
{
    std::vector<Timing> rows = counted();
    std::string doc = read_file(source("docs/instructor/lab-timing.md"));
    std::string table = table_of(rows);
    // On a mismatch the message prints the full table of present counts, in the form the document
    // needs.
    EXPECT_NE(doc.find(table), std::string::npos) << "lab-timing.md's table has drifted; the counts now:\n" << table;
    int words = 0, parts = 0, minutes = 0;
    std::string worksheet = read_file(source("docs/student/worksheet.md"));
    std::string sheet = read_file(source("docs/student/answer-sheet.md"));
    for (const Timing &t : rows) {
        words += t.words;
        parts += t.parts;
        minutes += t.minutes;
        std::string stated = " | " + std::to_string(t.minutes) + " minutes |";
        // "Core 1: the quiz under gdb" gives "Core 1". The patterns below add the colon, so it
        // cannot match a "Core 10".
        std::string short_name = t.name.substr(0, t.name.find(':'));
        std::smatch m;
        // Looks for an overview row with the name, one cell of any content, then the minutes.
        // Excluding "|" and line feeds from the cells keeps the match within one row.
        ASSERT_TRUE(std::regex_search(worksheet, m, std::regex("\\| " + short_name + ":[^|\\n]*\\|[^|\\n]*\\| (\\d+) minutes \\|")))
            << "the worksheet's overview has no time for " << short_name;
        EXPECT_EQ(std::stoi(m[1]), t.minutes) << short_name << " in the worksheet's overview";
        for (const std::string *text : {&worksheet, &sheet}) {
            // The heading must end its bracket with "about N minutes)", and the match cannot leave
            // the heading's line.
            ASSERT_TRUE(std::regex_search(*text, m, std::regex("\n## " + short_name + ":[^\\n]*about (\\d+) minutes\\)")))
                << short_name << "'s heading states no time";
            EXPECT_EQ(std::stoi(m[1]), t.minutes) << short_name << "'s heading";
        }
    }
    EXPECT_LE(parts, 22) << table;
    EXPECT_LE(words, 5000) << table;
    // The sum of the sections' minutes, each rounded up by itself: two sections of 250 words take
    // 2 + 2 reading minutes, not the 3 that 500 words together would.
    EXPECT_LE(minutes, 180) << table;
    EXPECT_NE(doc.find("| total | | " + std::to_string(words) + " | "), std::string::npos) << "the total row: " << words << " words";
}

// A hint stage that gives the answer says so, and is its question's last stage, never its first;
// the questions whose hints gave the answer too early, and the real bug's, end in one.
TEST(CoreLabHints, TheAnswerIsTheLastStageAndSaysSo)
{
    std::map<std::string, std::vector<bool>> answers;  // by question: each stage, whether it gives the answer
    // Must match the whole line; it captures the question's number and what the stage gives away.
    static const std::regex heading(R"(### ([A-D]\d+\.\d+), hint \d+\. Gives away: (.*))");
    // Stages are kept in the order of the file, so the last one is the last written; the hint
    // numbers are not compared.
    for (const std::string &line : lines_of(read_file(source("handout/hints.md")))) {
        std::smatch m;
        if (std::regex_match(line, m, heading))
            answers[m[1]].push_back(m[2].str().starts_with("the answer"));
    }
    for (const auto &[question, stages] : answers) {
        // A question with a single stage cannot give the answer, since that stage is also its
        // first. The list is not empty here, because an entry is made only together with its first
        // stage.
        EXPECT_FALSE(stages.front()) << question << "'s first hint gives the answer";
        // Leaves out the last stage, the one that may give the answer. Writing i + 1 < size avoids
        // subtracting from an unsigned size.
        for (size_t i = 0; i + 1 < stages.size(); i++)
            EXPECT_FALSE(stages[i]) << question << ": hint " << i + 1 << " gives the answer, but more stages follow";
    }
    for (const char *question : {"A10.1", "A10.2", "A10.3", "A10.4", "A3.1", "A3.2", "A3.3", "A8.1", "A8.3", "A8.4", "A8.5", "C1.3",
                                 "C4.2", "C4.3", "C4.4", "C7.1", "C7.2", "C7.3", "C7.4", "C11.4", "B3.3", "B3.4", "B5.3"}) {
        // Checked first and fatal, because indexing the map with an absent question would add an
        // empty list, and back() on that is undefined.
        ASSERT_TRUE(answers.count(question)) << question << " has no hints";
        EXPECT_TRUE(answers[question].back()) << question << "'s last hint does not give the answer";
    }
}

} // namespace
