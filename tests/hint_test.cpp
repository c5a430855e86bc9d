// ./hint as students run it: from the unpacked handout, on pipes, on a pseudo-terminal and from a
// recorded gdb session; what it notes in recordings/hints.log; and hints.dat, which no cat, less
// or grep on any handout file shows.
#include "support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <regex>
#include <unordered_set>

namespace fs = std::filesystem;

namespace {

// The hints of tests/hints/hints.md, packed by the build's hint_pack: what the cases expect is
// written out here, as ./hint must show it. TWO is a question with several stages, ONE one with a
// single stage; TEXT1 and TEXT2 stand for the first lines of TWO's two hints.
const std::string two = "A4.5", one = "A1.1";
const std::string text1 = "First line of A4.5's first hint,";
// The three escaped bytes are a dash in UTF-8. The space after the last one also ends the escape,
// which would otherwise take in any hex digits that follow.
const std::string text2 = "Second hint of A4.5: `x/a $p + 256` \xe2\x80\x94 UTF-8 kept as it is.";
const std::string one_text = "`break *fill_seq`, then `run`.";

fs::path fixture_hints() { return source("tests/hints/hints.md"); }

// hints.md packed as the build packs it, into `into`.
void pack(const fs::path &markdown, const fs::path &into)
{
    // The packer is run as a separate program and judged by its exit status. A failed ASSERT_EQ
    // leaves pack() alone, not its caller, and requires it to return void.
    Outcome o = run({built("handout/hint_pack"), markdown.string(), into.string()});
    ASSERT_EQ(o.status, 0) << o.err;
}

// The handout unpacked once, and the fixture packed once; each case gets a folder of its own
// holding the handout's ./hint and the fixture's hints.dat.
class Hint : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Must come first: handout() and the pack call below both go through this pointer. It is
        // shared by the whole suite, and the cases only copy or read what lies in it.
        unpacked = new TempDir("kit-hint-");
        output_of({"tar", "-xzf", built(KIT_HANDOUT_TOP ".tar.gz"), "-C", unpacked->str()});
        pack(fixture_hints(), unpacked->path() / "fixture.dat");
    }
    static void TearDownTestSuite()
    {
        delete unpacked;
        // Leaves no dangling pointer behind; if the suite is run again in the same process,
        // SetUpTestSuite fills it anew.
        unpacked = nullptr;
    }
    static fs::path handout() { return unpacked->path() / KIT_HANDOUT_TOP; }

    void SetUp() override
    {
        // Copies let a case damage hints.dat or fill a log without touching the others. copy_file
        // carries the permission bits over, so hint stays executable.
        fs::copy_file(handout() / "hint", kit() / "hint");
        fs::copy_file(unpacked->path() / "fixture.dat", kit() / "hints.dat");
    }
    fs::path kit() const { return dir.path(); }
    // The log's place depends on the folder that holds hint, not on the working folder of the run.
    fs::path log() const { return kit() / "recordings" / "hints.log"; }
    void write_log(const std::string &text) const
    {
        // An existing folder is no error here. The stream below is binary, so bytes such as a
        // carriage return reach the log unchanged, and it is closed before hint runs.
        fs::create_directory(kit() / "recordings");
        std::ofstream(log(), std::ios::binary) << text;
    }
    // Starts the case's own copy by its full path, so the working folder can be changed freely;
    // left empty, it is the folder holding hint.
    Outcome hint(const std::vector<std::string> &args, const std::string &input = "", const std::string &cwd = {}) const
    {
        std::vector<std::string> argv = {(kit() / "hint").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        Launch how;
        how.input = input;
        how.cwd = cwd.empty() ? kit().string() : cwd;
        return run(argv, how);
    }

    static TempDir *unpacked;
    TempDir dir{"kit-hint-case-"};
};
TempDir *Hint::unpacked = nullptr;

// What a log's lines say, without their time: "LABEL STAGE"; a line of another shape stays as it is.
std::vector<std::string> noted(const std::string &log)
{
    // Turns "2026-01-05T09:00:00Z A4.5 1" into "A4.5 1", and "junk" into "?junk". The question
    // mark keeps a malformed line that happens to read "A4.5 1" from passing for a proper entry.
    std::vector<std::string> found;
    static const std::regex line(R"((\d{4}-(0[1-9]|1[0-2])-(0[1-9]|[12]\d|3[01])T([01]\d|2[0-3]):[0-5]\d:[0-5]\dZ) (\S+ \d+))");
    std::smatch m;
    for (const std::string &l : lines_of(log))
        found.push_back(std::regex_match(l, m, line) ? std::string(m[5]) : "?" + l);
    return found;
}

