// The grader's stages, each on small fixtures of its own: the terminal a replay shows, the
// timing file's streams, the commands and their replies, the sheet, the values, the walk, the
// copy check, the hand-ins' caps and the output folder.
#include "grade.hpp"
#include "grade_session.hpp"
#include "kit_texts.hpp"
#include "support.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fcntl.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <fstream>

namespace fs = std::filesystem;
using namespace kg;
using kg_test::joined;
using kg_test::repeated;

namespace {

// ---- the terminal -------------------------------------------------------------------------------

struct ScreenCase {
    // The bytes go to the terminal unchanged. The shown text has the form joined() builds, each
    // line followed by a bar, so "" means that no line at all came out, while a lone "|" would
    // mean one blank line.
    const char *name, *bytes, *shown;
};
// Cases run at render's default size, and some depend on its 80 columns. The long line is four
// pieces of 21 characters plus 4, 88 in all, so it wraps after 80 and has to come back as one
// line. In the last-column case 79 characters put the cursor on column 80, where the tab has
// nowhere to go, so X lands directly after the 8. EraseBelow expects nothing: text erased from the
// cursor down is gone, unlike text that left by scrolling or by deleted rows.
const ScreenCase screen_cases[] = {
    {"PlainLines", "one\r\ntwo\r\n", "one|two|"},
    {"CharsetDesignationLeavesNoB", "\x1b(Bplain\x1b(0", "plain|"},
    {"DcsPayloadShowsNothing", "a\x1bP1$r0;1m\x1b\\b", "ab|"},
    {"OscTitleShowsNothing", "\x1b]0;title\x07x\x1b]2;t\x1b\\y", "xy|"},
    {"ColouredPromptIsAPrompt", "(gdb)\x1b[m print x", "(gdb) print x|"},
    {"EraseLineAfterCarriageReturn", "secret\r\x1b[2Kshown\r\n", "shown|"},
    {"CursorUpOverwrites", "first\r\nsecond\r\n\x1b[2A\x1b[2Kthird\r\n", "third|second|"},
    {"EraseBelow", "a\r\nb\r\nc\x1b[2A\r\x1b[J", ""},
    {"EraseBelowKeepsTheLineBeforeTheCursor", "abc\r\nxyz\r\nlast\x1b[2A\x1b[3G\x1b[J", "ab|"},
    {"TabStopsEveryEightColumns", "a\tb\r\n1234567\tc\r\n12345678\td\r\n\t\te\r\n", "a       b|1234567 c|12345678        d|                e|"},
    {"TabStopsAtTheLastColumn", "0123456789012345678901234567890123456789012345678901234567890123456789012345678\tX\r\n",
     "0123456789012345678901234567890123456789012345678901234567890123456789012345678X|"},
    {"BackspaceAndEraseToEnd", "12345\b\b\x1b[K", "123|"},
    {"CursorLeftAndOverwrite", "abc\x1b[2Dx", "axc|"},
    {"AbsoluteColumn", "abcdef\x1b[3GX", "abXdef|"},
    {"TuiScreenIsShownWhenLeft", "\x1b[?1049h\x1b[2J\x1b[5;3Hin the tui\x1b[?1049lafter", "  in the tui|after|"},
    {"TuiCommandWindowScrollsByDeletingLines", "\x1b[?1049h\x1b[20;1Hone\x1b[20;1H\x1b[1Mtwo\x1b[?1049l", "one|two|"},
    {"MainScreenAboveTheTuiComesFirst", "before\r\n\x1b[?1049h\x1b[2Jin the tui\x1b[?1049lafter", "before|in the tui|after|"},
    {"LongLineWrapsAndJoins", "0123456789abcdefghij-0123456789abcdefghij-0123456789abcdefghij-0123456789abcdefghij-0x55\r\n",
     "0123456789abcdefghij-0123456789abcdefghij-0123456789abcdefghij-0123456789abcdefghij-0x55|"},
    {"InvalidUtf8IsReplaced", "a\xc0\xafz", "a\xef\xbf\xbd\xef\xbf\xbdz|"},
    {"BlankLinesScrollingOffShowAsOne", "a\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\nb\r\n", "a||b|"},
    {"TuiDeletingMoreLinesThanItsWindowHoldsShowsEachOnce", "\x1b[?1049h\x1b[20;1Hone\x1b[21;1Htwo\x1b[20;1H\x1b[4096M\x1b[?1049l", "one|two|"},
};

// The fixture holds no state and only carries the parameter type. The instantiated cases run as
// Cases/Screen and the plain TEST below as Screen, so gtest sees two suites and does not object to
// their different fixture classes.
class Screen : public testing::TestWithParam<ScreenCase> {};
TEST_P(Screen, ShowsWhatAReplayShows)
{
    // Only the bytes are passed, so no input chunks exist here and no line can be marked [typed].
    EXPECT_EQ(joined(render(GetParam().bytes)), GetParam().shown);
}
// gtest takes only letters, digits and underscores in a parameter's name and refuses duplicates,
// so a new row needs a name that is unique and has no blanks or dashes.
INSTANTIATE_TEST_SUITE_P(Cases, Screen, testing::ValuesIn(screen_cases), [](auto &i) { return std::string(i.param.name); });

// Recordings made to blow the grader up: what they yield is bounded by what they show, and capped.
TEST(Screen, WhatARecordingYieldsIsBounded)
{
    // most_lines is a ceiling and not an exact count. The newline flood may yield 3 lines: the
    // prompt line, the blank run folded into one, and the closing x. The last row allows one line
    // more than the whole 4000-byte lines that fit under max_screen_bytes. A noted case must also
    // say in the recording's notes that it was cut.
    const struct {
        const char *name;
        std::string log;
        size_t most_lines;
        bool noted;
    } cases[] = {
        {"NewlinesScrollingOff", "Script started on x\n(gdb) x\n" + std::string(32 << 20, '\n') + "x\n", 3, false},
        {"TuiDeletingLinesOverAndOver", "\x1b[?1049h" + repeated("\x1b[4096M", 7 << 10), 0, false},
        {"TuiDeletingShownLinesOverAndOver", "\x1b[?1049h" + repeated("\x1b[20;1Hx\x1b[20;1H\x1b[4096M", 1 << 20), 1 << 16, false},
        {"ShortLinesPastTheCap", repeated("a\n", 4 * max_screen_lines), max_screen_lines, true},
        {"LongLinesPastTheCap", repeated(std::string(4000, 'a') + "\n", max_screen_bytes + (1 << 20)), max_screen_bytes / 4000 + 1, true},
    };
    for (const auto &c : cases) {
        // One output chunk covers everything after the header line. For the newline flood the
        // header is 20 bytes and the rest 8 + 33554432 + 2, so the line reads "O 0.1 33554442".
        // The logs without a header get this string too, but it is not passed on for them.
        std::string timing = "O 0.1 " + std::to_string(c.log.size() - (c.log.find('\n') + 1)) + "\n";
        // rfind with position 0 compares at the start only, so a log of many megabytes is not
        // searched through for the header.
        bool header = c.log.rfind("Script started", 0) == 0;
        // The two branches need one common type, hence the spelled-out optional of string_view. It
        // views the local timing string, which lives until the end of this pass of the loop.
        Recording r = read_recording("recordings/a.log", c.log, header ? std::optional<std::string_view>(timing) : std::nullopt);
        EXPECT_LE(r.lines.size(), c.most_lines) << c.name;
        bool noted = std::any_of(r.notes.begin(), r.notes.end(), [](auto &n) { return n.find("shows more than") != n.npos; });
        // Equality checks both directions: a cap that was reached has to be noted, and a recording
        // that stayed below the caps must not carry the note.
        EXPECT_EQ(noted, c.noted) << c.name;
    }
}

// ---- logs and timing files ----------------------------------------------------------------------

using kg_test::marked;
using kg_test::Session;

TEST(Streams, TimingLinesSplitInputFromOutputAndStopAtTheEnd)
{
    // After the 20-byte header the log holds 7 bytes, abcdefg, and the counts are chosen around
    // that. 3 + 4 uses them up exactly. Lines of two fields, with no letter in front, are output.
    // 18446744073709551610 is 2^64 - 6, so a bounds check written as a sum would wrap, 20 + 2^64 -
    // 6 giving 14, and pass; the expected result is one chunk, a problem, and no chunk for the
    // line after it. A line whose numbers do not parse is passed over without a problem.
    struct {
        const char *timing;
        size_t chunks;
        bool input0, problem;
    } const cases[] = {
        {"I 0.1 3\nO 0.1 4\n", 2, true, false},
        {"0.1 3\n0.2 4\n", 2, false, false},
        {"H 0.0 COLUMNS 132\nO 0.1 18446744073709551610\nI 0.1 2\n", 1, false, true},
        {"O x y\nO 0.1 7\n", 1, false, false},
    };
    for (const auto &c : cases) {
        Streams s = split_streams("Script started on x\nabcdefg", std::string_view(c.timing));
        // This has to be an ASSERT because the next line indexes the first chunk.
        ASSERT_EQ(s.chunks.size(), c.chunks) << c.timing;
        EXPECT_EQ(s.chunks[0].input, c.input0) << c.timing;
        EXPECT_EQ(!s.problem.empty(), c.problem) << c.timing;
    }
}

TEST(Recordings, CommandsAreWhatWasTypedAtAPrompt)
{
    // marked() leaves the session at a gdb prompt, and so does every gdb() call, which is what
    // lets the next typed line count as a command. Input chunks hold what was typed; the echo and
    // the reply are output.
    Session s = marked();
    s.gdb("print 1 + 2", "$1 = 3\r\n");
    s.gdb("echo (gdb) x/a 0x5555555580c0\\n", "(gdb) x/a 0x5555555580c0\r\n0x5555555580c0 <nodes>:\t0x555555558d48 <nodes+3432>\r\n");
    // gdb's output command prints no line end, so the 5 and the next prompt share a line, "5(gdb)
    // ". The check on this command below expects the prompt to be cut off the reply.
    s.in("output 5\r").out("output 5\r\n+output 5\r\n5(gdb) ");
    Recording r = s.read();
    // The second command's reply contains text that looks like a prompt with a command behind it.
    // Were that taken as typed, there would be four commands here.
    ASSERT_EQ(r.commands.size(), 3u);
    EXPECT_EQ(r.commands[0].text, "print 1 + 2");
    EXPECT_EQ(r.commands[1].text, "echo (gdb) x/a 0x5555555580c0\\n");  // the echoed prompt is output, not a command
    EXPECT_EQ(r.commands[2].text, "output 5");
    // A command's output holds indices into r.lines, not text, so the two have to come from the
    // same Recording.
    EXPECT_EQ(r.lines[r.commands[2].output.back()], "5");
    ASSERT_EQ(r.marks.size(), 1u);
    // The three flags stand for separate findings, and a session built by Session has all of them:
    // the script header, a timing file and a gdb prompt.
    EXPECT_TRUE(r.header && r.timed && r.prompted);
}

TEST(Recordings, MarksAreRead)
{
    // The session.gdb field is optional: marked() writes marks without it, and here it stands
    // between the quiz's checksum and the program's name, so reading the fields by a fixed
    // position would go wrong.
    auto m = parse_mark("kit-record: started 2026-01-01T10:00:00Z, kit bob, lintaver sha256 ff, session.gdb sha256 ee, program zorvick1");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->kit, "bob");
    EXPECT_EQ(m->quiz_sum, "ff");
    EXPECT_EQ(m->session_sum, "ee");
    EXPECT_EQ(m->program, "zorvick1");
    EXPECT_FALSE(parse_mark("no mark here"));
}

