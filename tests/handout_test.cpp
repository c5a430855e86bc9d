// The student handout as a student unpacks it: one folder with exactly the student's files, the
// very bytes built, sources that gdb finds with no setup, and nothing that gives the answer away.
#include "support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

namespace fs = std::filesystem;

namespace {

// Lists what lies below root as paths relative to it; root itself is not in the set. A folder's
// path ends in a slash, so a folder and a file of the same name give different entries, and the
// set makes comparisons independent of the order in which the folder is read.
std::set<std::string> files_under(const fs::path &root)
{
    std::set<std::string> found;
    for (const fs::directory_entry &e : fs::recursive_directory_iterator(root))
        found.insert(fs::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
    return found;
}

// The handout unpacked into a folder of the test's own, removed afterwards.
class Handout : public testing::Test {
protected:
    // Runs before each test of the fixture, so each one starts from a freshly unpacked archive.
    // root is set only after tar has run, and the fatal assertion keeps the test body from running
    // on a folder that is not there.
    void SetUp() override
    {
        // KIT_HANDOUT_TOP has to be a macro for a string literal: the compiler joins it to the
        // neighbouring literals here and in the paths below.
        output_of({"tar", "-xzf", built(KIT_HANDOUT_TOP ".tar.gz"), "-C", dir.str()});
        root = dir.path() / KIT_HANDOUT_TOP;
        ASSERT_TRUE(fs::is_directory(root)) << "no folder " KIT_HANDOUT_TOP " in the archive";
    }

    TempDir dir{"kit-handout-"};
    fs::path root;
};

// lintobel stands among the programs but not among the sources below: the first test wants the
// program in the folder and its source left out.
const char *const programs[] = {"lintaver", "lintobel", "zorvick1", "zorvick2"};
const char *const program_sources[] = {"lintaver.cpp", "zorvick1.cpp", "zorvick2.cpp"};

TEST_F(Handout, HoldsOneFolderWithExactlyTheStudentsFiles)
{
    // Without the list, the expected set would lack the documents and each one in the archive
    // would look like a file too many.
    if (student_docs().empty())
        GTEST_SKIP() << "the list of student docs comes from git, and this checkout has no history";
    // The closing slash matches the mark files_under puts on a folder. This is the only folder
    // expected, so a nested one fails the comparison as well.
    std::set<std::string> expected = {KIT_HANDOUT_TOP "/"};
    for (const char *name : programs)
        expected.insert(std::string(KIT_HANDOUT_TOP "/") + name);
    for (const char *name : program_sources)
        expected.insert(std::string(KIT_HANDOUT_TOP "/") + name);
    for (const fs::path &doc : student_docs())
        expected.insert(std::string(KIT_HANDOUT_TOP "/") + doc.filename().string());
    for (const char *name : {"record", "hint", "hints.dat", "check", "x86-64-kit.xml", "kelvaro.cpp"})
        expected.insert(std::string(KIT_HANDOUT_TOP "/") + name);
    // Equality of the sets fails in both directions, for a file that is missing and for one that
    // should not be there.
    EXPECT_EQ(files_under(dir.path()), expected);
    EXPECT_FALSE(fs::exists(root / "lintobel.cpp")) << "the module's source would give the answer away";
}

TEST_F(Handout, HoldsTheVeryBytesBuiltAndTheSourcesAsWritten)
{
    // cmp exits with 0 only for identical files, and a difference is reported by the program's
    // name instead of by two dumps of binary data.
    for (const char *name : programs)
        EXPECT_EQ(run({"cmp", built(name), (root / name).string()}).status, 0) << name;
    // The sources come from src/ but lie directly in the handout's folder, hence the two different
    // paths for one name.
    for (const char *name : program_sources)
        EXPECT_EQ(read_file(root / name), read_file(source(std::string("src/") + name))) << name;
    for (const fs::path &doc : student_docs())
        EXPECT_EQ(read_file(root / doc.filename()), read_file(doc)) << doc;
    EXPECT_EQ(read_file(root / "record"), read_file(built("handout/record")));  // record.in, the mark's text put in
    EXPECT_EQ(read_file(root / "kelvaro.cpp"), read_file(source("handout/kelvaro.cpp")));
    // The mask leaves the owner's execute bit alone, so the other permission bits have no say in
    // this comparison.
    EXPECT_EQ(fs::status(root / "record").permissions() & fs::perms::owner_exec, fs::perms::owner_exec)
        << "record must run as ./record";
    EXPECT_EQ(run({"cmp", built("handout/hint"), (root / "hint").string()}).status, 0);
    EXPECT_EQ(run({"cmp", built("handout/hints.dat"), (root / "hints.dat").string()}).status, 0);
    EXPECT_EQ(fs::status(root / "hint").permissions() & fs::perms::owner_exec, fs::perms::owner_exec)
        << "hint must run as ./hint";
}

// Modes as a student's tar gives them whatever the builder's umask: the programs and the tools run,
// every other file reads, none is writable but by its owner.
TEST_F(Handout, MembersCarryFixedOwnersModesAndOneTimestamp)
{
    // These members must be executable. lintobel is not among them, so the loop below expects it
    // to be -rw-r--r-- like the documents.
    const std::set<std::string> executables = {"lintaver", "zorvick1", "zorvick2", "record", "check", "hint"};
    std::set<std::string> owners, times, members;
    // The groups are mode, owner/group, date with time, and name; the size is matched but not
    // kept. A name with a space in it does not match and stops the test at the assertion below.
    std::regex row(R"(^(\S+) (\S+) +\d+ (\S+ \S+) (\S+)$)");
    // Numeric owners keep the listing independent of the user names known on the machine, so it
    // can be compared with 0/0.
    for (const std::string &line : lines_of(output_of({"tar", "--numeric-owner", "-tvzf", built(KIT_HANDOUT_TOP ".tar.gz")}))) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, row)) << line;
        owners.insert(m[2]);
        times.insert(m[3]);
        std::string name = m[4];
        members.insert(name);
        // Takes off the top folder: "top/hint" gives "hint", and the folder's own entry "top/"
        // gives an empty string, which selects the directory mode on the next line.
        std::string file = name.substr(name.find('/') + 1);
        const char *mode = file.empty() ? "drwxr-xr-x" : executables.count(file) ? "-rwxr-xr-x" : "-rw-r--r--";
        EXPECT_EQ(m[1], mode) << name;
    }
    // Sets drop duplicates, so one element here means that all members agree. An empty listing
    // fails too, since it leaves both sets empty.
    EXPECT_EQ(owners, std::set<std::string>{"0/0"});
    EXPECT_EQ(times.size(), 1u);
    // The loop over the listing judges only the members it meets; this one notices an executable
    // that is absent from the archive.
    for (const std::string &file : executables)
        EXPECT_EQ(members.count(KIT_HANDOUT_TOP "/" + file), 1u) << file;
}