// Runs of ./hint on pipes, on the fixture's hints (TWO, ONE, TEXT1 and TEXT2 as above).
struct Case {
    // May hold the placeholders, which fill() replaces just before the run; a lower-case "two"
    // becomes the label in lower case.
    std::vector<std::string> args;
    // An empty log_before means that neither the log nor its folder exists when the run starts.
    std::string input, log_before;
    std::vector<std::string> out_has;  // in this order
    // An empty string is found in any output, so such a row makes no demand on standard error.
    std::string err_has;
    int status;
    // An empty list is satisfied by a log without lines as well as by no log at all.
    std::vector<std::string> noted_after;  // the log's lines after the run, as noted() gives them
};

// Status 0 covers a hint shown and one declined, 1 a question or stage that cannot be opened, 2 a
// malformed argument. With no stage given, the log decides: after "TWO 1" the next is hint 2. A
// line ending in a carriage return does not count as opened, while "x TWO 01" does, its first word
// not being a proper time. An open hint is shown again without asking. Answers y, Y, yes and Yes
// are accepted, with blanks after them; YES and an empty answer are not. Names refused are echoed
// with unprintable bytes escaped, and cut after 40 characters.
const Case cases[] = {
    {{}, "", "", {"Questions with hints", "usage: ./hint"}, "", 0, {}},
    {{"--help"}, "", "", {"usage: ./hint", "recordings/hints.log"}, "", 0, {}},
    {{"TWO"}, "y\n", "", {"TWO, hint 1 of ", ". Gives away: ", "Show it? [y/N] ", "TEXT1", "TWO has a hint 2 too"}, "", 0, {"TWO 1"}},
    {{"two"}, "Y\n", "", {"TWO, hint 1 of ", "TEXT1"}, "", 0, {"TWO 1"}},
    {{"TWO"}, "n\n", "", {"TWO, hint 1 of ", "Show it? [y/N] ", "Not shown."}, "", 0, {}},
    {{"TWO"}, "", "", {"Show it? [y/N] ", "Not shown."}, "", 0, {}},
    {{"TWO"}, "yes, please\n", "", {"Not shown."}, "", 0, {}},
    {{"TWO"}, "y\n", "2026-01-05T09:00:00Z TWO 1\n", {"TWO, hint 2 of ", "TEXT2"}, "", 0, {"TWO 1", "TWO 2"}},
    {{"TWO", "1"}, "", "2026-01-05T09:00:00Z TWO 1\n", {"TWO, hint 1 of ", "TEXT1"}, "", 0, {"TWO 1", "TWO 1"}},
    {{"TWO", "2"}, "y\n", "", {}, "open hint 1 of TWO first", 1, {}},
    {{"TWO", "9"}, "y\n", "", {}, "TWO has ", 1, {}},
    {{"ONE"}, "", "2026-01-05T09:00:00Z ONE 1\n", {"All the hints for ONE are open"}, "", 0, {"ONE 1"}},
    {{"ONE"}, "y\n", "junk\n\x01\x02 ONE x\n\n", {"ONE, hint 1 of 1", "Show it? [y/N] "}, "", 0, {"?junk", "?\x01\x02 ONE x", "?", "ONE 1"}},
    {{"A99.99"}, "y\n", "", {}, "no hints for A99.99", 1, {}},
    {{"\x1b[2J\x1b]0;owned\x07"}, "y\n", "", {}, "\"\\x1b[2J\\x1b]0;owned\\x07\" is no question's name", 2, {}},
    {{"TWO", "0"}, "y\n", "", {}, "\"0\" is no stage", 2, {}},
    {{"TWO", "99999999999999999999"}, "y\n", "", {}, "is no stage", 2, {}},
    {{"TWO", "1x"}, "y\n", "", {}, "\"1x\" is no stage", 2, {}},
    {{"TWO", "1", "2"}, "y\n", "", {}, "give one question", 2, {}},
    {{"-x"}, "", "", {}, "\"-x\" is no question's name", 2, {}},
    {{""}, "", "", {}, "\"\" is no question's name", 2, {}},
    {{std::string(5000, 'A')}, "", "", {}, "...\" is no question's name", 2, {}},
    {{}, "", "", {"Questions with hints (how many, where more than one):\n  A", "\n\nusage: ./hint "}, "", 0, {}},
    {{"TWO"}, "yes \r\n", "", {"Show it? [y/N] ", "TEXT1"}, "", 0, {"TWO 1"}},
    {{"TWO"}, "Yes\n", "", {"Show it? [y/N] ", "TEXT1"}, "", 0, {"TWO 1"}},
    {{"TWO"}, "YES\n", "", {"Not shown."}, "", 0, {}},
    {{"TWO"}, "y" + std::string(64, ' ') + "x\n", "", {"TEXT1"}, "", 0, {"TWO 1"}},
    {{"TWO"}, std::string(64, 'x') + "y\n", "", {"Not shown."}, "", 0, {}},
    {{"TWO", "01"}, "", "2026-01-05T09:00:00Z TWO 1\n", {"TWO, hint 1 of ", "TEXT1"}, "", 0, {"TWO 1", "TWO 1"}},
    {{"TWO"}, "y\n", "x TWO 01\n", {"TWO, hint 2 of ", "TEXT2"}, "", 0, {"?x TWO 01", "TWO 2"}},
    {{"TWO"}, "y\n", "2026-01-05T09:00:00Z TWO 1\r\n", {"TWO, hint 1 of ", "TEXT1"}, "", 0, {"?2026-01-05T09:00:00Z TWO 1\r", "TWO 1"}},
    {{"TWO", "+1"}, "y\n", "", {}, "\"+1\" is no stage", 2, {}},
    {{"TWO", "-1"}, "y\n", "", {}, "\"-1\" is no stage", 2, {}},
    {{"-h", "1"}, "", "", {}, "\"-h\" is no question's name", 2, {}},
    {{"e1.1"}, "", "", {}, "\"e1.1\" is no question's name", 2, {}},
    {{"A\\1"}, "", "", {}, "\"A\\x5c1\" is no question's name", 2, {}},
    {{std::string(40, 'A')}, "", "", {}, "\"" + std::string(40, 'A') + "\" is no question's name", 2, {}},
    {{std::string(41, 'A')}, "", "", {}, "\"" + std::string(40, 'A') + "...\" is no question's name", 2, {}},
};