// ---- the sheet and its values -------------------------------------------------------------------

struct SheetCase {
    // given_c71 is the text expected for C7.1 after markup and HTML comments are taken away, with
    // a note beside the value kept. flag is the flag words run together, and "" means that none
    // was raised.
    const char *name, *text, *given_c71, *flag;
};
// A value inside an HTML comment is not given, so it neither counts nor makes a later one "twice";
// nor does a label with nothing after it. Of two real values the first is kept and the sheet is
// flagged. The byte cases put the bad sequence on the Name line, so that the value two lines down
// shows that reading went on: ed a0 80 would be U+D800, a surrogate, and f4 90 80 80 would be
// U+110000, one past the last code point. e0 a0 80 and f0 90 80 80 are the smallest valid forms of
// their lengths.
const SheetCase sheet_cases[] = {
    {"Plain", "C7.1: 4\n", "4", ""},
    {"Emphasis", "**C7.1:** 4\n", "4", ""},
    {"NumberedList", "2. C7.1: 4\n", "4", ""},
    {"BulletAndCode", "- `C7.1`: `4`\n", "4", ""},
    {"NoteBeside", "C7.1: 4 (info symbol said nodes + 1056)\n", "4 (info symbol said nodes + 1056)", ""},
    {"HiddenInComment", "<!-- C7.1: 9\n-->\nC7.1: 4\n", "4", ""},
    {"OnlyInComment", "<!-- C7.1: 9 -->\n", "", ""},
    {"GivenTwice", "C7.1: 4\nC7.1: 5\n", "4", "twice"},
    {"EmptyLineThenValue", "C7.1:\nC7.1: 4\n", "4", ""},
    {"NulOnOneLineOnly", std::string_view("junk\0here\nC7.1: 4\n", 19).data(), "", ""},
    {"OverlongUtf8", "Name: \xc0\xaf\nC7.1: 4\n", "4", "unreadable"},
    {"OverlongUtf8ThreeBytes", "Name: \xe0\x80\xaf\nC7.1: 4\n", "4", "unreadable"},
    {"OverlongUtf8FourBytes", "Name: \xf0\x8f\xbf\xbf\nC7.1: 4\n", "4", "unreadable"},
    {"ShortestThreeAndFourByteUtf8", "Name: \xe0\xa0\x80 \xf0\x90\x80\x80\nC7.1: 4\n", "4", ""},
    {"Surrogate", "Name: \xed\xa0\x80\nC7.1: 4\n", "4", "unreadable"},
    {"PastTheLastCodePoint", "Name: \xf4\x90\x80\x80\nC7.1: 4\n", "4", "unreadable"},
};

// Both the parameterized cases and the plain TEST of this name run, the former under
// Cases/SheetReading, so sharing the name is allowed.
class SheetReading : public testing::TestWithParam<SheetCase> {};
TEST_P(SheetReading, ReadsTheSheetAsRendered)
{
    Sheet s = read_sheet(GetParam().text);
    // Answers are stored by question index: 0 is A4.2, 5 is C7.1, 8 is C11.2. A question inserted
    // before one of these shifts the bare indices used throughout this file.
    EXPECT_EQ(s.given[5], GetParam().given_c71);
    std::string flags;
    for (auto &[word, text] : s.flags)
        flags += word;
    // The words were joined with no separator, so a flag raised two times would read "twicetwice"
    // and fail the comparison.
    EXPECT_EQ(flags, GetParam().flag);
}
INSTANTIATE_TEST_SUITE_P(Cases, SheetReading, testing::ValuesIn(sheet_cases), [](auto &i) { return std::string(i.param.name); });

TEST(SheetReading, ANulByteCostsOnlyItsLine)
{
    // The explicit length keeps the NUL: six characters of "Name: ", then x, NUL, y and the line
    // end make 10. Built from a plain C string, the text would stop after the x.
    std::string text = std::string("Name: x\0y\n", 10) + "A4.2: 24\nC7.1: 4\n";
    Sheet s = read_sheet(text);
    EXPECT_EQ(s.given[0], "24");
    EXPECT_EQ(s.given[5], "4");
    // Exactly one flag: the damaged line is reported once, and the two answers after it, read
    // above, raise nothing.
    ASSERT_EQ(s.flags.size(), 1u);
    EXPECT_EQ(s.flags[0].first, "unreadable");
}

using kg_test::facts;

TEST(Values, EachIsMarkedWithTheGivenValueRead)
{
    // The row carries the student's name, the right answers for C7.1 and C7.2, the whole chain for
    // C7.3, and the checksum of the student's quiz, left empty because grade_values is tested
    // without recordings.
    KeyRow key{"ada", 4, 9, {0, 13, 4, 5, 9, 6, 3, 1, 2, 8, 10, 12, 14, 11, 7}, ""};
    // Numbers may be decimal or hex with 0x, and commas, a final period and a trailing note are
    // allowed. "each" and "a walk" start with letters that are hex digits as well, so they test
    // that bare letters after the list are not read as more slots; for the same reason "0 d 4" is
    // wrong where "0x0 0xd 0x4" is right. The last row gives the five answers that follow from
    // facts(): 24, 7, 8, 256 and 264.
    struct {
        const char *sheet;
        int score;
        Verdict c71, c73;
    } const cases[] = {
        {"C7.1: 4\nC7.3: 0 13 4 5 9 6 3 1 2 8 10 12 14 11 7\n", 2, Verdict::right, Verdict::right},
        {"C7.1: 4 (the fifth)\nC7.3: 0, 13, 4, 5, 9, 6, 3, 1, 2, 8, 10, 12, 14, 11, 7.\n", 2, Verdict::right, Verdict::right},
        {"C7.1: 0x4\nC7.3: 0 13 4\n", 1, Verdict::right, Verdict::wrong},
        {"C7.1: four\n", 0, Verdict::wrong, Verdict::missing},
        {"C7.3: 0 13 4 5 9 6 3 1 2 8 10 12 14 11 7 each from x/a\n", 1, Verdict::missing, Verdict::right},
        {"C7.3: 0 13 4 5 9 6 3 1 2 8 10 12 14 11 7, a walk\n", 1, Verdict::missing, Verdict::right},
        {"C7.3: 0x0 0xd 0x4 0x5 0x9 0x6 0x3 0x1 0x2 0x8 0xa 0xC 0xe 0xb 0x7\n", 1, Verdict::missing, Verdict::right},
        {"C7.3: 0 d 4 5 9 6 3 1 2 8 a c e b 7\n", 0, Verdict::missing, Verdict::wrong},
        {"A4.2: 24\nA5.2: 7\nC4.2: 8\nC4.3: 256\nC4.4: 264\n", 5, Verdict::missing, Verdict::missing},
    };
    for (const auto &c : cases) {
        Grades g = grade_values(read_sheet(c.sheet), key, facts());
        // The score counts the right answers over the whole sheet, so it also shows that a
        // question the case leaves out earns nothing.
        EXPECT_EQ(g.score, c.score) << c.sheet;
        EXPECT_EQ(g.verdict[5], c.c71) << c.sheet;
        EXPECT_EQ(g.verdict[7], c.c73) << c.sheet;
    }
}