TEST_F(Handout, GdbStartedInTheFolderListsEachProgramsSource)
{
    for (const SourceLine &c : source_lines) {
        // gdb starts in the unpacked folder with a relative program name and no source path set.
        // The first list prints the lines around the function and the bare second one those that
        // follow.
        expect_listed(gdb(std::string("./") + c.program, {std::string("list ") + c.function, "list"}, "", root.string()), c);
    }
}

TEST_F(Handout, ItsProgramsRunAsBuilt)
{
    for (const char *input : {"0\n", "14\n", "x\n"}) {
        Launch how;
        how.input = input;
        how.cwd = root.string();
        // Both runs get the same input and working folder, so a difference points to the program
        // file and not to its surroundings.
        Outcome mine = run({"./lintaver"}, how), theirs = run({built("lintaver")}, how);
        EXPECT_EQ(mine.out, theirs.out) << input;
        EXPECT_EQ(mine.status, theirs.status) << input;
    }
    for (const char *demo : {"zorvick1", "zorvick2"})
        EXPECT_EQ(run({(root / demo).string()}).out, run({built(demo)}).out) << demo;
}

TEST_F(Handout, NoDocumentOrCommandFileInItGivesTheAnswerAway)
{
    // Holds whole file contents, not names, so an instructor's file is recognised in the handout
    // even under another name.
    std::set<std::string> instructor_files;
    for (const fs::directory_entry &e : fs::recursive_directory_iterator(source("docs/instructor")))
        if (e.is_regular_file())
            instructor_files.insert(read_file(e.path()));
    int command_files = 0;
    // One level is enough, since the handout is expected to have no folders inside it.
    for (const fs::directory_entry &e : fs::directory_iterator(root)) {
        EXPECT_FALSE(instructor_files.count(read_file(e.path()))) << e.path() << " is an instructor's file";
        if (e.path().extension() != ".gdb")
            continue;
        command_files++;
        // A command file that walks the list or plays the quiz to the end would show the answer,
        // whether on its own or followed by a run.
        std::string out = gdb("./lintaver", {}, e.path().string(), root.string()) +
                          gdb("./lintaver", {"source " + e.path().string(), "run < /dev/null"}, "", root.string());
        EXPECT_EQ(out.find("Correct!"), std::string::npos) << e.path() << ":\n" << out;
        // Counts the different quotations found, not how often each appears: one that both runs
        // print still counts once. A single quotation is allowed, two or more mean that the list
        // was walked.
        int quotations = 0;
        for (const char *text : quote_slots)
            quotations += out.find(text) != std::string::npos;
        EXPECT_LE(quotations, 1) << e.path() << " prints the list's quotations:\n" << out;
    }
    // With no command file the loop would pass without having tried anything.
    EXPECT_GT(command_files, 0) << "the handout ships no command file to check";
}