// Puts the fixture's labels and texts in place of the placeholders. The match is case-sensitive,
// so TWO gives A4.5 and two gives a4.5.
std::string fill(std::string s)
{
    auto replace = [&](const std::string &from, const std::string &to) {
        // Each search starts again from the beginning, so a replacement must not contain its own
        // placeholder, or the loop would not end.
        for (size_t at; (at = s.find(from)) != std::string::npos;)
            s.replace(at, from.size(), to);
    };
    replace("TEXT1", text1);
    replace("TEXT2", text2);
    replace("two", "a4.5");
    replace("TWO", two);
    replace("ONE", one);
    return s;
}

TEST_F(Hint, OnPipesDoesWhatItsArgumentsAndAnswerAsk)
{
    for (const Case &c : cases) {
        // All rows share one kit folder, so an earlier row's log has to go before the next run;
        // otherwise its entries would change which hint is offered.
        fs::remove_all(kit() / "recordings");
        std::vector<std::string> args;
        for (const std::string &a : c.args)
            args.push_back(fill(a));
        // Names the row in failure messages. The first argument is cut to 30 characters, because
        // one row passes 5000.
        std::string what = (args.empty() ? std::string("(none)") : args[0].substr(0, 30)) + " <<< " + c.input;
        if (!c.log_before.empty())
            write_log(fill(c.log_before));
        Outcome o = hint(args, c.input);
        EXPECT_EQ(o.status, c.status) << what << "\n" << o.out << o.err;
        size_t at = 0;
        for (const std::string &part : c.out_has) {
            size_t found = o.out.find(fill(part), at);
            EXPECT_NE(found, std::string::npos) << what << ": no \"" << fill(part) << "\" in:\n" << o.out.substr(at);
            // The next part is searched from where this one starts, which enforces the order but
            // lets neighbouring parts overlap. After a miss the position stays, so the remaining
            // parts are still looked for.
            at = found == std::string::npos ? at : found;
        }
        // A run that fails, or that is expected to note nothing, must not print the hint's text
        // either.
        if (c.status != 0 || c.noted_after.empty())
            EXPECT_EQ(o.out.find(text1), std::string::npos) << what << ": a hint shown";
        EXPECT_NE(o.err.find(fill(c.err_has)), std::string::npos) << what << ": " << o.err;
        // One row passes escape sequences as a question's name. They may come back in escaped form
        // only, because raw ones would be carried out by a terminal.
        for (const std::string *stream : {&o.out, &o.err})
            EXPECT_EQ(stream->find('\x1b'), std::string::npos) << what << ": an argument's bytes reach the terminal";
        std::vector<std::string> expected;
        for (const std::string &line : c.noted_after)
            expected.push_back(fill(line));
        // A log that does not exist is treated as an empty list, so rows that must not create one
        // need no special case.
        EXPECT_EQ(fs::exists(log()) ? noted(read_file(log().string())) : std::vector<std::string>{}, expected) << what;
    }
}

