// ./hint as students run it: from the unpacked handout, on pipes, on a pseudo-terminal and from a
// recorded gdb session; what it notes in recordings/hints.log; and hints.dat, which no cat, less
// or grep on any handout file shows.
#include "support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <unordered_set>

namespace fs = std::filesystem;

namespace {

struct SourceHint {
    std::string label, gives_away;
    int stage;
    std::vector<std::string> text;  // its lines, as ./hint shows them
};

// The hints as hints.md writes them: what the packed file must carry, and what nothing else may show.
const std::vector<SourceHint> &source_hints()
{
    static const std::vector<SourceHint> hints = [] {
        std::vector<SourceHint> found;
        std::smatch m;
        for (const std::string &line : lines_of(read_file(source("handout/hints.md")))) {
            if (std::regex_match(line, m, std::regex(R"(### (\S+), hint (\d+)\. Gives away: (.*))")))
                found.push_back({m[1], m[3], std::stoi(m[2]), {}});
            else if (line.starts_with("#"))
                continue;
            else if (!found.empty() && !line.starts_with("<details>") && line != "</details>" &&
                     !(line.empty() && (found.back().text.empty() || found.back().text.back().empty())))
                found.back().text.push_back(line);
        }
        for (SourceHint &h : found)
            while (!h.text.empty() && h.text.back().empty())
                h.text.pop_back();
        return found;
    }();
    return hints;
}

int stages_of(const std::string &label)
{
    int n = 0;
    for (const SourceHint &h : source_hints())
        n += h.label == label;
    return n;
}

const SourceHint &hint_of(const std::string &label, int stage)
{
    for (const SourceHint &h : source_hints())
        if (h.label == label && h.stage == stage)
            return h;
    static const SourceHint none{};
    ADD_FAILURE() << "no hint " << stage << " for " << label;
    return none;
}

// A question with two stages (or more) and one with a single stage, whatever the sheet's numbering.
std::string question_with(bool several)
{
    for (const SourceHint &h : source_hints())
        if ((stages_of(h.label) > 1) == several)
            return h.label;
    ADD_FAILURE() << "hints.md has no question with " << (several ? "several stages" : "one stage");
    return "A1.1";
}

// The handout unpacked once; each case gets a folder of its own holding its ./hint and hints.dat.
class Hint : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        unpacked = new TempDir("kit-hint-");
        output_of({"tar", "-xzf", built(KIT_HANDOUT_TOP ".tar.gz"), "-C", unpacked->str()});
    }
    static void TearDownTestSuite()
    {
        delete unpacked;
        unpacked = nullptr;
    }
    static fs::path handout() { return unpacked->path() / KIT_HANDOUT_TOP; }

    void SetUp() override
    {
        for (const char *file : {"hint", "hints.dat"})
            fs::copy_file(handout() / file, kit() / file);
    }
    fs::path kit() const { return dir.path(); }
    fs::path log() const { return kit() / "recordings" / "hints.log"; }
    void write_log(const std::string &text) const
    {
        fs::create_directory(kit() / "recordings");
        std::ofstream(log(), std::ios::binary) << text;
    }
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
    std::vector<std::string> found;
    static const std::regex line(R"((\d{4}-(0[1-9]|1[0-2])-(0[1-9]|[12]\d|3[01])T([01]\d|2[0-3]):[0-5]\d:[0-5]\dZ) (\S+ \d+))");
    std::smatch m;
    for (const std::string &l : lines_of(log))
        found.push_back(std::regex_match(l, m, line) ? std::string(m[5]) : "?" + l);
    return found;
}

// Runs of ./hint on pipes. In args, input, log and expectations, TWO is a question with several
// stages and ONE a question with one; TEXT1 and TEXT2 stand for TWO's first and second hints' texts.
struct Case {
    std::vector<std::string> args;
    std::string input, log_before;
    std::vector<std::string> out_has;  // in this order
    std::string err_has;
    int status;
    std::vector<std::string> noted_after;  // the log's lines after the run, as noted() gives them
};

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

std::string fill(std::string s, const std::string &two, const std::string &one)
{
    auto replace = [&](const std::string &from, const std::string &to) {
        for (size_t at; (at = s.find(from)) != std::string::npos;)
            s.replace(at, from.size(), to);
    };
    std::string lower = two;
    lower[0] = static_cast<char>(lower[0] - 'A' + 'a');
    replace("TEXT1", hint_of(two, 1).text.at(0));
    replace("TEXT2", hint_of(two, 2).text.at(0));
    replace("two", lower);
    replace("TWO", two);
    replace("ONE", one);
    return s;
}