// ./check's tries of gdb start zorvick1 through sh, whatever shell the student uses: here one
// that refuses every command, as tcsh refuses sh's redirections.
TEST_F(Handout, CheckStartsItsProgramThroughShWhateverTheStudentsShell)
{
    SKIP_WHEN_SANITIZED("./check runs the sanitized zorvick1 otherwise");
    // The name holds a space, so a script that expands $SHELL without quotes would split the path
    // into two words.
    fs::path fake = dir.path() / "refusing shell";
    // The stream is a temporary, closed at the end of this statement, so the script is complete on
    // disk before it is made executable and started.
    std::ofstream(fake) << "#!/bin/sh\necho 'refusing shell: no such redirection' >&2\nexit 1\n";
    fs::permissions(fake, fs::perms::owner_all);
    Launch how;
    how.cwd = root.string();
    how.env = {"SHELL=" + fake.string()};
    // The premise: gdb itself starts the program through that shell, and so fails.
    std::vector<std::string> argv = gdb_command();
    // The redirections matter: gdb hands the run line to the shell named in SHELL, and it is the
    // shell that has to carry them out.
    for (const char *command : {"break fill_seq", "run < /dev/null > /dev/null 2>&1"})
        argv.insert(argv.end(), {"-ex", command});
    argv.push_back("./zorvick1");
    Outcome refused = run(argv, how);
    // If the breakpoint were reached, the refusing shell would not have been used and the
    // comparison further down would prove nothing. Both streams are searched, so it does not
    // matter where gdb reports the stop.
    EXPECT_EQ((refused.out + refused.err).find("Breakpoint 1, fill_seq"), std::string::npos) << refused.out << refused.err;
    // Picks the first line that starts with "calls:". Without one it returns the whole output, so
    // that a failure shows what was printed instead.
    auto calls_line = [](const std::string &out) {
        for (const std::string &line : lines_of(out))
            if (line.starts_with("calls:"))
                return line;
        return std::string("no calls: line in:\n") + out;
    };
    Outcome with_fake = run({(root / "check").string()}, how);
    // Only the shell changes between the two runs; the working folder stays as set above.
    how.env = {"SHELL=/bin/sh"};
    Outcome with_sh = run({(root / "check").string()}, how);
    // The run under /bin/sh is the yardstick, so no fixed wording of the line is needed here.
    EXPECT_EQ(calls_line(with_fake.out), calls_line(with_sh.out)) << with_fake.out << with_fake.err;
    EXPECT_EQ(with_fake.status, with_sh.status) << with_fake.out;
    // Equal lines could also mean that both runs failed to start the program; this rules that out.
    EXPECT_EQ(calls_line(with_fake.out).find("cannot start and stop"), std::string::npos) << with_fake.out;
}

