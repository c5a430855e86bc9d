// The grader's screen and its reading of recordings: the terminal checked against a reference
// terminal (tmux) on real recordings and on made-up hostile ones; the TUI's command window, Ctrl-L
// and `clear`, unterminated strings and tab stops in sessions recorded through the handout's
// ./record; the timing file's line ends; and what the screen costs, counted, for recordings made
// to blow it up with the largest terminal a timing file may claim.
#include "grade.hpp"
#include "grade_session.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>

namespace fs = std::filesystem;
using namespace kg;
using kg_test::joined;
using kg_test::repeated;

namespace {

void write_file(const fs::path &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    ASSERT_TRUE(out.good()) << path;
}

// ---- the reference terminal ---------------------------------------------------------------------

// The reference terminal is there, or the test fails naming its package.
bool have_tmux()
{
    bool found = run({"sh", "-c", "command -v tmux"}).status == 0;
    EXPECT_TRUE(found) << "tmux is not on the PATH (install Debian's tmux)";
    return found;
}

// The screen tmux shows after the bytes, each row with its trailing blanks dropped, and, when
// asked, every line that scrolled off above it, wrapped lines joined.
std::vector<std::string> tmux_screen(const fs::path &dir, const std::string &bytes, size_t rows, size_t columns,
                                     bool history = false)
{
    static int fed = 0;
    fs::path feed = dir / ("feed-" + std::to_string(fed++));
    write_file(feed, bytes);
    std::string sock = (dir / ("tmux-" + std::to_string(fed))).string();  // a server each: one ending is never asked
    std::vector<std::string> tmux = {"env", "LANG=C.UTF-8", "tmux", "-u", "-S", sock, "-f", "/dev/null"};
    auto with = [&](std::vector<std::string> args) {
        std::vector<std::string> argv = tmux;
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    };
    // The pane's terminal passes the bytes as they are (no CR added to LF), then says it is done.
    output_of(with({"start-server", ";", "set-option", "-g", "history-limit", "100000", ";", "new-session", "-d", "-x",
                    std::to_string(columns), "-y", std::to_string(rows), "sh", "-c",
                    "stty raw -echo && cat \"$1\" && tmux -S \"$2\" wait-for -S fed; exec sleep 60", "sh",
                    feed.string(), sock}));
    std::vector<std::string> wait = with({"wait-for", "fed"});
    wait.insert(wait.begin(), {"timeout", "60"});
    Outcome waited = run(wait);
    EXPECT_EQ(waited.status, 0) << "tmux never finished showing " << feed;
    std::vector<std::string> capture = {"capture-pane", "-p"};
    if (history)
        capture.insert(capture.end(), {"-J", "-S", "-"});
    std::string shown = output_of(with(capture));
    output_of(with({"kill-server"}));
    fs::remove(feed);
    std::vector<std::string> lines = lines_of(shown);
    for (std::string &l : lines)
        l.erase(l.find_last_not_of(' ') + 1);
    return lines;
}

// What a recording's terminal printed, as script wrote it, and the size its timing file gives.
struct Output {
    std::string bytes;
    size_t rows = 24, columns = 80;
};
Output output_of_recording(const std::string &log, const std::string &timing)
{
    Streams s = split_streams(log, std::optional<std::string_view>(timing));
    Output o{{}, s.rows, s.columns};
    for (const Chunk &c : s.chunks)
        if (!c.input)
            o.bytes += c.bytes;
    return o;
}

// The same screen as tmux's at several points of the bytes and at their end.
void same_as_tmux(const fs::path &dir, const std::string &name, const Output &o, size_t points = 6)
{
    for (size_t k = 1; k <= points; ++k) {
        std::string part = o.bytes.substr(0, o.bytes.size() * k / points);
        std::vector<std::string> ours = visible(part, o.rows, o.columns), theirs = tmux_screen(dir, part, o.rows, o.columns);
        ASSERT_EQ(ours.size(), theirs.size()) << name;
        for (size_t y = 0; y < ours.size(); ++y)
            ASSERT_EQ(ours[y], theirs[y]) << name << ", after " << part.size() << " of " << o.bytes.size() << " bytes, row " << y + 1;
    }
}

// Every line that left the screen, in order, and the last screen, as tmux keeps them in its
// history (a cleared screen included), blank lines aside.
void same_lines_as_tmux(const fs::path &dir, const std::string &name, const Output &o)
{
    std::vector<std::string> ours, theirs;
    for (const ScreenLine &l : render(o.bytes, o.rows, o.columns))
        if (!trimmed(l.text).empty())
            ours.push_back(l.text);
    for (const std::string &l : tmux_screen(dir, o.bytes, o.rows, o.columns, true))
        if (!trimmed(l).empty())
            theirs.push_back(l);
    EXPECT_EQ(ours, theirs) << name;
}

TEST(ReferenceTerminal, RecordingsMadeOutsideTheTeamShowWhatTmuxShows)
{
    if (!have_tmux())
        return;
    TempDir dir("kit-screen-");
    fs::path corpus = fs::path(source("")) / ".." / "shared" / "corpus" / "handins" / "pia" / "recordings";
    if (!fs::exists(corpus))
        GTEST_SKIP() << "no corpus beside the checkout at " << corpus;
    size_t logs = 0;
    for (const fs::directory_entry &e : fs::directory_iterator(corpus))
        if (fs::path timing = fs::path(e.path()).replace_extension(".timing"); e.path().extension() == ".log" && fs::exists(timing)) {
            Output o = output_of_recording(read_file(e.path().string()), read_file(timing.string()));
            same_as_tmux(dir.path(), e.path().filename().string(), o);
            same_lines_as_tmux(dir.path(), e.path().filename().string(), o);
            ++logs;
        }
    EXPECT_GE(logs, 4u);
}

// Made-up output from a fixed seed: every kind of move, erasure, insertion, scroll region and tab
// stop that the screen applies, mixed with text, on screens of several sizes.
std::string hostile_stream(unsigned seed, size_t rows, size_t columns, size_t tokens)
{
    std::mt19937 random(seed);
    auto pick = [&](size_t n) { return size_t(random() % n); };
    auto num = [&](size_t most) { return std::to_string(1 + pick(most)); };
    std::string out;
    size_t top = 0, bottom = rows - 1;  // the scroll region
    for (size_t i = 0; i < tokens; ++i) {
        switch (pick(32)) {
        case 0: out += "\x1b[" + num(rows) + ";" + num(columns) + "H"; break;
        case 1: out += "\x1b[" + num(rows) + "d"; break;
        case 2: out += "\x1b[" + num(columns) + "G"; break;
        case 3: out += "\x1b[" + num(4) + std::string(1, "ABCD"[pick(4)]); break;
        case 4: out += "\x1b[" + std::to_string(pick(3)) + "J"; break;
        case 5: out += "\x1b[" + std::to_string(pick(3)) + "K"; break;
        // Inside the scroll region: outside it xterm moves no lines, and tmux moves those below.
        case 6: case 7: out += "\x1b[" + std::to_string(top + 1 + pick(bottom - top + 1)) + ";" + num(columns) + "H\x1b[" +
                                num(rows + 2) + (pick(2) ? "M" : "L"); break;
        case 8: out += "\x1b[" + num(8) + (pick(2) ? "P" : "X"); break;
        case 26: {  // tmux clears too little when more is inserted than stays on the row
            size_t x = pick(columns);
            out += "\x1b[" + std::to_string(x + 1) + "G\x1b[" + std::to_string(1 + pick(std::max<size_t>(1, (columns - x) / 2))) + "@";
            break;
        }
        case 9: {
            size_t t = pick(rows / 2), b = rows / 2 + pick(rows - rows / 2);
            out += "\x1b[" + std::to_string(t + 1) + ";" + std::to_string(b + 1) + "r";
            if (t < b)
                top = t, bottom = b;
            break;
        }
        case 10: out += "\x1b[r", top = 0, bottom = rows - 1; break;
        case 11: out += "\t"; break;
        case 12: out += "\x1bH"; break;
        case 13: out += pick(2) ? "\x1b[3g" : "\x1b[g"; break;
        case 14: out += "\x1b[" + num(3) + "Z"; break;  // tmux has no CHT (CSI I), which xterm has
        case 15: out += "\x1bM"; break;
        case 16: out += pick(2) ? "\x1b" "D" : "\x1b" "E"; break;
        case 17: out += "\x1b[" + num(3) + std::string(1, "ST"[pick(2)]); break;
        case 18: out += pick(2) ? "\x1b" "7" : "\x1b" "8"; break;
        case 19: out += "x\b"; break;  // never from the first column: tmux goes back up a wrapped line, xterm stays
        case 20: out += "\r"; break;
        case 21: case 22: out += "\n"; break;
        case 23: out += "\r\n"; break;
        case 24: out += "\x1b[3" + std::to_string(pick(8)) + "m"; break;
        case 25: out += "\x1b]0;title\x07"; break;
        default: {
            std::string word;
            for (size_t n = 1 + pick(columns + columns / 2); n > 0; --n)
                word += char('a' + pick(26));
            out += word;
        }
        }
    }
    return out;
}

TEST(ReferenceTerminal, HostileOutputShowsWhatTmuxShows)
{
    if (!have_tmux())
        return;
    TempDir dir("kit-screen-");
    const struct {
        size_t rows, columns;
    } sizes[] = {{24, 80}, {5, 10}, {50, 200}, {3, 17}};
    for (unsigned seed = 1; seed <= 24; ++seed) {
        auto [rows, columns] = sizes[seed % 4];
        Output o{hostile_stream(seed, rows, columns, 600), rows, columns};
        same_as_tmux(dir.path(), "seed " + std::to_string(seed), o, 3);
    }
}

// ---- what the screen shows, case by case ----------------------------------------------------------

struct ScreenCase {
    const char *name, *bytes, *shown;
    size_t rows = 24, columns = 80;
};
const ScreenCase screen_cases[] = {
    // What a clear leaves was shown first: Ctrl-L's redraw, `shell clear`'s three sequences.
    {"ClearScreenKeepsWhatItHeld", "kit-record: started\r\n(gdb) x/a $p\r\n\x1b[H\x1b[2J(gdb) ", "kit-record: started|(gdb) x/a $p|(gdb)|"},
    {"ShellClearKeepsWhatItHeld", "mark\r\nwalk\r\n\x1b[H\x1b[2J\x1b[3Jafter\r\n", "mark|walk|after|"},
    {"ClearingScrollbackAloneChangesNoScreen", "kept\x1b[3J\r\n", "kept|"},
    // An unterminated string ends at CAN or SUB, or at the next escape sequence, as in xterm.
    {"DcsEndedByCan", "a\x1bPq#0;2;0;0;0\x18" "b\r\n", "ab|"},
    {"DcsEndedBySub", "a\x1bP1$r\x1a" "b\r\n", "ab|"},
    {"ApcEndedByCan", "a\x1b_payload\x18" "b\r\n", "ab|"},
    {"DcsEndedByTheNextSequence", "a\x1bPq\x1b[31mb\x1b[m\r\n(gdb) ", "ab|(gdb)|"},
    {"CanAbandonsACsi", "a\x1b[3\x18" "b", "ab|"},
    // Tab stops: every eighth column, set with ESC H, cleared with CSI g and CSI 3 g.
    {"TabStopSetWithEscH", "ab\x1bH\rX\tY", "XbY|"},
    {"TabStopsAllCleared", "\x1b[3g\tX", "         X|", 24, 10},
    {"TabStopClearedHere", "\t\x1b[g\r\t\tX", "                        X|"},
    {"TabFromTheLastColumnStays", "1234567890\tT", "1234567890T|", 24, 10},
    {"TabsForwardAndBack", "a\x1b[2Ib\x1b[2Zc", "a       c       b|"},
    // Erasing below keeps the row's front; above keeps its back; a deferred wrap erases nothing.
    {"EraseBelowKeepsTheRowsFront", "abcdef\r\nghijkl\x1b[A\x1b[4G\x1b[J", "abc|"},
    {"EraseAboveKeepsTheRowsBack", "abcdef\r\nghijkl\x1b[4G\x1b[1J", "    kl|"},
    {"EraseAtADeferredWrapKeepsTheRow", "1234567890\x1b[K\r\n", "1234567890|", 24, 10},
    {"EraseOfAnUnknownKindErasesNothing", "ab\x1b[5J\x1b[9K\r\n", "ab|"},
    // The TUI: its command window scrolls by row moves and deletions; every line it showed counts.
    {"TuiCommandWindowByRowMoves", "\x1b[?1049h\x1b[2J\x1b[20d(gdb) one\r\x1b[21dtwo\r\x1b[20d\x1b[M\x1b[21dthree\r\x1b[?1049l",
     "(gdb) one|two|three|"},
};

class Screen : public testing::TestWithParam<ScreenCase> {};
TEST_P(Screen, ShowsWhatAReplayShows)
{
    const ScreenCase &c = GetParam();
    Streams s;
    s.rows = c.rows, s.columns = c.columns;
    s.chunks.push_back({false, c.bytes});
    std::string shown = joined(render(s));
    EXPECT_EQ(shown, c.shown);
}
INSTANTIATE_TEST_SUITE_P(Cases, Screen, testing::ValuesIn(screen_cases), [](auto &i) { return std::string(i.param.name); });

// A line typed in the TUI's command window is drawn over by the next prompt; what was typed counts.
TEST(Screen, EachLineTypedInTheTuiIsReadAsTyped)
{
    std::string log = "Script started on 2026-01-01 10:00:00+00:00 [COMMAND=\"x\"]\n", timing;
    auto out = [&](const std::string &b) { log += b, timing += "O 0.01 " + std::to_string(b.size()) + "\n"; };
    auto in = [&](const std::string &b) { log += b, timing += "I 0.5 " + std::to_string(b.size()) + "\n"; };
    out("\x1b[?1049h\x1b[2J\x1b[22d(gdb) ");
    in("while $p\r"), out("while $p\r\x1b[23d >");
    for (std::string body : {"print $p", "set $p = *(char **) ($p + 256)", "end"})
        in(body + "\r"), out(body + "\r\x1b[?1006;1000l\r >\x1b[K");
    out("\x1b[?1049l");
    Recording r = read_recording("recordings/a.log", log, timing);
    ASSERT_EQ(r.commands.size(), 1u) << joined(render(split_streams(log, timing)));
    EXPECT_EQ(r.commands[0].text, "while $p");
    EXPECT_EQ(r.commands[0].body, (std::vector<std::string>{"print $p", "set $p = *(char **) ($p + 256)", "end"}));
}

// ---- the timing file ----------------------------------------------------------------------------

TEST(Streams, TimingLinesEndInLfCrlfOrCr)
{
    std::string log = "Script started on x\n(gdb) print 1\r\n$1 = 1\r\n(gdb) ";
    std::string lines[] = {"H 0.0 COLUMNS 100", "H 0.0 LINES 30", "O 0.1 6", "I 0.2 8", "O 0.1 22"};
    for (const char *end : {"\n", "\r\n", "\r"}) {
        std::string timing;
        for (const std::string &l : lines)
            timing += l + end;
        Streams s = split_streams(log, timing);
        ASSERT_EQ(s.chunks.size(), 3u) << escaped(end);
        EXPECT_TRUE(s.chunks[1].input) << escaped(end);
        EXPECT_EQ(s.chunks[1].bytes, "print 1\r") << escaped(end);
        EXPECT_EQ(s.rows, 30u) << escaped(end);
        EXPECT_EQ(s.columns, 100u) << escaped(end);
        EXPECT_EQ(read_recording("recordings/a.log", log, timing).commands.size(), 1u) << escaped(end);
    }
}

// ---- sessions recorded through the handout's ./record --------------------------------------------

// A session of ./record in the unpacked handout, on a terminal of 24 rows and 80 columns.
std::pair<std::string, std::string> recorded(const fs::path &kit, const std::function<void(Process &)> &session)
{
    Launch how;
    how.terminal = true;
    how.cwd = kit.string();
    Process p({"sh", "-c", "stty rows 24 cols 80 && exec env TERM=xterm-256color ./record ./lintaver"}, how);
    read_up_to(p, "(gdb) ", 30'000);
    session(p);
    Outcome o = p.finish();
    EXPECT_EQ(o.status, 0) << o.out;
    std::vector<fs::path> logs;
    for (const fs::directory_entry &e : fs::directory_iterator(kit / "recordings"))
        if (e.path().extension() == ".log")
            logs.push_back(e.path());
    std::sort(logs.begin(), logs.end());
    EXPECT_FALSE(logs.empty());
    if (logs.empty())
        return {};
    fs::path log = logs.back(), timing = fs::path(log).replace_extension(".timing");
    std::pair<std::string, std::string> made{read_file(log.string()), read_file(timing.string())};
    fs::remove(log), fs::remove(timing);
    return made;
}

void walk_x(Process &p, int from, int to)
{
    if (from == 0)
        type_line(p, "set $p = *(char **) &choices_actual");
    for (int i = from; i < to; ++i) {
        type_line(p, "x/a $p + 256");
        type_line(p, "set $p = *(char **) ($p + 256)");
    }
}

// The term's own handout, unpacked once, with its chain as gdb itself walks it outside any recording.
struct Kit {
    TempDir dir{"kit-screen-kit-"};
    fs::path folder;
    std::vector<long> chain;
    Facts facts;
};
const Kit &kit_once()
{
    static std::unique_ptr<Kit> made = [] {  // removed at exit, as a static
        auto k = std::make_unique<Kit>();
        output_of({"tar", "-xzf", built(KIT_HANDOUT_TOP ".tar.gz"), "-C", k->dir.path().string()});
        k->folder = k->dir.path() / KIT_HANDOUT_TOP;
        // The facts the walk needs; a sanitized build's file lacks the demo's, which these tests do not read.
        std::string text = read_file(built("kit-facts.txt")), error;
        if (text.find("\ncanary-from-arr: ") == std::string::npos)
            text += "canary-from-arr: 0\nsmallest-firing-length: 0\n";
        auto facts = parse_facts(text, error);
        EXPECT_TRUE(facts) << error;
        k->facts = facts.value_or(Facts{});
        fs::path walk = k->dir.path() / "walk.gdb";
        write_file(walk, "set $p = *(char **) &choices_actual\nwhile $p != 0\nprintf \"slot %d\\n\", ($p - (char *) &nodes) / " +
                             std::to_string(k->facts.node_size) + "\nset $p = *(char **) ($p + " +
                             std::to_string(k->facts.next_offset) + ")\nend\n");
        std::istringstream slots(output_of({"gdb", "-batch", "-nx", "-x", walk.string(), (k->folder / "lintaver").string()}));
        for (std::string word; slots >> word;)
            if (word != "slot")
                k->chain.push_back(std::stol(word));
        return k;
    }();
    return *made;
}

// How many nodes of the chain, from its head, a recording's walk shows, and how many marks it holds.
size_t seen(const std::string &log, const std::string &timing, size_t &marks)
{
    Recording r = read_recording("recordings/a.log", log, timing);
    marks = r.marks.size();
    Walk w = read_walk(r, kit_once().facts, {});
    return chain_seen(w, kit_once().chain);
}

TEST(Recorded, AWalkPrintedInTheTuisCommandWindowCounts)
{
    ASSERT_EQ(kit_once().chain.size(), 15u);
    auto [log, timing] = recorded(kit_once().folder, [](Process &p) {
        type_line(p, "start");
        type_line(p, "layout src");
        kg_test::walk_slots_computed(p);
        type_line(p, "tui disable");
        type_line(p, "kill", "(y or n) ");
        type_line(p, "y");
        type_line(p, "quit", "");
    });
    ASSERT_NE(log.find("\x1b[?1049h"), std::string::npos) << "the TUI never showed";
    size_t marks = 0;
    EXPECT_EQ(seen(log, timing, marks), 15u) << escaped(log, 4000);
    EXPECT_EQ(marks, 1u);
    // The alternate screen as the reference terminal shows it, at points while the TUI is up.
    if (have_tmux()) {
        Output o = output_of_recording(log, timing);
        // Up to `tui disable`: on leaving, tmux shows the main screen as it was, where this screen
        // has moved what stood above the cursor out, to come before what the TUI showed.
        o.bytes.erase(o.bytes.find("\x1b[?1049l"));
        same_as_tmux(kit_once().dir.path(), "the TUI session", o);
    }
}

TEST(Recorded, CtrlLAndShellClearKeepTheMarkAndTheWalk)
{
    ASSERT_EQ(kit_once().chain.size(), 15u);
    auto [log, timing] = recorded(kit_once().folder, [](Process &p) {
        walk_x(p, 0, 8);
        size_t from = p.read_until("", 0).size();
        p.write("\x0c");  // readline's clear-screen, then its prompt again
        read_up_to(p, "\x1b[2J", 30'000, from);
        read_up_to(p, "(gdb) ", 30'000, from);
        walk_x(p, 8, 12);
        type_line(p, "shell clear");
        walk_x(p, 12, 15);
        type_line(p, "quit", "");
    });
    size_t marks = 0;
    EXPECT_EQ(seen(log, timing, marks), 15u) << escaped(log, 4000);
    EXPECT_EQ(marks, 1u);
    // Up to `shell clear`, whose \e[3J empties tmux's scrollback; Ctrl-L's screen goes to it whole.
    if (Output o = output_of_recording(log, timing); have_tmux()) {
        ASSERT_NE(o.bytes.find("\x1b[3J"), std::string::npos);
        o.bytes.erase(o.bytes.find("\x1b[3J"));
        same_lines_as_tmux(kit_once().dir.path(), "the session up to shell clear", o);
    }
}

// ---- what the screen costs ------------------------------------------------------------------------

// Recordings made to blow the screen up, claiming the largest terminal: each byte costs at most a
// pass over the rows' indices or a command's length of cells, however the bytes are arranged
// (the cost per byte is the same at any length: bench/screen.sh grades them at full size).
TEST(ScreenCost, BombsCostInProportionToTheirBytes)
{
    const std::string wrapped = std::string(8 * 4096, 'w');  // a line wrapped over many rows, no prompt on it
    const struct {
        const char *name;
        std::string setup, typed, bomb;
    } cases[] = {
        {"PendingEntersAndCursorUpLineFeeds", wrapped, std::string(64, '\r'), repeated("\x1b[A\n", 512 << 10)},
        {"PendingEntersAndAPrintEachLine", wrapped, std::string(64, '\r'), repeated("x\x1b[A\n", 512 << 10)},
        {"DeletingEveryRow", "\x1b[?1049h" + wrapped, "", repeated("\x1b[512M", 512 << 10)},
        {"InsertingEveryRow", "\x1b[?1049h" + wrapped, "", repeated("\x1b[512L", 512 << 10)},
        {"LineFeedsInAScrollRegion", "\x1b[2;511r\x1b[511;1H", "", std::string(4 << 20, '\n')},
        {"InsertingCharactersOnAFullRow", std::string(4096, 'c'), "", repeated("\r\x1b[4096@", 512 << 10)},
    };
    for (const auto &c : cases) {
        Streams s;
        s.rows = 512, s.columns = 4096;
        s.chunks = {{false, c.setup}, {true, c.typed}, {false, c.bomb}};
        size_t bytes = c.setup.size() + c.typed.size() + c.bomb.size(), work = 0;
        render(s, &work);
        std::printf("%s: %zu per byte\n", c.name, work / bytes);
        // A pass over 256 rows' indices, or a command's 2048 cells, every four bytes, where the
        // claim of 512 rows by 4096 columns cost up to as many cells per byte as the screen holds.
        EXPECT_LE(work, 512 * bytes) << c.name << ": " << work / bytes << " per byte";
    }
}

// Lines typed and erased over and over, each kept to show: what rows keep is bounded as what leaves is.
TEST(ScreenCost, TypedLinesErasedOverAndOverAreBounded)
{
    Streams s;
    s.columns = 1024;
    const std::string line = "(gdb) " + std::string(1000, 'k');
    s.chunks.push_back({false, line});
    // 13 bytes for each line kept of 1,006: one character printed, Enter, the character erased.
    for (int i = 0; i < 200'000; ++i)
        s.chunks.push_back({false, "\x1b[7Gk"}), s.chunks.push_back({true, "\r"}), s.chunks.push_back({false, "\x1b[7G\x1b[X"});
    size_t work = 0, bytes = 0, input = line.size() + 200'000 * 13;
    std::vector<ScreenLine> lines = render(s, &work);
    for (const ScreenLine &l : lines)
        bytes += l.text.size();
    EXPECT_LE(bytes, max_screen_bytes + 2000);
    EXPECT_GT(lines.size(), 1000u);  // each was shown
    // Once what may be shown is full, no more is kept: the cap's 16 MiB copied and shown, then a few
    // cells a byte, far from the 150 a byte that keeping every line costs.
    EXPECT_LE(work, 32 * input);
}

// An honest session costs a few cells per byte: the counter counts what the screen does.
TEST(ScreenCost, AnHonestSessionCostsAFewCellsPerByte)
{
    fs::path corpus = fs::path(source("")) / ".." / "shared" / "corpus" / "handins" / "pia" / "recordings";
    if (!fs::exists(corpus))
        GTEST_SKIP() << "no corpus beside the checkout at " << corpus;
    for (const fs::directory_entry &e : fs::directory_iterator(corpus))
        if (fs::path timing = fs::path(e.path()).replace_extension(".timing"); e.path().extension() == ".log" && fs::exists(timing)) {
            std::string log = read_file(e.path().string());
            size_t work = 0;
            render(split_streams(log, read_file(timing.string())), &work);
            EXPECT_GT(work, log.size()) << e.path();
            EXPECT_LE(work, 16 * log.size()) << e.path();
        }
}

}  // namespace