TEST_F(Hint, OnPipesDoesWhatItsArgumentsAndAnswerAsk)
{
    std::string two = question_with(true), one = question_with(false);
    for (const Case &c : cases) {
        fs::remove_all(kit() / "recordings");
        std::vector<std::string> args;
        for (const std::string &a : c.args)
            args.push_back(fill(a, two, one));
        std::string what = (args.empty() ? std::string("(none)") : args[0].substr(0, 30)) + " <<< " + c.input;
        if (!c.log_before.empty())
            write_log(fill(c.log_before, two, one));
        Outcome o = hint(args, c.input);
        EXPECT_EQ(o.status, c.status) << what << "\n" << o.out << o.err;
        size_t at = 0;
        for (const std::string &part : c.out_has) {
            size_t found = o.out.find(fill(part, two, one), at);
            EXPECT_NE(found, std::string::npos) << what << ": no \"" << fill(part, two, one) << "\" in:\n" << o.out.substr(at);
            at = found == std::string::npos ? at : found;
        }
        if (c.status != 0 || c.noted_after.empty())
            EXPECT_EQ(o.out.find(hint_of(two, 1).text.at(0)), std::string::npos) << what << ": a hint shown";
        EXPECT_NE(o.err.find(fill(c.err_has, two, one)), std::string::npos) << what << ": " << o.err;
        for (const std::string *stream : {&o.out, &o.err})
            EXPECT_EQ(stream->find('\x1b'), std::string::npos) << what << ": an argument's bytes reach the terminal";
        std::vector<std::string> expected;
        for (const std::string &line : c.noted_after)
            expected.push_back(fill(line, two, one));
        EXPECT_EQ(fs::exists(log()) ? noted(read_file(log().string())) : std::vector<std::string>{}, expected) << what;
    }
}