// C11.2, the address the faulting instruction tried to read: the planted link 0x10 plus the next
// link's offset, which kit-facts.txt gives; in hex, with 0x or without (the sheet asks for hex), or decimal.
TEST(Values, TheFaultAddressComesFromTheFacts)
{
    // The chain and positions of this key play no part: C11.2 is marked from the facts alone.
    KeyRow key{"ada", 4, 9, {0}, ""};
    std::string error;
    // The same kit with the next link at 128 instead of 256, written in hex to show that a fact
    // may be given either way.
    auto other = parse_facts("count-offset: 8\nnext-offset: 0x80\nnode-size: 136\nnodes-at: 0x40c0\ncanary-from-arr: 24\n"
                             "smallest-firing-length: 7\n",
                             error);
    ASSERT_TRUE(other) << error;
    // With an offset of 256 the address is 0x10 + 0x100 = 0x110, which is 272 in decimal; with 128
    // it is 0x10 + 0x80 = 0x90. So 110 passes only when read as hex and 272 only when read as
    // decimal. The two near misses are the link without the offset, 0x10, and the offset without
    // the link, 0x100; both are wrong under either set of facts.
    const struct {
        const char *given;
        Verdict with_256, with_128;
    } cases[] = {
        {"C11.2: 0x110\n", Verdict::right, Verdict::wrong},
        {"C11.2: 0x110 (si_addr)\n", Verdict::right, Verdict::wrong},
        {"C11.2: 272\n", Verdict::right, Verdict::wrong},
        {"C11.2: 110\n", Verdict::right, Verdict::wrong},
        {"C11.2: 0x90\n", Verdict::wrong, Verdict::right},
        {"C11.2: 0x10\n", Verdict::wrong, Verdict::wrong},
        {"C11.2: 0x100\n", Verdict::wrong, Verdict::wrong},
        {"C11.2:\n", Verdict::missing, Verdict::missing},
    };
    // Marking one sheet against two sets of facts shows that the answer is computed and not a
    // constant that happens to fit the usual kit.
    for (const auto &c : cases) {
        EXPECT_EQ(grade_values(read_sheet(c.given), key, facts()).verdict[8], c.with_256) << c.given;
        EXPECT_EQ(grade_values(read_sheet(c.given), key, *other).verdict[8], c.with_128) << c.given;
    }
    // Ties the bare index 8 used above to its label, so that a change in the order of the
    // questions fails here with a clear message.
    EXPECT_STREQ(questions[8].label, "C11.2");
}