// The graded values of this build as kit-facts.txt holds them, each with its name; and C11.2's
// answer, the address read through a first link of 0x10. Values under 10 appear in any text.
std::vector<std::pair<std::string, unsigned long long>> graded_values()
{
    std::vector<std::pair<std::string, unsigned long long>> found;
    std::string text = read_file(built("kit-facts.txt"));
    // The newline before a line is consumed, the one after it only looked at. If both were
    // consumed, a line's end could not serve as the start of the next, and every second fact would
    // be skipped.
    static const std::regex line(R"((?:^|\n)([a-z-]+): (0x[0-9a-f]+|\d+)(?=\n|$))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
        std::string name = (*it)[1], digits = (*it)[2];
        bool is_hex = digits.starts_with("0x");
        unsigned long long value = 0;
        // from_chars accepts no 0x prefix, so it is stepped over: "0x1f" is read as "1f" in base
        // 16 and gives 31. The check below wants every digit used and no overflow.
        auto [end, ec] = std::from_chars(digits.data() + (is_hex ? 2 : 0), digits.data() + digits.size(), value, is_hex ? 16 : 10);
        EXPECT_TRUE(ec == std::errc() && end == digits.data() + digits.size()) << "kit-facts.txt: " << (*it)[0];
        // The derived answer is added beside the fact itself: a next-offset of 32 also yields 48,
        // which is 0x30. The sum is at least 16, so it needs no lower bound.
        if (name == "next-offset")
            found.push_back({"C11.2's answer, 0x10 + next-offset", 0x10 + value});
        if (value >= 10)
            found.push_back({name, value});
    }
    return found;
}

// What a student reads, in the handout as unpacked and in every hint that ./hint shows, names none
// of the values the grader checks, in decimal or in hex.
TEST_F(Handout, NoStudentTextOrHintNamesAGradedValue)
{
    std::vector<std::pair<std::string, unsigned long long>> values = graded_values();
    std::vector<std::string> names;
    for (const auto &v : values)
        names.push_back(v.first);
    // Guards the search below against a fact that was renamed or not parsed, which would otherwise
    // drop out unnoticed. As values under 10 are not collected, it also requires these to be 10 or
    // more.
    for (const char *fact : {"next-offset", "node-size", "nodes-at", "C11.2's answer, 0x10 + next-offset"})
        EXPECT_NE(std::find(names.begin(), names.end(), fact), names.end()) << "kit-facts.txt gives no " << fact;
    if (!KIT_SANITIZED)
        EXPECT_NE(std::find(names.begin(), names.end(), "canary-from-arr"), names.end()) << "kit-facts.txt gives no canary-from-arr";

    // The hints are searched in their source form, because the packed file does not hold their
    // text readably.
    std::vector<std::pair<std::string, std::string>> texts = {{"hints.md, packed into hints.dat", read_file(source("handout/hints.md"))}};
    // In pictures each tag becomes a space, not nothing, so that digits on either side of a tag do
    // not run together into a number nobody sees.
    for (const fs::directory_entry &e : fs::directory_iterator(root))
        if (e.path().extension() == ".md" || e.path().extension() == ".gdb")
            texts.push_back({e.path().filename().string(), read_file(e.path())});
        else if (e.path().extension() == ".svg")  // what a picture shows: its text, not its coordinates
            texts.push_back({e.path().filename().string(), std::regex_replace(read_file(e.path()), std::regex("<[^>]*>"), " ")});
    EXPECT_GE(texts.size(), 5u) << "the handout's docs were not found";
    for (const auto &[name, value] : values) {
        char hex[32];
        std::snprintf(hex, sizeof hex, "%llx", value);
        // For 31 the pattern accepts 31, 0x1f and 0x001F, but not 131 or 0x1f0, since the match
        // must begin and end at a word boundary. Hex digits without 0x are not looked for.
        std::regex shown("\\b(" + std::to_string(value) + "|0x0*" + hex + ")\\b", std::regex::icase);
        for (const auto &[file, text] : texts) {
            std::smatch m;
            if (std::regex_search(text, m, shown)) {
                // Cuts out the line around the match for the message. Without an earlier newline
                // it starts at 0; without a later one the huge length is clipped by substr to the
                // end of the text.
                size_t at = m.position(0), from = text.rfind('\n', at);
                from = from == std::string::npos ? 0 : from + 1;
                ADD_FAILURE() << file << " names " << name << " (" << value << "): " << text.substr(from, text.find('\n', at) - from);
            }
        }
    }
}