TEST_F(Hint, MakesAPrivateLogBesideItselfWhereverItRunsFrom)
{
    std::string one = question_with(false);
    Outcome o = hint({one}, "y\n", "/");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(fs::status(kit() / "recordings").permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(log()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(noted(read_file(log().string())), std::vector<std::string>{one + " 1"});
    // The folder and the log keep the modes the student gave them.
    fs::permissions(log(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(hint({one, "1"}).status, 0);
    EXPECT_EQ(fs::status(log()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(noted(read_file(log().string())), (std::vector<std::string>{one + " 1", one + " 1"}));
}

// Where the log cannot be written as a plain file, the hint is not shown, and nothing hangs.
TEST_F(Hint, ShowsNothingItCannotNote)
{
    std::string one = question_with(false);
    const std::string text = hint_of(one, 1).text.at(0);
    TempDir elsewhere("kit-hint-elsewhere-");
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
        fs::remove_all(kit() / "recordings");
        fs::create_directory(kit() / "recordings");
        setup();
        Outcome o = hint({one}, "y\n");
        EXPECT_EQ(o.status, 1) << "setup " << n << ": " << o.out << o.err;
        EXPECT_NE(o.err.find("cannot note it in recordings/hints.log"), std::string::npos) << "setup " << n << ": " << o.err;
        EXPECT_EQ(o.out.find(text), std::string::npos) << "setup " << n << ": shown unnoted";
        EXPECT_TRUE(fs::is_empty(elsewhere.path())) << "setup " << n << ": written through a link";
    }
}

TEST_F(Hint, RefusesAHintsFileThatIsMissingOrDamaged)
{
    std::string packed = read_file((kit() / "hints.dat").string());
    const std::string damaged[] = {"", packed.substr(0, packed.size() / 2), "#" + packed.substr(1),
                                   packed.substr(0, 14) + std::string(200, 'x')};
    for (const std::string &bytes : damaged) {
        std::ofstream(kit() / "hints.dat", std::ios::binary | std::ios::trunc) << bytes;
        Outcome o = hint({question_with(false)}, "y\n");
        EXPECT_EQ(o.status, 1) << bytes.size() << " bytes";
        EXPECT_NE(o.err.find("hints.dat beside ./hint is missing or damaged"), std::string::npos) << o.err;
    }
    fs::remove(kit() / "hints.dat");
    EXPECT_EQ(hint({}).status, 1);
    EXPECT_FALSE(fs::exists(kit() / "recordings"));
}

TEST_F(Hint, AsksAndShowsOnAPseudoTerminal)
{
    std::string two = question_with(true);
    Launch how;
    how.terminal = true;
    how.cwd = kit().string();
    Process p({"./hint", two}, how);
    std::string screen = p.read_until("[y/N] ");
    ASSERT_NE(screen.find(two + ", hint 1 of "), std::string::npos) << screen;
    ASSERT_EQ(screen.find(hint_of(two, 1).text.at(0)), std::string::npos) << "shown before it was asked for";
    p.write("y\r");
    Outcome o = p.finish();
    EXPECT_EQ(o.status, 0) << o.out;
    EXPECT_NE(o.out.find(hint_of(two, 1).text.at(0)), std::string::npos) << o.out;
    EXPECT_EQ(noted(read_file(log().string())), std::vector<std::string>{two + " 1"});
}

// Inside a session that ./record records, `shell ./hint` asks and shows as in a terminal of its
// own, and the recording holds what it showed.
TEST_F(Hint, WorksTheSameFromARecordedGdbSession)
{
    fs::path kit_folder = dir.path() / KIT_HANDOUT_TOP;
    output_of({"tar", "-xzf", built(KIT_HANDOUT_TOP ".tar.gz"), "-C", dir.str()});
    std::string two = question_with(true);
    const std::string text = hint_of(two, 1).text.at(0);
    Launch how;
    how.terminal = true;
    how.cwd = kit_folder.string();
    Process p({"env", "TERM=xterm-256color", "./record", "./zorvick1"}, how);
    ASSERT_NE(p.read_until("(gdb) ").find("(gdb) "), std::string::npos) << "record started no gdb";
    size_t from = p.read_until("(gdb) ").size();
    p.write("shell ./hint " + two + "\r");
    std::string screen = p.read_until("[y/N] ", 30'000, from);
    ASSERT_NE(screen.find("[y/N] ", from), std::string::npos) << screen.substr(from);
    p.write("y\r");
    screen = p.read_until("(gdb) ", 30'000, screen.size());
    EXPECT_NE(screen.find(text, from), std::string::npos) << screen.substr(from);
    p.write("quit\r");
    Outcome o = p.finish();
    EXPECT_EQ(o.status, 0) << o.out;
    EXPECT_EQ(noted(read_file((kit_folder / "recordings" / "hints.log").string())), std::vector<std::string>{two + " 1"});
    int recorded = 0;
    for (const fs::directory_entry &e : fs::directory_iterator(kit_folder / "recordings"))
        if (e.path().filename() != "hints.log" && e.path().extension() == ".log")
            recorded += read_file(e.path().string()).find(text) != std::string::npos;
    EXPECT_EQ(recorded, 1) << "the recording does not hold the hint shown";
}

TEST_F(Hint, ListsEveryQuestionOfTheSourceAndShowsEveryStageAsWritten)
{
    ASSERT_GT(source_hints().size(), 50u);
    std::string listing = hint({}).out;
    std::set<std::string> labels;
    for (const SourceHint &h : source_hints())
        labels.insert(h.label);
    for (const std::string &label : labels) {
        EXPECT_NE(listing.find(" " + label + (stages_of(label) > 1 ? " (" + std::to_string(stages_of(label)) + ")" : "")),
                  std::string::npos)
            << label << " is not listed:\n" << listing;
        for (int stage = 1; stage <= stages_of(label); stage++) {
            const SourceHint &h = hint_of(label, stage);
            Outcome o = hint({label}, "y\n");
            std::string expected = label + ", hint " + std::to_string(stage) + " of " + std::to_string(stages_of(label)) +
                                   ". Gives away: " + h.gives_away + "\nShow it? [y/N] \n";
            for (const std::string &line : h.text)
                expected += line + "\n";
            EXPECT_EQ(o.out.substr(0, expected.size()), expected) << label << ", hint " << stage;
        }
    }
}

// Every sentence of a hint, and every piece of 16 bytes of one, is absent from the packed file;
// and no handout file, read plainly, by grep, through zgrep or through lesspipe, shows a hint.
TEST_F(Hint, NoHandoutFileShowsAHintByAccident)
{
    constexpr size_t piece = 16;
    std::string packed = read_file((handout() / "hints.dat").string());
    ASSERT_GT(packed.size(), 1000u);
    std::unordered_set<std::string> pieces;
    for (size_t at = 0; at + piece <= packed.size(); at++)
        pieces.insert(packed.substr(at, piece));
    TempDir scratch("kit-hint-grep-");
    std::string patterns;
    for (const SourceHint &h : source_hints())
        for (const std::string &line : h.text) {
            for (size_t at = 0; at + piece <= line.size(); at++)
                ASSERT_FALSE(pieces.count(line.substr(at, piece))) << "hints.dat holds \"" << line.substr(at, piece) << "\"";
            if (line.size() >= 24)
                patterns += line + "\n";
        }
    ASSERT_GT(patterns.size(), 5000u);
    std::ofstream(scratch.path() / "patterns") << patterns;
    std::string file = (scratch.path() / "patterns").string();
    EXPECT_EQ(run({"grep", "-r", "-a", "-F", "-l", "-f", file, handout().string()}).status, 1) << "grep finds a hint";
    EXPECT_EQ(run({"zgrep", "-a", "-F", "-l", "-f", file, built(KIT_HANDOUT_TOP ".tar.gz")}).status, 1)
        << "zgrep finds a hint in the archive";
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
    const char *message;  // on standard error, after "hints.md:"
};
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
        fs::remove(dir.path() / "hints.dat");
        Outcome o = run({built("handout/hint_pack"), (dir.path() / "hints.md").string(), (dir.path() / "hints.dat").string()});
        EXPECT_EQ(o.status, s.status) << s.markdown << o.err;
        if (s.status == 0)
            EXPECT_EQ(o.err, "") << s.markdown;
        else
            EXPECT_NE(o.err.find(std::string("hints.md:") + s.message), std::string::npos) << s.markdown << o.err;
        EXPECT_EQ(fs::exists(dir.path() / "hints.dat"), s.status == 0) << s.markdown;
        EXPECT_FALSE(fs::exists(dir.path() / "hints.dat.part")) << s.markdown;
    }
}

} // namespace