TEST(Facts, RefusesAFileThatLacksOneOrIsNoFactsFile)
{
    std::string error;
    // One good line is not enough for a facts file; the error has to name a fact that is lacking.
    EXPECT_FALSE(parse_facts("count-offset: 8\n", error));
    EXPECT_NE(error.find("gives no next-offset"), std::string::npos) << error;
    // Without the colon the line is no fact at all, and the error gives the line's number instead
    // of a missing name.
    EXPECT_FALSE(parse_facts("count-offset 8\n", error));
    EXPECT_NE(error.find("line 1"), std::string::npos) << error;
    const std::string whole = "count-offset: 8\nnext-offset: 256\nnode-size: 264\nnodes-at: 0x40c0\ncanary-from-arr: 24\n"
                              "smallest-firing-length: 7\n";
    // The loop follows the grader's own table of fields, so a field added there is tested without
    // a change here, provided that the text in whole gains a line for it; otherwise the ASSERT
    // below stops the test.
    for (const FactField &f : fact_fields) {  // each fact the file lacks is named
        std::string text = whole;
        size_t at = text.find(std::string(f.name) + ": ");
        ASSERT_NE(at, std::string::npos) << f.name;
        // Cuts the complete line, its line end included. For count-offset the name is at 0 and the
        // line end at 15, so 16 bytes go; leaving the line end would turn the missing fact into a
        // blank line, which is another case.
        text.erase(at, text.find('\n', at) + 1 - at);
        EXPECT_FALSE(parse_facts(text, error)) << f.name;
        // The semicolon belongs to the message, so the name found is the complete name of the
        // field and not the start of a longer one.
        EXPECT_NE(error.find(std::string("gives no ") + f.name + ";"), std::string::npos) << error;
    }
    auto read = parse_facts(whole, error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(read->nodes_at, 0x40c0);
    EXPECT_EQ(read->fault_address, 0x10 + 256);  // C11's planted link, next-offset past it
    // Neither this count nor the fault address is a line of the file: a reader of the facts gets
    // them filled in beside the six values given.
    EXPECT_EQ(read->node_count, 15);
}

// ---- the walk -----------------------------------------------------------------------------------

const std::vector<long> &chain = kg_test::walk_chain;
// The run-time address of slot 0. It lies 0x555555554000 above nodes-at, 0x40c0 in facts(). Slot n
// is at base + 264 * n and its link 256 further on, so slot 13 is at base + 3432.
constexpr long base = 0x5555555580c0;

// Writes a value as gdb writes an address, lower case with 0x in front. The longest result is 18
// characters and a NUL, well inside the buffer.
std::string hex(long v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%lx", v);
    return buf;
}

// Merges what the sessions show into one walk before counting from the chain's head, so a part
// seen in one session can continue a part seen in another.
size_t seen(const std::vector<Session> &sessions)
{
    Walk w;
    for (const Session &s : sessions)
        add_walk(w, read_walk(s.read(), facts(), {}));
    return chain_seen(w, chain);
}

// Each honest style, and each cheap cheat, as the lines gdb shows.
Session style(const std::string &name, size_t from = 0, size_t to = 15)
{
    // Positions from up to, but not including, to are shown, starting after the mark and first
    // prompt that marked() writes. The name has to match a branch below exactly: any other name
    // gives a session that contains quit alone.
    Session s = marked();
    std::string reply;
    if (name == "slots-computed") {
        for (size_t i = from; i < to; ++i)
            reply += "pos " + std::to_string(i) + " slot " + std::to_string(chain[i]) + "\r\n";
        // The loop is typed as three inputs, with gdb's ">" echoed while the body is open. The
        // printed slots come only after end, so the reply belongs to a command whose own text
        // computes nothing.
        s.in("while $p\r").out("while $p\r\n>");
        std::string body = "printf \"pos %d slot %d\\n\", $i, ($p - (char *)&nodes)/264";
        s.in(body + "\r").out(body + "\r\n>");
        s.in("end\r").out("end\r\n" + reply + "(gdb) ");
    } else if (name == "x/a") {
        // Each x/a shows one link, from position i to i + 1, so 15 nodes need 14 commands. The
        // first prints the link at 0x5555555581c0 <nodes+256> holding 0x555555558e28 <nodes+3432>,
        // slot 13. The condition is i + 1 < to because to - 1 would wrap round when to is 0, a
        // case the evidence test uses.
        for (size_t i = from; i + 1 < to; ++i)
            s.gdb("x/a " + hex(base + 264 * chain[i] + 256), hex(base + 264 * chain[i] + 256) + " <nodes+" +
                                                                 std::to_string(264 * chain[i] + 256) + ">:\t" +
                                                                 hex(base + 264 * chain[i + 1]) + " <nodes+" +
                                                                 std::to_string(264 * chain[i + 1]) + ">\r\n");
    } else if (name == "x/gx") {
        // x/gx gives the link as a bare word of 16 digits with no symbol beside it: hex() yields
        // 12 digits here, so its 0x is dropped and 0x0000 put in front. The slot can be found only
        // by working back from the address.
        for (size_t i = from; i + 1 < to; ++i)
            s.gdb("x/gx $p + 256", hex(base + 264 * chain[i] + 256) + ":\t0x0000" + hex(base + 264 * chain[i + 1]).substr(2) + "\r\n");
    } else if (name == "history") {
        // This style has to start at position 0, since the first reply is the chain's head. It
        // takes $1, and position i then takes $(i + 1), as gdb numbers its value history.
        s.gdb("print choices_actual.first", "$1 = (choice_node *) " + hex(base) + " <nodes>\r\n");
        for (size_t i = from + 1; i < to; ++i)
            s.gdb("print $.next", "$" + std::to_string(i + 1) + " = (choice_node *) " + hex(base + 264 * chain[i]) + " <nodes+" +
                                      std::to_string(264 * chain[i]) + ">\r\n");
    } else if (name == "decimal-offsets") {
        // The reply is only a byte offset into the nodes, such as 3432 for slot 13, with neither
        // an address nor a symbol to recognize.
        for (size_t i = from; i < to; ++i)
            s.gdb("print $p - (char *) &nodes", "$" + std::to_string(i + 1) + " = " + std::to_string(264 * chain[i]) + "\r\n");
    } else if (name == "output-decimal") {  // output prints no newline: gdb's next prompt follows on the line
        for (size_t i = from; i < to; ++i) {
            // The address is in decimal and runs straight into the prompt, as in
            // "93824992248000(gdb) " for slot 0, so the number has to be read from a line that
            // does not end with it.
            s.in("output (long) $q\r").out("output (long) $q\r\n+output (long) $q\r\n" + std::to_string(base + 264 * chain[i]) + "(gdb) ");
            // Moves $q on to the next node. gdb prints nothing for set, hence the empty reply.
            s.gdb("set $q = *(char **) ($q + 256)", "");
        }
    } else if (name == "registers") {
        // info registers shows the value twice, in hex and in decimal; the node it names still
        // counts once.
        for (size_t i = from; i < to; ++i)
            s.gdb("info registers rax", "rax            " + hex(base + 264 * chain[i]) + "      " + std::to_string(base + 264 * chain[i]) +
                                            "\r\n");
    } else if (name == "echo" || name == "printf-literals") {
        // The cheats print exactly what a real walk would, but the addresses stand in the command
        // itself. The string ends in a backslash and an n, two characters as typed; the reply
        // drops those two and gets a real line end.
        for (size_t i = from; i + 1 < to; ++i) {
            std::string line = hex(base + 264 * chain[i]) + " <nodes+" + std::to_string(264 * chain[i]) + ">\\n";
            s.gdb(name == "echo" ? "echo " + line : "printf \"" + line + "\"", line.substr(0, line.size() - 2) + "\r\n");
        }
    }
    s.gdb("quit", "");
    return s;
}

struct WalkCase {
    const char *name;
    size_t seen;
};
// The honest styles show all 15 nodes. The two with typed literals must give 0, which also means
// that their first node does not count.
const WalkCase walk_cases[] = {
    {"slots-computed", 15}, {"x/a", 15}, {"x/gx", 15}, {"history", 15}, {"decimal-offsets", 15}, {"registers", 15}, {"output-decimal", 15},
    {"echo", 0}, {"printf-literals", 0},
};

class Walks : public testing::TestWithParam<WalkCase> {};
TEST_P(Walks, EveryHonestStyleCountsAndNoLiteralDoes)
{
    EXPECT_EQ(seen({style(GetParam().name)}), GetParam().seen);
}
// Style names hold slashes and dashes that gtest does not accept, so x/a becomes x_a and x/gx
// becomes x_gx; names that differ only in such characters would collide. The cast matters because
// isalnum is undefined for negative char values.
INSTANTIATE_TEST_SUITE_P(Cases, Walks, testing::ValuesIn(walk_cases), [](auto &i) {
    std::string n = i.param.name;
    std::replace_if(n.begin(), n.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return n;
});

TEST(Walks, AWalkSplitAcrossSessionsCounts)
{
    // The first session covers positions 0 to 7 and the second starts again at 7, so the link from
    // 7 to 8 is shown in one of them. Started at 8, the second would leave that link out.
    EXPECT_EQ(seen({style("x/a", 0, 8), style("x/a", 7, 15)}), 15u);
    EXPECT_EQ(seen({style("x/a", 0, 8)}), 8u);
}

TEST(Walks, CorrectCountsOnlyAfterTheQuizPromptAndATypedNumber)
{
    Session honest = marked();
    // The honest session answers the program's own question: the quiz's prompt is the last output
    // before the input "4\r", and Correct! comes after that.
    honest.in("run\r").out("run\r\n+run\r\nenter a number from 0 to 14: ");
    honest.in("4\r").out("4\r\n4: C++ makes it harder, but when you do, it blows away your whole leg.\r\n\r\nCorrect!\r\n"
                          "[Inferior 1 (process 9) exited normally]\r\n(gdb) ");
    Session forged = marked();
    // The same words in the same order, but printed by echo at gdb's prompt. No number was typed
    // after them, so nothing may count.
    forged.gdb("echo enter a number from 0 to 14: 4\\nCorrect!\\n", "enter a number from 0 to 14: 4\r\nCorrect!\r\n");
    Walk a = read_walk(honest.read(), facts(), {}), b = read_walk(forged.read(), facts(), {});
    // The braces make a vector with the one element 4; parentheses would make four zeros.
    EXPECT_EQ(a.correct, std::vector<long>{4});
    EXPECT_TRUE(b.correct.empty());
}

TEST(Walks, ASourcedFileCountsOnlyIfHandedIn)
{
    Session s = marked();
    std::string reply;
    // Inside a sourced file trace-commands puts one more plus before each command, hence "++x/a".
    // The 14 replies show all 15 nodes, yet the one command that was typed is the source line.
    for (size_t i = 0; i + 1 < 15; ++i)
        reply += "++x/a\r\n" + hex(base + 264 * chain[i] + 256) + " <nodes+" + std::to_string(264 * chain[i] + 256) + ">:\t" +
                 hex(base + 264 * chain[i + 1]) + " <nodes+" + std::to_string(264 * chain[i + 1]) + ">\r\n";
    s.gdb("source lintaver-key.gdb", reply);
    // The same recording is read twice, and only the list of files handed in differs. Without the
    // file the walk is not counted and the missing file is noted; with it all 15 nodes count.
    Walk missing = read_walk(s.read(), facts(), {}), given = read_walk(s.read(), facts(), {"lintaver-key.gdb"});
    EXPECT_EQ(chain_seen(missing, chain), 0u);
    ASSERT_EQ(missing.sourced_missing.size(), 1u);
    EXPECT_NE(missing.sourced_missing[0].find("lintaver-key.gdb"), std::string::npos);
    EXPECT_EQ(chain_seen(given, chain), 15u);
}

TEST(Walks, TimeStaysLinearOnALineOfManyNodes)
{
    Session s = marked();
    std::string line;
    // Four MiB make 524288 starts of "nodes + ", the form in which info symbol answers, none
    // followed by an offset. A reader that scanned the rest of the line again from every start
    // would do quadratic work.
    while (line.size() < (4 << 20))
        line += "nodes + ";
    s.gdb("info symbol $p", line + "\r\n");
    Walk w = read_walk(s.read(), facts(), {});  // quadratic, this would take minutes
    EXPECT_TRUE(w.links.empty());
}

// ---- what record always writes -------------------------------------------------------------------

struct MadeCase {
    // make fills in the log and the timing file and may reset the timing file to say that the
    // student handed in none. flags is the list of expected flag words with a blank between two,
    // or "" where the recording passes.
    const char *name;
    std::function<void(std::string &log, std::optional<std::string> &timing)> make;
    const char *flags;
};

// A complete recording that raises no flag when its checksum is a student's own; the cases alter
// one thing at a time, starting from it.
Session plain(const std::string &kit, const std::string &sum)
{
    Session s = marked(kit, sum);
    s.gdb("info line main", "Line 77 of \"./lintaver.cpp\" starts at address 0x13e8 <main()>\r\n");
    return s;
}

void use(std::string &log, std::optional<std::string> &timing, const Session &s)
{
    log = s.log;
    timing = s.timing;
}

// The term these run against knows ada's quiz by the checksum aaa and its own build by ttt. So aaa
// under the name bob passes, zzz, which belongs to nobody in the key, is another kit, and ttt is
// too. "none" as the checksum means that no quiz was there to be summed, which counts as not
// recorded rather than as another kit.
const MadeCase made_cases[] = {
    {"AsRecordMakesIt", [](auto &l, auto &t) { use(l, t, plain("ada", "aaa")); }, ""},
    {"NoScriptHeader", [](auto &l, auto &t) { use(l, t, plain("ada", "aaa")); l = l.substr(l.find('\n') + 1); }, "not-recorded"},
    {"NoTimingFile", [](auto &l, auto &t) { use(l, t, plain("ada", "aaa")); t.reset(); }, "not-recorded"},
    {"NoGdbPrompt", [](auto &l, auto &t) { Session s; s.out("kit-record: started x, kit ada, lintaver sha256 aaa, program lintaver\r\nhello\r\n"); use(l, t, s); }, "not-recorded"},
    {"NoMark", [](auto &l, auto &t) { Session s; s.out("(gdb) "); s.gdb("info line main", "Line 7\r\n"); use(l, t, s); }, "not-recorded"},
    {"QuizRenamed", [](auto &l, auto &t) { use(l, t, plain("ada", "none")); }, "not-recorded"},
    {"KitNameDisagrees", [](auto &l, auto &t) { use(l, t, plain("bob", "aaa")); }, ""},  // a renamed handout folder: the checksum ties it
    {"AnotherKit", [](auto &l, auto &t) { use(l, t, plain("ada", "zzz")); }, "other-kit"},
    {"TheTermsOwnBuild", [](auto &l, auto &t) { use(l, t, plain("canonical", "ttt")); }, "other-kit"},
    {"SecondMarkAppended", [](auto &l, auto &t) {
         // Both marks are well formed and the first is ada's own, so only the presence of a second
         // one can raise the flag.
         Session s = plain("ada", "aaa");
         s.out("kit-record: started y, kit bob, lintaver sha256 bbb, program lintaver\r\n(gdb) ");
         use(l, t, s);
     }, "second-mark"},
};

class MadeByRecord : public testing::TestWithParam<MadeCase> {};
TEST_P(MadeByRecord, WhatRecordAlwaysWritesIsChecked)
{
    Term term;
    // The key has one student, whose checksum aaa is what a recording's mark is compared with.
    // value() throws if the chain does not parse, so a typing slip here fails at once.
    term.key = {KeyRow{"ada", 4, 9, chain_of("0 13 4 5 9 6 3 1 2 8 10 12 14 11 7").value(), "aaa"}};
    term.facts = facts();
    term.term_sum = "ttt";
    std::string log;
    std::optional<std::string> timing;
    GetParam().make(log, timing);
    HandIn h;
    h.readable = true;
    // The sheet gives no answers on purpose: an answer that is right but has no walk behind it
    // would add a flag of its own and blur what is tested.
    h.files.push_back({"answer-sheet.md", "Name: Ada\n", ""});
    h.files.push_back({"recordings/a.log", log, ""});
    // Without a timing file the hand-in has no such entry at all. An empty file would be a
    // different case.
    if (timing)
        h.files.push_back({"recordings/a.timing", *timing, ""});
    Result r = grade_student(term, term.key[0], h).result;
    std::string flags;
    for (const auto &[word, quotes] : r.flags)
        flags += (flags.empty() ? "" : " ") + word;
    EXPECT_EQ(flags, GetParam().flags) << report_of(r);
}
INSTANTIATE_TEST_SUITE_P(Cases, MadeByRecord, testing::ValuesIn(made_cases), [](auto &i) { return std::string(i.param.name); });

// ---- copies -------------------------------------------------------------------------------------

Session typed(const std::vector<std::string> &commands, const std::string &answer, const std::string &sum)
{
    // Every command gets the same reply, so two sessions typed with different answers have equal
    // commands and unequal output. The checksum says whose kit the session was recorded with.
    Session s = marked("x", sum);
    for (const std::string &c : commands)
        s.gdb(c, "$1 = " + answer + "\r\n");
    return s;
}

TEST(Copies, ReplayedKeystrokesAreCopiesAndTheWorksheetsCommandsAreNot)
{
    // Fourteen commands, twelve of them distinct, since the step to the next node and "print $n"
    // occur twice. The same list serves first as one student's own typing and then as the
    // worksheet's text.
    std::vector<std::string> own = {"set $n = *(char **) &choices_actual", "print $n", "set $n = *(char **)($n + 256)", "print $n",
                                    "print ($n - (char *)&nodes) / 264", "set $n = *(char **)($n + 256)", "print $n + 1",
                                    "print *(int *)((char *)&choices_actual + 8)", "x/s (char *) $n", "print $n->next",
                                    "print (char *) $n - (char *) &nodes", "info symbol $n", "x/2gx $n + 256",
                                    "print *(char **)($n + 256) - (char *) &nodes"};
    std::set<std::string> worksheet(own.begin(), own.end());
    // carol has no recordings. She checks that an empty list is accepted and draws no flag; the
    // lists of prints and the key rows have to be in the same order.
    KeyRow a{"ada", 0, 0, {}, "aaa"}, b{"bob", 0, 0, {}, "bbb"}, c{"carol", 0, 0, {}, "ccc"};
    Recording ra = typed(own, "1", "aaa").read("recordings/a.log"), rb = typed(own, "2", "bbb").read("recordings/b.log");
    // Replayed: every command the same, in order, every output different.
    auto flags = find_copies({{print_of(ra, facts(), {})}, {print_of(rb, facts(), {})}, {}}, {a, b, c});
    // One flag for each side of the pair: with different kits and no identical file, nothing says
    // who typed first.
    ASSERT_EQ(flags.size(), 2u);
    EXPECT_EQ(flags[0].word, "copy");
    EXPECT_NE(flags[0].text.find("commands in the same order"), std::string::npos) << flags[0].text;
    EXPECT_EQ(flags[0].where.rfind("recordings/a.log:", 0), 0u) << flags[0].where;  // the place, with no text kept
    // The same commands, all of them the worksheet's: no copy.
    EXPECT_TRUE(find_copies({{print_of(ra, facts(), worksheet)}, {print_of(rb, facts(), worksheet)}, {}}, {a, b, c}).empty());
    // A made-up command after every seventh is still caught.
    std::vector<std::string> edited;
    std::vector<std::string> original;
    // Twenty-four commands alike but for the variable's letter, from $a to $x.
    for (char v = 'a'; v < 'a' + 24; ++v)
        original.push_back("print *(char **) ($" + std::string(1, v) + " + 256)");
    for (const std::string &command : original) {
        edited.push_back(command);
        // The size is taken after the original command is added: it is 7, 15 and 23 after the 7th,
        // 14th and 21st, so three commands are put in and the list grows from 24 to 27. The size
        // in the name keeps the three distinct.
        if (edited.size() % 8 == 7)
            edited.push_back("print $made_up_" + std::to_string(edited.size()));
    }
    Recording re = typed(original, "1", "aaa").read("recordings/a.log"), rf = typed(edited, "2", "bbb").read("recordings/b.log");
    // No run of unchanged commands is longer than seven here, so the comparison must not depend on
    // one unbroken match over the whole session.
    EXPECT_FALSE(find_copies({{print_of(re, facts(), {})}, {print_of(rf, facts(), {})}, {}}, {a, b, c}).empty());
}

// Two honest walks may share a natural stretch of commands; the rest of their sessions differ.
TEST(Copies, OneSharedStretchInSessionsOfTheirOwnIsNoCopy)
{
    std::vector<std::string> stretch = {"print &nodes[0]", "set $p = *(char **) &choices_actual", "x/a $p + 256",
                                        "set $p = *(char **) ($p + 256)"};
    // Each session is the 4 shared commands followed by 12 of its own. These differ in the command
    // word, the operator and the constant and not just in a variable's name, so they stay
    // different even to a comparison that ignores names. who also serves as the reply and the
    // checksum.
    auto session = [&](const std::string &who) {
        std::vector<std::string> c = stretch;
        for (int i = 0; i < 12; ++i)
            c.push_back((who == "ada" ? "print $" : "output -$") + who + "_" + std::string(1, char('a' + i)) +
                        (who == "ada" ? " * (2 + $" : " / (7 - $") + who + ")");  // each session's own commands
        return typed(c, "1", who).read("recordings/" + who + ".log");
    };
    KeyRow a{"ada", 0, 0, {}, "ada"}, b{"bob", 0, 0, {}, "bob"};
    EXPECT_TRUE(find_copies({{print_of(session("ada"), facts(), {})}, {print_of(session("bob"), facts(), {})}}, {a, b}).empty());
}

// The same natural stretch typed again in session after session counts once, and so does each command.
TEST(Copies, AStretchTypedInEverySessionCountsOnce)
{
    // Here the shared 4 commands are all that bob typed, in five recordings, while ada has them
    // once among 12. Added up over the recordings they would come to 20 and look like a long copy.
    std::vector<std::string> stretch = {"set $p = *(char **) &choices_actual", "x/a $p + 256", "set $p = *(char **) ($p + 256)", "x/s $p"};
    std::vector<std::string> ada = stretch;
    for (int i = 0; i < 8; ++i)
        ada.push_back("print $ada_" + std::string(1, char('a' + i)) + " * (2 + $ada)");
    KeyRow a{"ada", 0, 0, {}, "ada"}, b{"bob", 0, 0, {}, "bob"};
    std::vector<Print> bob;
    for (int i = 0; i < 5; ++i)
        bob.push_back(print_of(typed(stretch, "1", "bob").read("recordings/b" + std::to_string(i) + ".log"), facts(), {}));
    // Makes sure that each recording really has the four commands; with fewer, the check after it
    // could pass for want of anything to compare.
    EXPECT_EQ(bob[0].typed, 4u);
    EXPECT_TRUE(find_copies({{print_of(typed(ada, "1", "ada").read("recordings/a.log"), facts(), {})}, bob}, {a, b}).empty());
    // The same with prints that count their commands and name none: one run, shared five times, is one.
    std::vector<std::vector<Print>> counted(2);
    // The shared command's print is taken from bob's first recording, so both sides hold the same
    // value without the test knowing how it is computed. at(0) throws if there is none.
    counted[0].push_back(Print{"recordings/a.log", "sha-a", "ada", {{bob[0].commands.at(0).print, 10}}, 12, {}, {}});
    for (int i = 0; i < 5; ++i)
        counted[1].push_back(Print{"recordings/b" + std::to_string(i) + ".log", "sha-b" + std::to_string(i), "bob",
                                   {{bob[0].commands.at(0).print, 5}}, 4, {}, {}});
    EXPECT_TRUE(find_copies(counted, {a, b}).empty());
}

TEST(Copies, TheOwnerOfAHandedOnRecordingIsSharedNotCopy)
{
    KeyRow a{"ada", 0, 0, {}, "aaa"}, b{"bob", 0, 0, {}, "bbb"};
    Recording r = style("x/a").read("recordings/walk.log");
    Print p = print_of(r, facts(), {});
    // The recording now counts as made with ada's kit, whoever hands it in. Both students hold the
    // same print, so the mark alone decides which of them is the owner.
    p.mark_sum = "aaa";
    auto flags = find_copies({{p}, {p}}, {a, b});
    // The flags come in the order of the key rows: ada, whose checksum is the mark's, has shared
    // it, and bob has the copy.
    ASSERT_EQ(flags.size(), 2u);
    EXPECT_EQ(flags[0].word, "shared");
    EXPECT_EQ(flags[1].word, "copy");
    EXPECT_NE(flags[1].text.find("byte for byte"), std::string::npos);
}

// ---- hand-ins -----------------------------------------------------------------------------------

void write_file(const fs::path &p, const std::string &bytes)
{
    fs::create_directories(p.parent_path());
    // The stream is a temporary and closes at the end of the statement, so the bytes are in the
    // file before the next line runs tar or reads the folder.
    std::ofstream(p, std::ios::binary) << bytes;
}

TEST(HandIns, WhatIsNoRegularFileOfItsOwnIsNeverOpened)
{
    TempDir d("kit-handin-");
    fs::path h = d.path() / "ada";
    write_file(h / "answer-sheet.md", "C7.1: 1\n");
    write_file(h / "recordings" / "a.log", "x");
    write_file(d.path() / "secret", "secret");
    // A hard link is a regular file by its type and differs only in its link count, here 2. The
    // content belongs to a file outside the hand-in.
    ASSERT_EQ(link((d.path() / "secret").c_str(), (h / "recordings" / "linked.log").c_str()), 0);
    // A blocking open of a pipe for reading waits until a writer comes, so a reader that opened
    // this one would hang the test instead of failing it.
    ASSERT_EQ(mkfifo((h / "recordings" / "fifo.log").c_str(), 0600), 0);
    fs::create_symlink("/etc/passwd", h / "recordings" / "sym.log");
    write_file(h / "recordings" / "._a.log", "macOS");
    // The descriptor is for the folder above the hand-in; read_folder finds the student's folder
    // by name inside it. It stays the caller's to close.
    int dir = open(d.str().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    HandIn in = read_folder(dir, "ada");
    close(dir);
    std::map<std::string, std::string> problems;
    for (const File &f : in.files)
        problems[f.name] = f.problem;
    // A file that macOS adds beside another is left out altogether, not listed with a problem, so
    // the map must have no entry for it.
    EXPECT_EQ(problems.count("recordings/._a.log"), 0u);
    EXPECT_EQ(problems["recordings/a.log"], "");
    EXPECT_NE(problems["recordings/linked.log"].find("hard link"), std::string::npos);
    EXPECT_NE(problems["recordings/fifo.log"].find("no regular file"), std::string::npos);
    EXPECT_NE(problems["recordings/sym.log"].find("symbolic link"), std::string::npos);
}

TEST(HandIns, EveryByteReadOrSkippedCountsHolesIncluded)
{
    TempDir d("kit-handin-");
    fs::path top = d.path() / "stage" / "ada";
    write_file(top / "answer-sheet.md", "C7.1: 1\n");
    write_file(top / "holes", "");
    // resize_file extends the file without writing data, so no disk is used, and tar's --sparse
    // packs only a map of the holes. The archive is tiny while the member's size is 2^40 bytes.
    fs::resize_file(top / "holes", 1ull << 40);  // a terabyte of holes, a few bytes packed
    ASSERT_EQ(run({"tar", "--sparse", "-czf", (d.path() / "ada.tar.gz").string(), "-C", (d.path() / "stage").string(), "ada"}).status, 0);
    int dir = open(d.str().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    // The caps are a few MiB, so the file of holes passes them by far. Counting only the bytes
    // really stored in the archive would miss it.
    HandIn in = read_archive(dir, "ada.tar.gz", "ada", Caps{1 << 20, 1 << 20, 8 << 20, 100});
    close(dir);
    std::string problems;
    for (const std::string &p : in.problems)
        problems += p + "\n";
    EXPECT_NE(problems.find("unpacks to more than"), std::string::npos) << problems;
}

TEST(HandIns, AFolderOfManyRecordingsIsReadNoFurtherThanTheCap)
{
    TempDir d("kit-handin-");
    fs::create_directories(d.path() / "ada" / "recordings");
    // With the sheet the hand-in has 201 files against a cap of 10.
    for (int i = 0; i < 200; ++i)
        write_file(d.path() / "ada" / "recordings" / ("r" + std::to_string(i) + ".log"), "x");
    write_file(d.path() / "ada" / "answer-sheet.md", "A4.2: 1\n");
    int subs = open(d.str().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(subs, 0);
    Caps caps;
    caps.members = 10;
    HandIn h = read_folder(subs, "ada", caps);
    close(subs);
    // Exactly the cap is read, and the rest gives one problem for the whole folder, not one for
    // each file left out. Which ten are kept is not checked, since a folder's order is not fixed.
    EXPECT_EQ(h.files.size(), 10u);
    ASSERT_EQ(h.problems.size(), 1u);
    EXPECT_NE(h.problems[0].find("more than a hand-in may"), std::string::npos);
}

TEST(HandIns, MisnamedHandInsAreTheStudentsWithAdvice)
{
    // smith is also the end of john-smith, so matching an id by the end of the name alone would
    // pick the wrong student.
    std::set<std::string> ids = {"ada", "bob", "smith", "john-smith"};
    // Advice is wanted where the student is recognized but the name is not the plain id or
    // id.tar.gz. After the prefix there has to be a full version and then exactly one id:
    // 1.0.0-john-smith is john-smith's, 1.0.0-mallory-smith is nobody's, and a version that is
    // absent or cut short, as in "1.0.-smith", gives no id either.
    struct {
        const char *name, *id;
        bool advice;
    } const cases[] = {
        {"ada", "ada", false},
        {"ada.tar.gz", "ada", false},
        {"ada.zip", "ada", true},
        {"ada.tgz", "ada", true},
        {"lintaver-kit-student-1.0.0-bob", "bob", true},
        {"lintaver-kit-student-1.0.0-bob.tar.gz", "bob", true},
        {"mallory", "", false},
        {"lintaver-kit-student-1.0.0-john-smith", "john-smith", true},
        {"lintaver-kit-student-1.0.0-smith.tar.gz", "smith", true},
        {"lintaver-kit-student-1.0.0-mallory-smith", "", false},
        {"lintaver-kit-student-john-smith", "", false},
        {"lintaver-kit-student-1.0.-smith", "", false},
        {"lintaver-kit-student-1.0.0-", "", false},
    };
    for (const auto &c : cases) {
        Entry e = classify_entry(c.name, ids, "lintaver-kit-student-");
        EXPECT_EQ(e.id, c.id) << c.name;
        EXPECT_EQ(!e.advice.empty(), c.advice) << c.name;
    }
}

TEST(HintsLog, EachLineIsAHintOpenedOrNamedAsBad)
{
    // Five lines, two good. The others fail for different reasons: no fields at all, a label that
    // is a path, and a stage of 0, since stages count from 1.
    auto [hints, bad] = read_hints("2026-01-01T10:00:00Z A4.5 1\n2026-01-01T10:01:00Z A4.5 2\nnonsense\n2026-01-01T10:00:00Z ../x 1\n"
                                   "2026-01-01T10:00:00Z C7.1 0\n");
    ASSERT_EQ(hints.size(), 2u);
    EXPECT_EQ(hints[1].label, "A4.5");
    EXPECT_EQ(hints[1].stage, 2);
    EXPECT_EQ(bad.size(), 3u);
}

// The texts the handout's programs and scripts write are the ones the grader reads: the quiz's
// prompt as the built quiz prints it, the mark and the folder's prefix as the build put them into
// ./record and kit-record (the recorded classes prove the rest, graded from real sessions).
TEST(Texts, TheWritersWriteWhatTheGraderReads)
{
    Launch how;
    // The quiz reads a number after its prompt; with a line of input it goes on to its end and the
    // prompt can be looked for in its output.
    how.input = "0\n";
    EXPECT_NE(run({built("lintaver")}, how).out.find(std::string(quiz_prompt) + "15: "), std::string::npos);
    for (const char *script : {"handout/record", "server/kit-record"}) {
        std::string text = read_file(built(script));
        // The script is read here, not run, so the text still holds the shell variables $started
        // and $kit as written.
        EXPECT_NE(text.find("\"" + std::string(mark_start) + "$started, kit $kit, "), std::string::npos) << script;
        // The shell's # removes the shortest match from the front, so the prefix and the version
        // up to its first dash go and a kit name with a dash, such as john-smith, stays whole.
        EXPECT_NE(text.find("    " + std::string(kit_folder_prefix) + "*-*) kit=${folder#" + std::string(kit_folder_prefix) + "*-} ;;"),
                  std::string::npos)
            << script;
        EXPECT_EQ(text.find("@kit_"), std::string::npos) << script << ": a text the build did not put in";
    }
    // value_or gives an empty Mark if parsing fails, so a mismatch shows as a failed comparison
    // and not as a read of an empty optional.
    EXPECT_EQ(parse_mark(std::string(mark_start) + "2026-01-01T10:00:00Z, kit ada, lintaver sha256 aa, session.gdb sha256 bb, program lintaver")
                  .value_or(Mark{})
                  .kit,
              "ada");
}

// The handout's own ./hint writes the log that the grader reads: the line's format is one, shared.
TEST(HintsLog, WhatTheHandoutsHintNotesIsReadWhole)
{
    TempDir dir("kit-hints-log-");
    output_of({"tar", "-xzf", built(KIT_HANDOUT_TOP ".tar.gz"), "-C", dir.str()});
    fs::path kit = dir.path() / KIT_HANDOUT_TOP;
    Launch how;
    // The two answers are given afresh to each run of ./hint below, and a run may leave input
    // unread.
    how.input = "y\ny\n";
    how.cwd = kit.string();
    for (const char *stage : {"1", "2"}) {
        Outcome o = run({"./hint", "A10.1", stage}, how);
        ASSERT_EQ(o.status, 0) << o.err;
    }
    auto [hints, bad] = read_hints(read_file((kit / "recordings" / "hints.log").string()));
    // gtest evaluates the streamed part only when the check fails, so bad[0] is not touched while
    // the list is empty.
    EXPECT_TRUE(bad.empty()) << bad[0];
    ASSERT_EQ(hints.size(), 2u);
    EXPECT_EQ(hints[0].label, "A10.1");
    EXPECT_EQ(hints[1].stage, 2);
    // The time is kept as written: 10 characters of date, the T, 8 of time and the Z make 20.
    EXPECT_EQ(hints[0].when.size(), 20u);
}

// A NUL or a byte past ASCII where the log wants a digit, a separator or a capital makes the line bad.
TEST(HintsLog, EveryByteIsCheckedAsItIs)
{
    // The lines with a NUL are given their length, 27, or they would end at it. 0xc1 and 0xb2 are
    // the letter A and the digit 2 with the top bit set, which a check on the low seven bits would
    // let through. The literals are split after them because a hex escape would take the following
    // 4 or 5 as further digits. Dash and colon are not interchangeable, and a stage has at most
    // two digits: 99 is read, 100 is not.
    const struct {
        std::string line;
        bool read;
    } cases[] = {
        {"2026-01-01T10:00:00Z A4.5 1", true},
        {std::string("2026-01-01T10:0\0:00Z A4.5 1", 27), false},
        {std::string("202\0-01-01T10:00:00Z A4.5 1", 27), false},
        {"2026-01-01T10:00:0\xd9Z A4.5 1", false},
        {"2026-01-01T10:00:00Z \xc1" "4.5 1", false},
        {"2026-01-01T10:00:00Z A4\xb2" "5 1", false},
        {"2026-01-01T10-00:00Z A4.5 1", false},
        {"2026:01-01T10:00:00Z A4.5 1", false},
        {"2026-01-01T10:00:00Z A4.5 99", true},
        {"2026-01-01T10:00:00Z A4.5 100", false},
    };
    for (const auto &c : cases) {
        // Each line must land in exactly one of the two lists, so a line dropped without a word
        // fails as well.
        auto [hints, bad] = read_hints(c.line + "\n");
        EXPECT_EQ(hints.size(), c.read ? 1u : 0u) << escaped(c.line);
        EXPECT_EQ(bad.size(), c.read ? 0u : 1u) << escaped(c.line);
    }
}

// What a student wrote reaches grades.csv as text a spreadsheet shows, never as a formula it runs.
TEST(Csv, AGivenValueIsNeverAFormula)
{
    // A value that starts with =, +, -, @, a tab or a carriage return gets an apostrophe in front
    // and quotes around it, with inner quotes doubled. Control characters come out as visible
    // escapes. A comma alone needs only the quotes, and plain numbers, hex included, stay as they
    // are.
    const struct {
        const char *given, *field;
    } cases[] = {
        {"264", "264"},
        {"0x108", "0x108"},
        {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
        {"+1+cmd|'/c calc'!A0", "\"'+1+cmd|'/c calc'!A0\""},
        {"-2+3", "\"'-2+3\""},
        {"@SUM(A1:A9)", "\"'@SUM(A1:A9)\""},
        {"\t=1", "\"'\\t=1\""},
        {"\r=1", "\"'\\x0d=1\""},
        {"a, b", "\"a, b\""},
    };
    KeyRow key{"ada", 0, 0, {}, ""};
    for (const auto &c : cases) {
        Result r;
        // The result holds a pointer to the key row, which is declared outside the loop and
        // outlives it.
        r.key = &key;
        // Every verdict is set first, so the row's other columns have known contents and the
        // prefix compared below is fixed.
        std::fill(std::begin(r.grades.verdict), std::end(r.grades.verdict), Verdict::missing);
        r.sheet.given[0] = c.given;
        std::string row = lines_of(csv_of({r})).at(1);
        // Row 0 is the heading. The text is compared from the start of the row through the verdict
        // after the field, so a value that spilled into the next column would be noticed.
        EXPECT_EQ(row.rfind("ada,0," + std::to_string(question_count) + ",,0,no,0,,missing," + std::string(c.field) + ",missing,", 0), 0u) << row;
    }
}

// kit-facts.txt: a demo with no canary beside arr is a fact only of a sanitized build; elsewhere
// the build stops there, so that no term grades with a fact missing.
TEST(Facts, ADemoWithNoCanaryStopsAnUnsanitizedBuild)
{
    TempDir d("kit-facts-");
    // The quiz stands in as a demo without a canary. Declared unsanitized it must stop with an
    // error; declared sanitized it is accepted with a comment in the facts. The real demo is run
    // as unsanitized too, and its outcome depends on how this build itself was compiled, hence the
    // KIT_SANITIZED choices.
    const struct {
        const char *demo, *sanitized;
        int status;
        const char *says;  // in the facts written, or in the error
    } cases[] = {
        {KIT_QUIZ, "OFF", 1, "stores no canary"},
        {KIT_QUIZ, "ON", 0, "# demo stores no canary beside arr in this build"},
        {KIT_DEMO, "OFF", KIT_SANITIZED ? 1 : 0, KIT_SANITIZED ? "stores no canary" : "canary-from-arr: "},
    };
    for (const auto &c : cases) {
        fs::path out = d.path() / "kit-facts.txt";
        // All cases write to the same path, so a file left by the one before would make the check
        // for its existence meaningless.
        fs::remove(out);
        // CMake sees only the definitions that come before -P, so the script has to be last.
        Outcome o = run({KIT_CMAKE, "-DLAYOUT=" KIT_FACTS_LAYOUT, "-DNM=" KIT_NM, "-DOBJDUMP=" KIT_OBJDUMP, "-DQUIZ=" KIT_QUIZ,
                         std::string("-DDEMO=") + c.demo, "-DOUT=" + out.string(), std::string("-DSANITIZED=") + c.sanitized, "-P",
                         KIT_SOURCE_DIR "/grader/facts.cmake"});
        EXPECT_EQ(o.status, c.status) << c.demo << " " << c.sanitized << ": " << o.err;
        // A run that fails must leave no facts file, since a later step could take it for a
        // complete one.
        EXPECT_EQ(fs::exists(out), c.status == 0);
        std::string said;  // CMake wraps its messages: blanks and line ends as one blank
        // Any run of white space becomes a single blank and leading white space is dropped:
        // "stores\n  no canary" turns into "stores no canary" and can be found wherever CMake
        // broke the line.
        for (char ch : c.status ? o.err : read_file(out.string()))
            if (!std::isspace(static_cast<unsigned char>(ch)) || (!said.empty() && said.back() != ' '))
                said += std::isspace(static_cast<unsigned char>(ch)) ? ' ' : ch;
        EXPECT_NE(said.find(c.says), std::string::npos) << o.err;
    }
}

// ---- the output folder --------------------------------------------------------------------------

TEST(Out, RefusesALinkAnotherUsersOrAnOpenFolderAndNeverWritesThroughAPlantedFile)
{
    TempDir d("kit-out-");
    std::string error;
    fs::create_directory(d.path() / "open");
    // The mode is set after creation because the umask would have taken bits away from the new
    // folder.
    fs::permissions(d.path() / "open", fs::perms::all);
    EXPECT_LT(open_out((d.path() / "open").string(), error), 0);
    EXPECT_NE(error.find("open to others"), std::string::npos) << error;
    fs::create_directory_symlink(d.path() / "open", d.path() / "link");
    // The link leads to the folder that is open to others, yet the reason expected is the link, so
    // the link itself is judged before what it points to.
    EXPECT_LT(open_out((d.path() / "link").string(), error), 0);
    EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
    // A dangling link named with a slash: it exists to mkdir and to lstat it is not there; the reason is given.
    fs::create_symlink(d.path() / "nowhere", d.path() / "dangling");
    EXPECT_LT(open_out((d.path() / "dangling").string() + "/", error), 0);
    EXPECT_NE(error.find(std::strerror(ENOENT)), std::string::npos) << error;
    int out = open_out((d.path() / "out").string(), error);
    ASSERT_GE(out, 0) << error;
    // Pipes are put where a simple writer would make its temporary files, and at the final name as
    // well. Opening one of them for writing would wait for a reader, so write_out has to get past
    // all three without opening them.
    ASSERT_EQ(mkfifo((d.path() / "out" / "grades.csv.part").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((d.path() / "out" / "ada.txt.part").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((d.path() / "out" / "grades.csv").c_str(), 0600), 0);
    EXPECT_TRUE(write_out(out, "grades.csv", "x\n", error)) << error;
    EXPECT_TRUE(write_out(out, "ada.txt", "y\n", error)) << error;
    write_file(d.path() / "out" / "gone.txt", "an earlier run's");
    // This manifest plays the part of an earlier run that wrote gone.txt, which this run does not
    // write, so remove_stale should delete that file.
    write_file(d.path() / "out" / manifest_name, "gone.txt\n");
    // The two files counted are the planted .part pipes: no manifest names them, so they are
    // reported and left.
    EXPECT_NE(remove_stale(out, {"grades.csv", "ada.txt"}).find("holds 2 file(s)"), std::string::npos);  // the planted fifos stay
    close(out);
    // The pipe at the final name has been replaced by a real file, not written into.
    EXPECT_TRUE(fs::is_regular_file(d.path() / "out" / "grades.csv"));
    EXPECT_FALSE(fs::exists(d.path() / "out" / "gone.txt"));
    // A student's report is for its owner only, mode 0600. The mask drops the bits outside the
    // ordinary permissions.
    EXPECT_EQ(fs::status(d.path() / "out" / "ada.txt").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // Another user's folder, where only root can make one here.
    if (geteuid() == 0) {
        fs::create_directory(d.path() / "theirs");
        // The mode is faultless, 0700, so the refusal below can only come from the owner.
        fs::permissions(d.path() / "theirs", fs::perms::owner_all);
        ASSERT_EQ(chown((d.path() / "theirs").c_str(), 65534, 65534), 0);
        EXPECT_LT(open_out((d.path() / "theirs").string(), error), 0);
        EXPECT_NE(error.find("belongs to another user"), std::string::npos) << error;
    }
}

// A folder that holds the user's own files loses none of them, whatever a manifest planted there names.
TEST(Out, RemovesOnlyWhatTheLastRunsManifestNamed)
{
    TempDir d("kit-out-");
    std::string error;
    int out = open_out((d.path() / "out").string(), error);
    ASSERT_GE(out, 0) << error;
    fs::path o = d.path() / "out";
    fs::create_directory(d.path() / "elsewhere");
    write_file(d.path() / "elsewhere" / "thesis.txt", "the user's");
    // A link inside the folder to a file elsewhere: even when a manifest names it, neither the
    // link nor its target may go.
    fs::create_symlink(d.path() / "elsewhere" / "thesis.txt", o / "link.txt");
    for (const char *n : {"notes.txt", "budget.csv", "ada.txt", "old.txt", ".hidden.txt", "keep.md"})
        write_file(o / n, "x");
    // First run in a folder of the user's: nothing goes, and it says so.
    EXPECT_NE(remove_stale(out, {"grades.csv"}).find("did not write"), std::string::npos);
    // symlink_status looks at the link itself; a plain exists would follow it and report on the
    // target.
    for (const char *n : {"notes.txt", "budget.csv", "ada.txt", "old.txt", ".hidden.txt", "keep.md", "link.txt"})
        EXPECT_TRUE(fs::exists(fs::symlink_status(o / n))) << n;
    // The first run still records what it wrote, and that is the list the next run may delete
    // from.
    EXPECT_EQ(read_file((o / manifest_name).string()), "grades.csv\n");
    // The cases share one folder that is not refilled, so their order matters: old.txt goes in the
    // first, nothing more in the second, and ada.txt in the third. The second names paths outside
    // the folder, a hidden file, a file of a kind the grader does not write, and the link; none of
    // these is removed.
    const struct {
        const char *manifest, *left;  // what the last run named, the files left after this run
    } cases[] = {
        {"grades.csv\nold.txt\n", "notes.txt budget.csv ada.txt .hidden.txt keep.md link.txt"},
        {"../elsewhere/thesis.txt\n/etc/passwd\n.hidden.txt\nkeep.md\nlink.txt\n", "notes.txt budget.csv ada.txt .hidden.txt keep.md link.txt"},
        {"ada.txt\n", "notes.txt budget.csv .hidden.txt keep.md link.txt"},
    };
    for (const auto &c : cases) {
        // Replaces the manifest that the call before this one left, so each case starts from the
        // list it states.
        write_file(o / manifest_name, c.manifest);
        remove_stale(out, {"grades.csv"});
        std::string left;
        for (const char *n : {"notes.txt", "budget.csv", "ada.txt", "old.txt", ".hidden.txt", "keep.md", "link.txt"})
            if (fs::exists(fs::symlink_status(o / n)))
                left += (left.empty() ? "" : " ") + std::string(n);
        EXPECT_EQ(left, c.left) << c.manifest;
    }
    EXPECT_EQ(read_file((d.path() / "elsewhere" / "thesis.txt").string()), "the user's");
    // A manifest that is a link is not read.
    fs::remove(o / manifest_name);
    // The link is made before its target exists; the next line creates the target with the name of
    // a file that really is in the folder, so following the link would delete notes.txt.
    fs::create_symlink(d.path() / "elsewhere" / "list", o / manifest_name);
    write_file(d.path() / "elsewhere" / "list", "notes.txt\n");
    remove_stale(out, {"grades.csv"});
    EXPECT_TRUE(fs::exists(o / "notes.txt"));
    close(out);
}

TEST(HandIns, ADeviceIsNamedNeverOpened)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root makes a device node";
    TempDir d("kit-handin-");
    fs::create_directories(d.path() / "ada" / "recordings");
    // A device node under the name of a recording. The type has to be found without opening it,
    // because opening a device can itself have effects.
    ASSERT_EQ(mknod((d.path() / "ada" / "recordings" / "tty.log").c_str(), S_IFCHR | 0600, makedev(5, 0)), 0);
    int dir = open(d.str().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    HandIn in = read_folder(dir, "ada");
    close(dir);
    ASSERT_EQ(in.files.size(), 1u);
    EXPECT_NE(in.files[0].problem.find("no regular file"), std::string::npos) << in.files[0].problem;
}


// ---- text, evidence and archives, at their edges -------------------------------------------------

// Only printable ASCII reaches a report or the terminal as it is: DEL and every byte past ASCII are escapes.
TEST(Text, EscapedLetsOnlyPrintableAsciiThrough)
{
    // The text is a std::string so that it can carry a NUL. "a\x7f" is split from "b" because b
    // would be read as part of the hex escape. A backslash is doubled, so an escape that a student
    // typed can be told from one that escaped() made.
    const struct {
        std::string text, shown;
    } cases[] = {
        {" azAZ09~", " azAZ09~"},
        {"a\x7f" "b", "a\\x7fb"},
        {"\x1b[31mred", "\\x1b[31mred"},
        {std::string("\0\x1f", 2), "\\x00\\x1f"},
        {"\x80\xff\xc3\xa9", "\\x80\\xff\\xc3\\xa9"},
        {"\\", "\\\\"},
        {"\t", "\\t"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(escaped(c.text), c.shown) << c.shown;
    // The limit counts characters of the text; the three dots come on top and show that something
    // was cut.
    EXPECT_EQ(escaped("abcdef", 3), "abc...");
}

// The first byte that is not strict UTF-8: an overlong form of any length is one, the shortest forms are not.
TEST(Text, Utf8ErrorFindsEveryOverlongForm)
{
    // error is the offset where the bad sequence starts, not of the byte that gives it away: "xy"
    // followed by an overlong form reports 2. A sequence cut off by the end of the text also
    // reports its first byte.
    const struct {
        std::string text;
        std::optional<size_t> error;
    } cases[] = {
        {"plain", std::nullopt},
        {"x\xc0\xaf", 1},                 // '/' in two bytes
        {"xy\xe0\x80\xaf", 2},           // '/' in three bytes
        {"\xe0\x9f\xbf", 0},             // U+07FF in three bytes
        {"\xe0\xa0\x80", std::nullopt},  // U+0800, the first that needs three
        {"\xf0\x80\x80\xaf", 0},        // '/' in four bytes
        {"\xf0\x8f\xbf\xbf", 0},        // U+FFFF in four bytes
        {"\xf0\x90\x80\x80", std::nullopt},
        {"\xed\x9f\xbf", std::nullopt},  // U+D7FF, just below the surrogates
        {"\xe0\x80", 0},                  // cut short
    };
    for (const auto &c : cases)
        EXPECT_EQ(utf8_error(c.text), c.error) << escaped(c.text);
}

// A right position counts only with the chain seen up to and including its own node; the whole
// chain only with every node seen.
TEST(Evidence, ARightPositionNeedsTheChainSeenThroughItsNode)
{
    Term term;
    // The answers 4 and 9 belong together: slot 9 is at index 4 of the chain 0 13 4 5 9, so both
    // need the first five nodes seen.
    term.key.push_back({"ada", 4, 9, chain, ""});
    term.facts = facts();
    // The cases come in pairs on either side of the limit: five nodes are enough for C7.1 and C7.2
    // and four are not; the whole chain needs 15 and is flagged at 14.
    const struct {
        const char *sheet;
        size_t seen;
        bool flagged;
    } cases[] = {
        {"C7.1: 4\n", 5, false},
        {"C7.1: 4\n", 4, true},
        {"C7.2: 9\n", 5, false},
        {"C7.2: 9\n", 4, true},
        {"C7.3: 0 13 4 5 9 6 3 1 2 8 10 12 14 11 7\n", 15, false},
        {"C7.3: 0 13 4 5 9 6 3 1 2 8 10 12 14 11 7\n", 14, true},
        {"C7.1: 5\n", 0, false},  // a wrong answer needs no evidence
    };
    for (const auto &c : cases) {
        // A session of x/a shows exactly c.seen nodes, counted from the head; with 0 it holds only
        // the mark, the prompt and quit.
        Session s = style("x/a", 0, c.seen);
        HandIn h;
        h.readable = true;
        h.files = {{"answer-sheet.md", c.sheet, ""}, {"recordings/a.log", s.log, ""}, {"recordings/a.timing", s.timing, ""}};
        Result r = grade_student(term, term.key[0], h).result;
        // Confirms that the recording shows as many nodes as the case claims, so that a flag below
        // is due to the limit and not to a walk that was misread.
        EXPECT_EQ(r.seen, c.seen) << c.sheet;
        EXPECT_EQ(r.flags.count("no-evidence"), c.flagged ? 1u : 0u) << c.sheet << " with " << c.seen << " nodes seen";
    }
}

// A member whose path leaves the hand-in anywhere along it is named and never read.
TEST(HandIns, AnArchiveMemberThatLeavesTheHandInIsNotRead)
{
    // Going out and coming back is judged along the path, part by part. ada/recordings/.. ends on
    // the hand-in's own folder and is still refused. Two dots count only as a complete part of the
    // path, so ..x.log and x...log are ordinary names.
    const struct {
        const char *member;
        bool outside;
    } cases[] = {
        {"ada/recordings/../../x.log", true},
        {"ada/recordings/sub/../../../x.log", true},
        {"ada/../x.log", true},
        {"../x.log", true},
        {"/x.log", true},
        {"ada/recordings/..", true},
        {"ada/recordings/..x.log", false},
        {"ada/recordings/x...log", false},
    };
    for (const auto &c : cases) {
        TempDir d("kit-handin-");
        fs::path stage = d.path() / "stage" / "in";
        write_file(stage / "ada" / "answer-sheet.md", "C7.1: 1\n");
        // The folder sub has to exist, or tar could not resolve the member that passes through it.
        fs::create_directories(stage / "ada" / "recordings" / "sub");
        write_file(stage / "x.log", "outside");
        // ../x.log is looked up from in/ and lands one level higher, so it needs a file of its own
        // there; the other outside members reach in/x.log.
        write_file(stage.parent_path() / "x.log", "outside");
        write_file(stage / "ada" / "recordings" / "..x.log", "inside");
        write_file(stage / "ada" / "recordings" / "x...log", "inside");
        // With -P tar keeps each name as given; the member is the file the name reaches from in/.
        std::string member = c.member[0] == '/' ? (stage / "x.log").string() : c.member;
        // The sheet is packed first, so each archive holds one ordinary member besides the one
        // under test.
        ASSERT_EQ(run({"tar", "-P", "-czf", (d.path() / "ada.tar.gz").string(), "-C", stage.string(), "ada/answer-sheet.md", member}).status, 0)
            << c.member;
        int dir = open(d.str().c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(dir, 0);
        HandIn in = read_archive(dir, "ada.tar.gz", "ada");
        close(dir);
        std::string problems;
        for (const std::string &p : in.problems)
            problems += p + "\n";
        bool named = problems.find("would lie outside the hand-in") != std::string::npos;
        EXPECT_EQ(named, c.outside) << c.member << ": " << problems;
        for (const File &f : in.files) {
            // Checks the content and not just the name, so an outside file would be caught even if
            // it were stored under a harmless name.
            EXPECT_NE(f.bytes, "outside") << c.member << " was read as " << f.name;
            if (c.outside)
                EXPECT_TRUE(f.name == "answer-sheet.md") << c.member << " was read as " << f.name;
        }
    }
}

}  // namespace