TEST_F(Hint, MakesAPrivateLogBesideItselfWhereverItRunsFrom)
{
    // Started from the root folder, hint must still put its log beside itself and not in the
    // working folder.
    Outcome o = hint({one}, "y\n", "/");
    ASSERT_EQ(o.status, 0) << o.err;
    // The mask drops the special bits, so the comparison is with plain 0700 here and 0600 for the
    // log below.
    EXPECT_EQ(fs::status(kit() / "recordings").permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(log()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(noted(read_file(log().string())), std::vector<std::string>{one + " 1"});
    // The folder and the log keep the modes the student gave them.
    fs::permissions(log(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Hint 1 is already open, so naming its stage shows it without a question and no answer is
    // needed. It still adds a second line to the log, as the last check shows.
    EXPECT_EQ(hint({one, "1"}).status, 0);
    EXPECT_EQ(fs::status(log()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(noted(read_file(log().string())), (std::vector<std::string>{one + " 1", one + " 1"}));
}

// Where the log cannot be written as a plain file, the hint is not shown, and nothing hangs.
TEST_F(Hint, ShowsNothingItCannotNote)
{
    const std::string text = one_text;
    // The target of the two symbolic links below. It starts empty and must stay so.
    TempDir elsewhere("kit-hint-elsewhere-");
    // In turn, the log's place is taken by a pipe without a reader, a link to a file not yet
    // there, and a folder; then recordings itself becomes a link to a folder, and a plain file.
    // Opening such a pipe for writing would normally block, which is where a hang would show. The
    // last two remove the folder first, which works because it is still empty.
    const std::function<void()> setups[] = {
        [&] { ASSERT_EQ(mkfifo((kit() / "recordings" / "hints.log").c_str(), 0600), 0); },
        [&] { fs::create_symlink(elsewhere.path() / "hints.log", log()); },
        [&] { fs::create_directory(log()); },
        [&] { fs::remove(kit() / "recordings"); fs::create_directory_symlink(elsewhere.path(), kit() / "recordings"); },
        [&] { fs::remove(kit() / "recordings"); std::ofstream(kit() / "recordings") << "a file"; },
    };
    int n = 0;
    for (const auto &setup : setups) {
        n++;
        // Clears what the previous setup left. A symbolic link is removed as a link, so the folder
        // it points to is untouched.
        fs::remove_all(kit() / "recordings");
        fs::create_directory(kit() / "recordings");
        setup();
        Outcome o = hint({one}, "y\n");
        EXPECT_EQ(o.status, 1) << "setup " << n << ": " << o.out << o.err;
        EXPECT_NE(o.err.find("cannot note it in recordings/hints.log"), std::string::npos) << "setup " << n << ": " << o.err;
        // The refusal has to come before the text is printed, not after it.
        EXPECT_EQ(o.out.find(text), std::string::npos) << "setup " << n << ": shown unnoted";
        // Following either link would have created a file here.
        EXPECT_TRUE(fs::is_empty(elsewhere.path())) << "setup " << n << ": written through a link";
    }
}

TEST_F(Hint, RefusesAHintsFileThatIsMissingOrDamaged)
{
    std::string packed = read_file((kit() / "hints.dat").string());
    // An empty file, one cut in half, one whose first byte is changed, and one that keeps its
    // first 14 bytes but continues with filler: damage at the start, the end and the body.
    const std::string damaged[] = {"", packed.substr(0, packed.size() / 2), "#" + packed.substr(1),
                                   packed.substr(0, 14) + std::string(200, 'x')};
    for (const std::string &bytes : damaged) {
        std::ofstream(kit() / "hints.dat", std::ios::binary | std::ios::trunc) << bytes;
        Outcome o = hint({one}, "y\n");
        EXPECT_EQ(o.status, 1) << bytes.size() << " bytes";
        EXPECT_NE(o.err.find("hints.dat beside ./hint is missing or damaged"), std::string::npos) << o.err;
    }
    fs::remove(kit() / "hints.dat");
    // With the file gone even the plain listing fails, though it would note nothing.
    EXPECT_EQ(hint({}).status, 1);
    // Covers all the runs above: none of them may leave a recordings folder behind when there is
    // no hint to show.
    EXPECT_FALSE(fs::exists(kit() / "recordings"));
}

TEST_F(Hint, AsksAndShowsOnAPseudoTerminal)
{
    Launch how;
    how.terminal = true;
    how.cwd = kit().string();
    Process p({"./hint", two}, how);
    // Waiting for the prompt before writing makes sure that the question really was put before the
    // answer is sent.
    std::string screen = p.read_until("[y/N] ");
    ASSERT_NE(screen.find(two + ", hint 1 of "), std::string::npos) << screen;
    ASSERT_EQ(screen.find(text1), std::string::npos) << "shown before it was asked for";
    // A carriage return is what the Enter key sends; the terminal turns it into the newline that
    // the program reads.
    p.write("y\r");
    Outcome o = p.finish();
    EXPECT_EQ(o.status, 0) << o.out;
    EXPECT_NE(o.out.find(text1), std::string::npos) << o.out;
    EXPECT_EQ(noted(read_file(log().string())), std::vector<std::string>{two + " 1"});
}

// Inside a session that ./record records, `shell ./hint` asks and shows as in a terminal of its
// own, and the recording holds what it showed.
TEST_F(Hint, WorksTheSameFromARecordedGdbSession)
{
    fs::path kit_folder = dir.path() / KIT_HANDOUT_TOP;
    // The case's own folder holds only hint and hints.dat, but this test also needs record and
    // zorvick1, so the whole handout is unpacked next to them.
    output_of({"tar", "-xzf", built(KIT_HANDOUT_TOP ".tar.gz"), "-C", dir.str()});
    // The fixture's hints replace the handout's, so that the text expected below is known here.
    fs::copy_file(kit() / "hints.dat", kit_folder / "hints.dat", fs::copy_options::overwrite_existing);
    const std::string text = text1;
    Launch how;
    how.terminal = true;
    how.cwd = kit_folder.string();
    Process p({"env", "TERM=xterm-256color", "./record", "./zorvick1"}, how);
    ASSERT_NE(p.read_until("(gdb) ").find("(gdb) "), std::string::npos) << "record started no gdb";
    // How much is on the screen so far. The searches below start at this offset, so what was
    // printed before the command cannot satisfy them.
    size_t from = p.read_until("(gdb) ").size();
    p.write("shell ./hint " + two + "\r");
    std::string screen = p.read_until("[y/N] ", 30'000, from);
    ASSERT_NE(screen.find("[y/N] ", from), std::string::npos) << screen.substr(from);
    p.write("y\r");
    // Starts after all that has been read already, so it waits for the prompt that returns once
    // hint has ended and not for the one the command was typed at.
    screen = p.read_until("(gdb) ", 30'000, screen.size());
    EXPECT_NE(screen.find(text, from), std::string::npos) << screen.substr(from);
    p.write("quit\r");
    Outcome o = p.finish();
    EXPECT_EQ(o.status, 0) << o.out;
    EXPECT_EQ(noted(read_file((kit_folder / "recordings" / "hints.log").string())), std::vector<std::string>{two + " 1"});
    // hints.log lies in the same folder and is left out of the count, so exactly one recording has
    // to contain the text.
    int recorded = 0;
    for (const fs::directory_entry &e : fs::directory_iterator(kit_folder / "recordings"))
        if (e.path().filename() != "hints.log" && e.path().extension() == ".log")
            recorded += read_file(e.path().string()).find(text) != std::string::npos;
    EXPECT_EQ(recorded, 1) << "the recording does not hold the hint shown";
}

// The fixture's hints, listed and shown exactly as written: each stage's heading, its text without
// the <details> folding or the blank lines at either end, one blank line kept of two in the middle,
// indentation and UTF-8 as they are; nothing of the text before the first hint or under a part's heading.
TEST_F(Hint, ListsAndShowsTheHintsExactlyAsWritten)
{
    // The listing is compared up to this line. If it were missing, the whole output would be
    // compared and fail.
    const std::string usage_start = "usage: ./hint               lists the questions that have hints\n";
    Outcome listing = hint({});
    EXPECT_EQ(listing.out.substr(0, listing.out.find(usage_start)),
              "Questions with hints (how many, where more than one):\n"
              "  A1.1 A4.5 (2)\n"
              "  D12.34 (3)\n"
              "\n");
    // The order of these runs matters, since each builds on the log of those before it: A4.5 gives
    // hint 1 and then hint 2, and D12.34 goes through its three before reporting that all are
    // open. The newline straight after the prompt is there because an answer read from a pipe is
    // not echoed.
    const struct {
        std::vector<std::string> args;
        std::string shown;
    } runs[] = {
        {{"A1.1"}, "A1.1, hint 1 of 1. Gives away: which command to use.\nShow it? [y/N] \n"
                   "`break *fill_seq`, then `run`.\n\n"},
        {{"A4.5"}, "A4.5, hint 1 of 2. Gives away: where to look.\nShow it? [y/N] \n"
                   "First line of A4.5's first hint,\nand its second line.\n\nA second paragraph, after one blank line kept of two.\n\n"
                   "A4.5 has a hint 2 too: ./hint A4.5\n"},
        {{"A4.5"}, "A4.5, hint 2 of 2. Gives away: the command, with a `code span`.\nShow it? [y/N] \n" + text2 + "\n\n"},
        {{"D12.34"}, "D12.34, hint 1 of 3. Gives away: nothing much.\nShow it? [y/N] \n"
                     "Text with no folding at all.\n    An indented line stays indented.\n\nD12.34 has a hint 2 too: ./hint D12.34\n"},
        {{"D12.34"}, "D12.34, hint 2 of 3. Gives away: more.\nShow it? [y/N] \nStage two of D12.34.\n\n"
                     "D12.34 has a hint 3 too: ./hint D12.34\n"},
        {{"D12.34"}, "D12.34, hint 3 of 3. Gives away: everything.\nShow it? [y/N] \nStage three of D12.34.\n\n"},
        {{"D12.34"}, "All the hints for D12.34 are open"},
        {{"A4.5", "1"}, "A4.5, hint 1 of 2. Gives away: where to look.\n\n"
                        "First line of A4.5's first hint,\nand its second line.\n\nA second paragraph, after one blank line kept of two.\n\n"},
    };
    for (const auto &r : runs) {
        Outcome o = hint(r.args, "y\n");
        EXPECT_EQ(o.status, 0) << r.args[0] << o.err;
        // Only the beginning of the output is compared, as long as the expected text, so that
        // entry for a question with all hints open can stop short of the rest.
        EXPECT_EQ(o.out.substr(0, r.shown.size()), r.shown) << r.args[0];
        // Pieces of the fixture that belong to no hint, such as its title, its folding tags and
        // the text under a part's heading.
        for (const char *never : {"before the first hint", "part's own paragraph", "Another part's", "<details>", "Hints for the tests"})
            EXPECT_EQ(o.out.find(never), std::string::npos) << r.args[0] << " shows \"" << never << "\"";
    }
    // Eight runs leave seven lines: the one that found every hint open notes nothing, while
    // showing A4.5's first hint again is noted like any other.
    EXPECT_EQ(noted(read_file(log().string())),
              (std::vector<std::string>{"A1.1 1", "A4.5 1", "A4.5 2", "D12.34 1", "D12.34 2", "D12.34 3", "A4.5 1"}));
}

// The handout's hints.dat is handout/hints.md as the packer packs it, which the fixture shows to be
// the markdown as written.
TEST(HintPack, TheHandoutCarriesHintsMdPacked)
{
    TempDir dir("kit-hint-pack-");
    pack(source("handout/hints.md"), dir.path() / "hints.dat");
    std::string packed = read_file((dir.path() / "hints.dat").string());
    // Equal bytes from a second packing also show that the packer gives the same output for the
    // same input.
    EXPECT_EQ(packed, read_file(built("handout/hints.dat")));
    // Takes this single member out of the archive by its name.
    output_of({"tar", "-xzf", built(KIT_HANDOUT_TOP ".tar.gz"), "-C", dir.str(), KIT_HANDOUT_TOP "/hints.dat"});
    EXPECT_EQ(read_file((dir.path() / KIT_HANDOUT_TOP / "hints.dat").string()), packed);
}

// What each stage of the handout's own hints shows, from ./hint itself: the questions and their
// stage counts from its listing, then every stage shown again from a log that opened them all.
std::vector<std::string> handout_hint_lines(const fs::path &kit)
{
    Launch how;
    how.cwd = kit.string();
    std::string listing = run({"./hint"}, how).out;
    // Cuts off the usage text, so that a question used there as an example is not counted as one
    // with hints.
    listing = listing.substr(0, listing.find("usage: "));
    std::string log;
    std::vector<std::pair<std::string, int>> stages;
    std::regex question(R"(([A-D]\d+\.\d+)(?: \((\d+)\))?)");
    for (std::sregex_iterator it(listing.begin(), listing.end(), question), end; it != end; ++it) {
        // "D12.34 (3)" gives three stages; a label without a number in brackets has one.
        int n = (*it)[2].matched ? std::stoi((*it)[2]) : 1;
        for (int stage = 1; stage <= n; stage++) {
            stages.push_back({(*it)[1], stage});
            // A ready-made log that marks each stage as open, so the runs below show their hints
            // without asking and in any order.
            log += "2026-01-05T09:00:00Z " + std::string((*it)[1]) + " " + std::to_string(stage) + "\n";
        }
    }
    fs::create_directories(kit / "recordings");
    std::ofstream(kit / "recordings" / "hints.log", std::ios::binary) << log;
    std::vector<std::string> lines;
    for (const auto &[label, stage] : stages) {
        Outcome o = run({"./hint", label, std::to_string(stage)}, how);
        EXPECT_EQ(o.status, 0) << label << " " << stage << ": " << o.err;
        std::vector<std::string> shown = lines_of(o.out);
        // Lines that point to the next stage are left out too, since they are not part of a hint's
        // text.
        for (size_t i = 1; i < shown.size(); i++)  // past the heading
            if (shown[i].find(" has a hint ") == std::string::npos)
                lines.push_back(shown[i]);
    }
    // Leaves the folder without the log made here, as it was on entry.
    fs::remove_all(kit / "recordings");
    EXPECT_GT(stages.size(), 50u) << "the handout's ./hint lists too few hints:\n" << listing;
    return lines;
}

// Every sentence of a hint, and every piece of 16 bytes of one, is absent from the packed file;
// and no handout file, read plainly, by grep, through zgrep or through lesspipe, shows a hint.
TEST_F(Hint, NoHandoutFileShowsAHintByAccident)
{
    constexpr size_t piece = 16;
    std::string packed = read_file((handout() / "hints.dat").string());
    ASSERT_GT(packed.size(), 1000u);
    std::unordered_set<std::string> pieces;
    // Enters the piece starting at every offset, so text is found wherever it begins. 1000 bytes
    // would give 985 overlapping pieces.
    for (size_t at = 0; at + piece <= packed.size(); at++)
        pieces.insert(packed.substr(at, piece));
    TempDir scratch("kit-hint-grep-");
    std::string patterns;
    // Here the real hints are wanted, so a local folder takes the place of the fixture's kit(),
    // whose hints.dat is the test one.
    TempDir kit("kit-hint-shown-");
    for (const char *file : {"hint", "hints.dat"})
        fs::copy_file(handout() / file, kit.path() / file);
    for (const std::string &line : handout_hint_lines(kit.path())) {
        // Written as a sum because size() is unsigned: subtracting 16 from the length of a shorter
        // line would wrap round to a huge number. Such lines simply yield no piece.
        for (size_t at = 0; at + piece <= line.size(); at++)
            ASSERT_FALSE(pieces.count(line.substr(at, piece))) << "hints.dat holds \"" << line.substr(at, piece) << "\"";
        // Shorter lines are left out, as a few common words could turn up in a document by chance.
        // It also keeps empty lines out of the pattern file, where grep would match them against
        // everything.
        if (line.size() >= 24)
            patterns += line + "\n";
    }
    ASSERT_GT(patterns.size(), 5000u);
    std::ofstream(scratch.path() / "patterns") << patterns;
    std::string file = (scratch.path() / "patterns").string();
    // grep exits with 1 when nothing matched, 0 for a match and 2 for an error, so asking for 1
    // also catches a search that did not work. -F takes the hints as plain text and -a searches
    // binary files too.
    EXPECT_EQ(run({"grep", "-r", "-a", "-F", "-l", "-f", file, handout().string()}).status, 1) << "grep finds a hint";
    EXPECT_EQ(run({"zgrep", "-a", "-F", "-l", "-f", file, built(KIT_HANDOUT_TOP ".tar.gz")}).status, 1)
        << "zgrep finds a hint in the archive";
    // A missing lesspipe fails the test instead of skipping it, since the loop below would
    // otherwise find nothing and pass.
    ASSERT_EQ(run({"sh", "-c", "command -v lesspipe"}).status, 0) << "lesspipe (Debian's less) is needed for this test";
    for (const fs::directory_entry &e : fs::directory_iterator(handout())) {
        Outcome shown = run({"lesspipe", e.path().string()});
        for (const std::string &line : lines_of(patterns))
            ASSERT_EQ(shown.out.find(line), std::string::npos) << "lesspipe " << e.path().filename() << " shows a hint";
    }
    // The source itself is no student document and is not handed out.
    EXPECT_FALSE(fs::exists(handout() / "hints.md"));
    EXPECT_FALSE(fs::exists(source("docs/student/hints.md")));
}


// The build step refuses a hints file that ./hint could not show as written, naming the line.
struct Source {
    const char *markdown;
    int status;
    // Begins with the line number the packer must report, so "3: no hints" expects "hints.md:3: no
    // hints". It is empty where packing succeeds.
    const char *message;  // on standard error, after "hints.md:"
};
// The first two rows are accepted, one with folding and one without. The others each break one
// rule: the heading's punctuation, its part letter, its line ending, its spacing, the number of
// digits, stages counted from 1 without gaps or repeats, a text that is not empty, and at least
// one hint in the file.
const Source sources[] = {
    {"# Hints\n\n### A1.1, hint 1. Gives away: a command.\n\nbreak it\n", 0, ""},
    {"# Hints\n\n### A1.1, hint 1. Gives away: a command.\n\n<details><summary>The hint</summary>\n\nbreak it\n\n</details>\n", 0, ""},
    {"# Hints\n\n### A1.1, hint 1. Gives away a command.\n\nbreak it\n", 1, "3: a hint's heading is"},
    {"# Hints\n\n### A1.1 hint 1. Gives away: a command.\n\nbreak it\n", 1, "3: a hint's heading is"},
    {"# Hints\n\n### E1.1, hint 1. Gives away: a command.\n\nbreak it\n", 1, "3: a hint's heading is"},
    {"# Hints\n\n### A1.1, hint 1. Gives away: a command.\r\n\nbreak it\n", 1, "3: a hint's heading is"},
    {"# Hints\n\n### A1.1, hint 1. Gives away:  a command.\n\nbreak it\n", 1, "3: a hint's heading is"},
    {"# Hints\n\n### A123.1, hint 1. Gives away: a command.\n\nbreak it\n", 1, "3: a hint's heading is"},
    {"# Hints\n\n### A1.1, hint 123. Gives away: a command.\n\nbreak it\n", 1, "3: a hint's heading is"},
    {"# Hints\n\n### A1.1, hint 2. Gives away: a command.\n\nbreak it\n", 1, "3: A1.1's hints must count 1, 2, ... in order"},
    {"### A1.1, hint 1. Gives away: a.\nx\n### A1.1, hint 1. Gives away: b.\ny\n", 1, "3: A1.1's hints must count"},
    {"# Hints\n\n### A1.1, hint 1. Gives away: a command.\n\n<details><summary>The hint</summary>\n\n</details>\n", 1,
     "3: A1.1, hint 1 has no text"},
    {"# Hints\n\nno hints at all\n", 1, "3: no hints"},
};

TEST(HintPack, RefusesWhatHintCouldNotShowAndNamesTheLine)
{
    TempDir dir("kit-hint-pack-");
    for (const Source &s : sources) {
        std::ofstream(dir.path() / "hints.md", std::ios::trunc) << s.markdown;
        // Without this, the output of an earlier row would still be there and make a refused file
        // look packed.
        fs::remove(dir.path() / "hints.dat");
        Outcome o = run({built("handout/hint_pack"), (dir.path() / "hints.md").string(), (dir.path() / "hints.dat").string()});
        EXPECT_EQ(o.status, s.status) << s.markdown << o.err;
        // A successful run must be silent on standard error, while a refusal must name the file,
        // the line and the reason.
        if (s.status == 0)
            EXPECT_EQ(o.err, "") << s.markdown;
        else
            EXPECT_NE(o.err.find(std::string("hints.md:") + s.message), std::string::npos) << s.markdown << o.err;
        // The output exists exactly when packing succeeded, so a refusal leaves no partial
        // hints.dat behind.
        EXPECT_EQ(fs::exists(dir.path() / "hints.dat"), s.status == 0) << s.markdown;
        // Checked for both outcomes: no file of this name may remain after a success or a refusal.
        EXPECT_FALSE(fs::exists(dir.path() / "hints.dat.part")) << s.markdown;
    }
}

} // namespace