// The diagrams' well-formedness, read with a small XML reader: balanced elements, quoted
// attributes, known entities; the root is an SVG element. An empty result means well-formed.
std::string xml_problem(const std::string &text, std::string *root, std::string *content)
{
    // Names of the elements not yet closed, the innermost last. An empty stack means that the
    // reader is outside the root element.
    std::vector<std::string> open;
    static const std::regex entity(R"(&(amp|lt|gt|quot|apos|#\d+|#x[0-9a-fA-F]+);)");
    // Each attribute must begin with white space, so two attributes written without a gap leave a
    // remainder that is refused below.
    static const std::regex attribute(R"(\s+[A-Za-z_:][\w:.-]*\s*=\s*("[^"<]*"|'[^'<]*'))");
    static const std::regex name(R"(^[A-Za-z_:][\w:.-]*)");
    auto entities_ok = [](const std::string &piece) {
        for (size_t at = piece.find('&'); at != std::string::npos; at = piece.find('&', at + 1)) {
            std::smatch m;
            std::string rest = piece.substr(at);
            // match_continuous ties the match to this very ampersand. Otherwise "a & b &lt;" would
            // pass, the good entity further on excusing the bare one.
            if (!std::regex_search(rest, m, entity, std::regex_constants::match_continuous))
                return false;
        }
        return true;
    };
    // Each round takes the text up to the next '<' and then one tag or comment, and moves at past
    // it. The first problem found ends the reading.
    size_t at = 0;
    while (at < text.size()) {
        size_t lt = text.find('<', at);
        std::string chars = text.substr(at, lt == std::string::npos ? std::string::npos : lt - at);
        if (!entities_ok(chars) || chars.find('>') != std::string::npos)
            return "bad character data: " + chars;
        // The added space keeps the texts of neighbouring elements apart, so the caller does not
        // read labels 1 and 2 as 12.
        if (!open.empty())
            *content += chars + " ";
        else if (chars.find_first_not_of(" \t\r\n") != std::string::npos)
            return "text outside the root element";
        if (lt == std::string::npos)
            break;
        // Comments are dealt with before tags because they may contain '>', which would end a tag.
        if (text.compare(lt, 4, "<!--") == 0) {
            size_t end = text.find("-->", lt);
            if (end == std::string::npos)
                return "unclosed comment";
            at = end + 3;
            continue;
        }
        // A tag ends at the first '>', so a raw one inside an attribute's value cuts the value
        // short and is reported as a bad attribute.
        size_t gt = text.find('>', lt);
        if (gt == std::string::npos)
            return "unclosed tag";
        std::string tag = text.substr(lt + 1, gt - lt - 1);
        at = gt + 1;
        // An XML declaration is accepted at the very first byte only. Elsewhere it fails as a bad
        // tag, as does a DOCTYPE, because neither starts with a name.
        if (tag.starts_with("?xml") && lt == 0)
            continue;
        bool closing = tag.starts_with("/"), empty = !closing && tag.ends_with("/");
        // Removes the slash at either end: "/g" becomes "g", and "rect x='1'/" becomes "rect
        // x='1'".
        std::string body = tag.substr(closing ? 1 : 0, tag.size() - (closing ? 1 : 0) - (empty ? 1 : 0));
        std::smatch m;
        if (!std::regex_search(body, m, name))
            return "bad tag <" + tag + ">";
        std::string element = m[0];
        // Deletes the well-formed attributes; whatever is left besides white space is malformed. A
        // closing tag must be the bare name, so even a space after it is refused.
        std::string rest = std::regex_replace(body.substr(element.size()), attribute, "");
        if (rest.find_first_not_of(" \t\r\n") != std::string::npos || (closing && body.size() != element.size()))
            return "bad attributes in <" + tag + ">";
        if (!entities_ok(body))
            return "bad entity in <" + tag + ">";
        if (closing) {
            if (open.empty() || open.back() != element)
                return "</" + element + "> closes " + (open.empty() ? "nothing" : "<" + open.back() + ">");
            open.pop_back();
            // Once the root is closed only white space may follow; a comment there is refused too.
            if (open.empty() && text.find_first_not_of(" \t\r\n", at) != std::string::npos)
                return "content after the root element";
            continue;
        }
        // The whole tag goes to *root, attributes included, so that the caller can check the
        // namespace. Callers must pass an empty string, since a filled one is taken to mean that a
        // root was already seen.
        if (open.empty()) {
            if (!root->empty())
                return "a second root element";
            *root = tag;
        }
        if (!empty)
            open.push_back(element);
        else if (open.empty())
            return "an empty root element";
    }
    return open.empty() ? (root->empty() ? "no element" : "") : "unclosed <" + open.back() + ">";
}

// Unpacks the archive itself, as it has no fixture, and judges each SVG document by its bytes, its
// place in the Markdown texts, its markup and the numbers it shows.
TEST(Diagrams, AreInTheHandoutWellFormedWithATextFormAndNoAnswer)
{
    const Layout &l = layout();
    // The build's slots in order, copied into a vector so that stretches of it can be searched for
    // below.
    std::vector<int> chain(std::begin(l.slot), std::end(l.slot));
    std::string docs;
    for (const fs::path &doc : student_docs())
        if (doc.extension() == ".md")
            docs += read_file(doc);
    TempDir dir("kit-handout-");
    output_of({"tar", "-xzf", built(KIT_HANDOUT_TOP ".tar.gz"), "-C", dir.str()});
    int diagrams = 0;
    for (const fs::path &doc : student_docs()) {
        if (doc.extension() != ".svg")
            continue;
        diagrams++;
        std::string name = doc.filename().string(), text = read_file(doc);
        EXPECT_EQ(read_file(dir.path() / KIT_HANDOUT_TOP / name), text) << name << " is not in the handout as written";
        // This is the tail of a Markdown image or link whose target is the picture's bare name.
        EXPECT_NE(docs.find("](" + name + ")"), std::string::npos) << name << " is shown by no student document";

        std::string root, content;
        std::string problem = xml_problem(text, &root, &content);
        EXPECT_EQ(problem, "") << name << " is not well-formed";
        // The space after svg excludes longer element names that merely begin with those letters.
        EXPECT_TRUE(root.starts_with("svg ") && root.find(R"(xmlns="http://www.w3.org/2000/svg")") != std::string::npos)
            << name << ": the root is <" << root << ">";
        // The text form for readers that show no pictures.
        EXPECT_NE(text.find("<title>"), std::string::npos) << name;
        EXPECT_NE(text.find("<desc>"), std::string::npos) << name;

        // Generic pictures: no offset, size, distance, slot or position of this build, only small counting numbers.
        static const std::regex number(R"(\d+)"), run_of_numbers(R"(\d+(?:\s*(?:,|->|\s)\s*\d+){3,})");
        std::smatch m;
        // Each group of digits counts by itself, so a label such as 1.5 is read as 1 and 5 and
        // fails on the 5. The title and description are part of content and are held to the same
        // limit.
        for (auto it = std::sregex_iterator(content.begin(), content.end(), number); it != std::sregex_iterator(); ++it)
            EXPECT_LE(std::stoi((*it)[0]), 4) << name << " shows the number " << (*it)[0] << " in: " << content;
        // The word boundary keeps an answer in slot 1 from matching "slot 12".
        EXPECT_FALSE(std::regex_search(content, m, std::regex("slot\\s+" + std::to_string(l.slot[l.answer]) + "\\b")))
            << name << " names the answer's slot";
        for (auto it = std::sregex_iterator(content.begin(), content.end(), run_of_numbers); it != std::sregex_iterator();
             ++it) {
            std::vector<int> run;
            std::string found = (*it)[0];
            for (auto n = std::sregex_iterator(found.begin(), found.end(), number); n != std::sregex_iterator(); ++n)
                run.push_back(std::stoi((*n)[0]));
            // The pattern matches four numbers or more, so begin() + 4 stays within run. With a
            // chain of 3, 1, 4, 2, 0 the text "1, 4, 2, 0" would be found and fail; numbers in
            // another order would not.
            EXPECT_EQ(std::search(chain.begin(), chain.end(), run.begin(), run.begin() + 4), chain.end())
                << name << " follows the build's chain: " << found;
        }
    }
    EXPECT_GE(diagrams, 4) << "the node, the chain, the frame and the heap block";
}

} // namespace
