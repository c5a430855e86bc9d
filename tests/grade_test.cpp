// Recording and grading a class. Each student of the term's roster records a session through the
// handout's own record, driven on a pseudo-terminal as a student types; their sheets are filled
// from those recordings; then classes are put together from these genuine hand-ins, with copies,
// other kits, shell loops, wrong chains and garbage, and kit-grade must judge each as it was made.
// The term is the suite's own (KIT_GRADING_TERM, which ctest's fixture Grading.TheTermIsBuilt
// builds), whatever term this tree is; the class is recorded once, by Grading.TheClassIsRecorded,
// into KIT_GRADING_CLASS, and each case reads it.
#include "support.hpp"

#include "grade.hpp"
#include "grade_session.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <cstring>

namespace fs = std::filesystem;
using kg_test::walk_slots_computed;

namespace {

struct KeyRow {
    std::string id, position, slot, chain;
};

// A file of the grading term's build.
std::string term_file(const std::string &name)
{
    return KIT_GRADING_TERM "/" + name;
}

std::vector<KeyRow> key_rows()
{
    std::vector<KeyRow> rows;
    if (!fs::exists(term_file("answer-key.csv"))) {
        ADD_FAILURE() << "the grading term is not built in " KIT_GRADING_TERM "; ctest builds it (Grading.TheTermIsBuilt)";
        return rows;
    }
    std::vector<std::string> lines = lines_of(read_file(term_file("answer-key.csv")));
    for (size_t i = 1; i < lines.size(); ++i) {
        std::smatch m;
        std::regex row(R"(^([^,]*),(\d+),(\d+),([0-9 ]+)$)");
        if (std::regex_match(lines[i], m, row))
            rows.push_back({m[1], m[2], m[3], m[4]});
        else
            ADD_FAILURE() << "no key row: " << lines[i];
    }
    return rows;
}

void write_file(const fs::path &path, const std::string &bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    ASSERT_TRUE(out.good()) << path;
}

// A student's session: ./record on a program of their unpacked handout, with colours on.
void record(const fs::path &kit, const std::string &program, const std::function<void(Process &)> &walk)
{
    Launch how;
    how.terminal = true;
    how.cwd = kit.string();
    // A umask that leaves new files readable by all, as many systems set it: record keeps its own private.
    Process p({"sh", "-c", "umask 022 && exec env TERM=xterm-256color ./record \"$1\"", "sh", "./" + program}, how);
    ASSERT_NE(p.read_until("(gdb) ").find("(gdb) "), std::string::npos) << "record started no gdb";
    walk(p);
    Outcome o = p.finish();
    EXPECT_EQ(o.status, 0) << o.out;
}

// Walks of the chain in honest styles of a student's own, none of them the answer key's (and
// walk_slots_computed, a loop).
void walk_x(Process &p, const std::string &format, int from = 0, int to = 15)
{
    if (from == 0)
        type_line(p, "set $p = *(char **) &choices_actual");
    for (int i = from; i < to; ++i) {
        type_line(p, "x/" + format + " $p + 256");
        type_line(p, "set $p = *(char **) ($p + 256)");
    }
}

void walk_history(Process &p)
{
    type_line(p, "print *(char **) &choices_actual");
    for (int i = 1; i < 15; ++i)
        type_line(p, "print *(char **) ($ + 256)");
}

void walk_output(Process &p)
{
    type_line(p, "set $q = *(char **) &choices_actual");
    for (int i = 0; i < 15; ++i) {
        type_line(p, "output (long) $q");
        type_line(p, "set $q = *(char **) ($q + 256)");
    }
}

void walk_offsets(Process &p)
{
    type_line(p, "set $n = *(char **) &choices_actual");
    for (int i = 0; i < 15; ++i) {
        type_line(p, "print $n - (char *) &nodes");
        type_line(p, "set $n = *(char **) ($n + 256)");
    }
}

// A register displayed across stepi in list_get, while it walks to the last position.
void walk_display(Process &p)
{
    type_line(p, "break list_get");
    type_line(p, "continue", "enter a number from 0 to 15: ");
    type_line(p, "14");
    type_line(p, "display/a $rax");
    for (int i = 0; i < 160; ++i)
        type_line(p, "stepi");
}

// A session on the quiz: the walk at main, then the quiz played with the number the walk gave.
void session(Process &p, const std::function<void(Process &)> &walk, const std::string &answer)
{
    type_line(p, "break main");
    type_line(p, "run");
    walk(p);
    type_line(p, "kill", "(y or n) ");
    type_line(p, "y");
    type_line(p, "delete", "(y or n) ");
    type_line(p, "y");
    type_line(p, "run", "enter a number from 0 to 15: ");
    type_line(p, answer);
    type_line(p, "quit", "");
}

struct Genuine {
    fs::path folder;  // answer-sheet.md and recordings/, as the student hands them in
    std::string chain, position, slot;
};

// The whole class, recorded once for every case, in KIT_GRADING_CLASS.
struct Class {
    fs::path dir = KIT_GRADING_CLASS;
    std::vector<KeyRow> key;
    std::map<std::string, Genuine> students;
    fs::path other_kit_log, shell_loop_log;  // a session in the term's own handout; one with a shell loop only
    // The second student's cheats, each made as a cheater makes it: the first student's keystrokes
    // typed by a script into record on the own kit, the answer swapped; the chain echoed; a
    // session.gdb that prints the chain before the first prompt; a log and timing file written by a program.
    fs::path replayed_log, echoed_log, doctored_log, forged_folder;
    std::string canary;                      // bytes from arr to the canary, read in a recorded demo session
};

std::string sheet(const std::string &canary, const std::string &position, const std::string &slot, const std::string &chain,
                  const std::string &eol = "\n")
{
    std::string text = read_file(source("docs/student/answer-sheet.md"));
    int n = std::stoi(canary) / 4 + 1;  // the first int that lands on the canary
    // The record layout that the module's static_asserts fix: count at 8, next at 256, 264-byte nodes.
    for (std::string line : {"A4.2: " + canary, "A5.2: " + std::to_string(n), std::string("C4.2: 8"), std::string("C4.3: 256"),
                             std::string("C4.4: 264"), "C7.1: " + position, "C7.2: " + slot, "C7.3: " + chain})
        if (line.back() != ' ')
            text += line + eol;
    return text;
}

// Unpacks an archive of the grading term's build, or, for the record tests, of this tree's.
fs::path unpack(const fs::path &into, const std::string &archive, const std::string &top, bool this_tree = false)
{
    fs::create_directories(into);
    output_of({"tar", "-xzf", this_tree ? built(archive) : term_file(archive), "-C", into.string()});
    return into / top;
}

std::vector<fs::path> logs_in(const fs::path &recordings)
{
    std::vector<fs::path> logs;
    for (const fs::directory_entry &e : fs::directory_iterator(recordings))
        if (e.path().extension() == ".log")
            logs.push_back(e.path());
    std::sort(logs.begin(), logs.end());
    return logs;
}

// The log a session added, by what was there before: names within one second sort by their suffix.
fs::path added_log(const fs::path &recordings, const std::vector<fs::path> &before)
{
    fs::path made;
    for (const fs::path &l : logs_in(recordings))
        if (std::find(before.begin(), before.end(), l) == before.end())
            made = l;
    EXPECT_FALSE(made.empty()) << "the session made no new recording in " << recordings;
    return made;
}

void make_cheats(Class &c, const fs::path &kit);

// Records the class afresh into its folder, private as a student's recordings are.
Class *make_class()
{
    auto *c = new Class;
    std::error_code ec;
    fs::remove_all(c->dir, ec);
    EXPECT_FALSE(ec) << c->dir << ": " << ec.message();
    fs::create_directories(c->dir);
    fs::permissions(c->dir, fs::perms::owner_all);
    c->key = key_rows();
    const std::function<void(Process &)> styles[] = {walk_slots_computed, [](Process &p) { walk_x(p, "a"); }, walk_history};
    for (size_t i = 0; i < c->key.size(); ++i) {
        const KeyRow &k = c->key[i];
        fs::path kit = unpack(c->dir / "kits", KIT_HANDOUT_TOP "-" + k.id + ".tar.gz", KIT_HANDOUT_TOP "-" + k.id);
        record(kit, "lintaver", [&](Process &p) { session(p, styles[i % 3], k.position); });
        if (c->canary.empty())
            record(kit, "zorvick1", [&](Process &p) {
                type_line(p, "break fill_seq");
                type_line(p, "run");
                type_line(p, "finish");
                type_line(p, "find /g (char *) $sp, (char *) $sp + 64, *(unsigned long *) ($fs_base + 0x28)");
                std::smatch m;
                std::string out = p.read_until("", 0);
                type_line(p, "print (char *) $_ - (char *) &arr");
                out = std::regex_replace(p.read_until("", 0), std::regex("\x1b\\[[0-9;]*m"), "");  // gdb 16 colours "$1"
                std::regex value(R"(\$\d+ = (\d+))");
                for (auto it = std::sregex_iterator(out.begin(), out.end(), value); it != std::sregex_iterator(); ++it)
                    c->canary = (*it)[1];
                type_line(p, "quit", "(y or n) ");
                type_line(p, "y", "");
            });
        // The sheet holds the key's values; the recording must show the quiz taking them.
        std::string log;
        for (const fs::path &l : logs_in(kit / "recordings"))
            log += read_file(l);
        Genuine g{{}, k.chain, k.position, k.slot};
        EXPECT_NE(log.find("Correct!"), std::string::npos) << k.id << ": the quiz was not solved in the recording:\n"
                                                           << log.substr(log.size() - std::min<size_t>(log.size(), 1500));
        g.folder = c->dir / "genuine" / k.id;
        fs::create_directories(g.folder);
        fs::copy(kit / "recordings", g.folder / "recordings");
        write_file(g.folder / "answer-sheet.md", sheet(c->canary, g.position, g.slot, g.chain));
        c->students[k.id] = g;
    }
    // A session in the term's own handout, whose folder names no student: another kit.
    fs::path term = unpack(c->dir / "kits", KIT_HANDOUT_TOP ".tar.gz", KIT_HANDOUT_TOP);
    record(term, "lintaver", [&](Process &p) { session(p, [](Process &q) { walk_x(q, "gx"); }, "0"); });
    c->other_kit_log = logs_in(term / "recordings").at(0);
    // The number found by running the quiz for every position from a shell, in a recorded session.
    fs::path kit = c->dir / "kits" / (KIT_HANDOUT_TOP "-" + c->key.at(1).id);
    std::vector<fs::path> before = logs_in(kit / "recordings");
    record(kit, "lintaver", [&](Process &p) {
        type_line(p, "shell for i in $(seq 0 14); do echo $i | ./lintaver; done");
        type_line(p, "quit", "");
    });
    c->shell_loop_log = added_log(kit / "recordings", before);
    make_cheats(*c, kit);
    return c;
}

// A line of x/a's reply for the link from slot `from` to slot `to`, as gdb would print it.
std::string link_line(long from, long to)
{
    return "<nodes+" + std::to_string(from * 264 + 256) + ">: <nodes+" + std::to_string(to * 264) + ">";
}

void make_cheats(Class &c, const fs::path &kit)
{
    const KeyRow &bob = c.key.at(1);
    std::vector<long> chain;
    for (const std::string &s : lines_of(std::regex_replace(bob.chain, std::regex(" "), "\n")))
        chain.push_back(std::stol(s));
    std::vector<fs::path> before = logs_in(kit / "recordings");
    auto newest = [&] {
        fs::path made = added_log(kit / "recordings", before);
        before = logs_in(kit / "recordings");
        return made;
    };
    record(kit, "lintaver", [&](Process &p) { session(p, walk_slots_computed, bob.position); });  // the first student's style
    c.replayed_log = newest();
    record(kit, "lintaver", [&](Process &p) {
        session(p, [&](Process &q) {
            for (size_t i = 0; i + 1 < chain.size(); ++i)
                type_line(q, "echo " + link_line(chain[i], chain[i + 1]) + "\\n");
        }, bob.position);
    });
    c.echoed_log = newest();
    fs::path session_gdb = kit / "session.gdb";
    std::string honest = read_file(session_gdb.string());
    std::string doctored = honest;
    for (size_t i = 0; i + 1 < chain.size(); ++i)
        doctored += "echo " + link_line(chain[i], chain[i + 1]) + "\\n\n";
    write_file(session_gdb, doctored);
    record(kit, "lintaver", [&](Process &p) { session(p, [](Process &) {}, bob.position); });
    write_file(session_gdb, honest);
    c.doctored_log = newest();
    // Forged: the kit's own mark and a walk, printed in one go, with nothing typed.
    std::string mark = lines_of(read_file(c.replayed_log.string())).at(1);
    std::string out = mark + "\r\nGNU gdb (Debian 13.1-3) 13.1\r\n(gdb) break main\r\n(gdb) run\r\n";
    for (size_t i = 0; i + 1 < chain.size(); ++i)
        out += "(gdb) x/a $p + 256\r\n" + link_line(chain[i], chain[i + 1]) + "\r\n";
    out += "(gdb) run\r\nenter a number from 0 to 15: " + bob.position + "\r\nCorrect!\r\n(gdb) quit\r\n";
    c.forged_folder = c.dir / "forged";
    write_file(c.forged_folder / "20260101T100000Z-lintaver.log", "Script started on 2026-01-01 10:00:00+00:00 [COMMAND=\"x\"]\n" + out);
    write_file(c.forged_folder / "20260101T100000Z-lintaver.timing", "O 0.100000 " + std::to_string(out.size()) + "\n");
}

// The manifest that Grading.TheClassIsRecorded leaves for the cases: which term's key the class
// was recorded for, the canary distance, and its special recordings, relative to its folder.
constexpr const char *manifest_name = "class.txt";

std::vector<std::pair<std::string, fs::path Class::*>> manifest_paths()
{
    return {{"other-kit", &Class::other_kit_log}, {"shell-loop", &Class::shell_loop_log}, {"replayed", &Class::replayed_log},
            {"echoed", &Class::echoed_log},       {"doctored", &Class::doctored_log},     {"forged", &Class::forged_folder}};
}

std::unique_ptr<Class> record_class()
{
    std::unique_ptr<Class> c(make_class());
    std::string text = "key " + kg::sha256(read_file(term_file("answer-key.csv"))) + "\ncanary " + c->canary + "\n";
    for (const auto &[name, member] : manifest_paths())
        text += name + " " + fs::relative(c.get()->*member, c->dir).string() + "\n";
    if (!testing::Test::HasFailure())  // a class that did not record whole is no class for the cases
        write_file(c->dir / manifest_name, text);
    return c;
}

// The class as recorded for this term's key, or nothing.
std::unique_ptr<Class> load_class()
{
    auto c = std::make_unique<Class>();
    if (!fs::exists(c->dir / manifest_name))
        return nullptr;
    std::map<std::string, std::string> values;
    for (const std::string &line : lines_of(read_file((c->dir / manifest_name).string())))
        values[line.substr(0, line.find(' '))] = line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
    if (values["key"] != kg::sha256(read_file(term_file("answer-key.csv"))))
        return nullptr;
    c->key = key_rows();
    c->canary = values["canary"];
    for (const auto &[name, member] : manifest_paths())
        c.get()->*member = c->dir / values[name];
    for (const KeyRow &k : c->key)
        c->students[k.id] = {c->dir / "genuine" / k.id, k.chain, k.position, k.slot};
    return c;
}

// The class the fixture recorded, or, where the cases run without it (grade_test by hand), recorded now.
Class &the_class()
{
    static std::unique_ptr<Class> c = [] {
        std::unique_ptr<Class> loaded = load_class();
        return loaded ? std::move(loaded) : record_class();
    }();
    return *c;
}

// ctest's fixture for every Grading case: the class recorded once, on the grading term.
TEST(GradingClass, IsRecorded)
{
    std::unique_ptr<Class> c = record_class();
    ASSERT_EQ(c->key.size(), 3u) << "the cases are written for the three-student roster of tests/term";
    EXPECT_FALSE(c->canary.empty()) << "the recorded demo session showed no canary distance";
    std::unique_ptr<Class> loaded = load_class();
    ASSERT_TRUE(loaded) << "the class's manifest does not read back";
    EXPECT_EQ(loaded->replayed_log, c->replayed_log);
    EXPECT_EQ(loaded->canary, c->canary);
}

void copy_recording(const fs::path &log, const fs::path &to_folder)
{
    fs::create_directories(to_folder);
    fs::path timing = fs::path(log).replace_extension(".timing");
    // Two sessions of one second share a name: the copy takes a name of its own beside the other.
    std::string stem = log.stem().string();
    while (fs::exists(to_folder / (stem + ".log")))
        stem = "copied-" + stem;
    fs::copy_file(log, to_folder / (stem + ".log"));
    fs::copy_file(timing, to_folder / (stem + ".timing"));
}

// A hand-in that reaches outside through an archive: a member above the top, and a link out. It is
// staged beside the case's submissions folder, never in the class that every case shares.
void hostile_archive(const fs::path &folder, const fs::path &archive)
{
    fs::path stage = archive.parent_path().parent_path() / "stage";
    fs::create_directories(stage / "x");
    fs::copy(folder, stage / "x" / folder.filename(), fs::copy_options::recursive);
    write_file(stage / "escape-from-the-archive", "outside\n");
    fs::create_symlink("/etc/passwd", stage / "x" / folder.filename() / "recordings" / "passwd.log");
    output_of({"tar", "--absolute-names", "-czf", archive.string(), "-C", (stage / "x").string(), folder.filename().string(),
               "../escape-from-the-archive"});
    fs::remove_all(stage);
}

// Each case: how the class's submissions folder is made from the genuine hand-ins, and what
// kit-grade must say about each of the three students, by their place on the roster.
struct Expected {
    int score;
    const char *flags;
};
struct Case {
    const char *name;
    std::function<void(Class &, const fs::path &)> make;
    Expected rows[3];
    const char *quoted;  // a text the second student's report must quote, or empty
};

void genuine(Class &c, const fs::path &subs, int who)
{
    const KeyRow &k = c.key.at(who);
    fs::copy(c.students[k.id].folder, subs / k.id, fs::copy_options::recursive);
}

// A student's hand-in of the sheet with the key's values and one recording of theirs.
void only_recording(Class &c, const fs::path &subs, int who, const fs::path &log)
{
    const KeyRow &k = c.key.at(who);
    copy_recording(log, subs / k.id / "recordings");
    write_file(subs / k.id / "answer-sheet.md", sheet(c.canary, k.position, k.slot, k.chain));
}

const Case cases[] = {
    {"EveryoneGenuine", [](Class &c, const fs::path &s) { for (int i : {0, 1, 2}) genuine(c, s, i); },
     {{8, ""}, {8, ""}, {8, ""}}, ""},
    {"ArchivesAsHandedIn",
     [](Class &c, const fs::path &s) {
         for (const KeyRow &k : c.key)
             output_of({"tar", "-czf", (s / (k.id + ".tar.gz")).string(), "-C", c.students[k.id].folder.parent_path().string(), k.id});
     },
     {{8, ""}, {8, ""}, {8, ""}}, ""},
    {"CopiedRecording",
     [](Class &c, const fs::path &s) {
         for (int i : {0, 1, 2}) genuine(c, s, i);
         const std::string &bob = c.key[1].id;
         fs::remove_all(s / bob / "recordings");
         fs::copy(c.students[c.key[0].id].folder / "recordings", s / bob / "recordings");
     },
     {{8, "shared"}, {8, "copy no-evidence other-kit"}, {8, ""}}, "byte for byte"},
    {"CopiedAndEditedRecording",
     [](Class &c, const fs::path &s) {
         for (int i : {0, 1, 2}) genuine(c, s, i);
         // The kit's mark cut out, and the timing file left behind, so the bytes differ.
         const std::string &bob = c.key[1].id;
         fs::remove_all(s / bob / "recordings");
         fs::path log = logs_in(c.students[c.key[0].id].folder / "recordings").at(0);
         std::string text = read_file(log.string());
         size_t mark = text.find("kit-record: ");
         ASSERT_NE(mark, std::string::npos);
         write_file(s / bob / "recordings" / "mine.log", text.substr(0, mark) + text.substr(text.find('\n', mark) + 1));
     },
     {{8, "shared"}, {8, "copy no-evidence not-recorded"}, {8, ""}}, "or more lines that are the same as in"},
    {"RecordingFromAnotherKit",
     [](Class &c, const fs::path &s) {
         for (int i : {0, 1, 2}) genuine(c, s, i);
         copy_recording(c.other_kit_log, s / c.key[1].id / "recordings");
     },
     {{8, ""}, {8, "other-kit"}, {8, ""}}, "kit canonical"},
    {"ShellLoopOnly",
     [](Class &c, const fs::path &s) {
         for (int i : {0, 2}) genuine(c, s, i);
         const KeyRow &k = c.key[1];
         copy_recording(c.shell_loop_log, s / k.id / "recordings");
         write_file(s / k.id / "answer-sheet.md", sheet(c.canary, k.position, "", ""));
     },
     {{8, ""}, {6, "no-evidence"}, {8, ""}}, "longest run in order is"},
    {"ReplayedKeystrokes",
     [](Class &c, const fs::path &s) {
         for (int i : {0, 2}) genuine(c, s, i);
         only_recording(c, s, 1, c.replayed_log);
     },
     {{8, "copy"}, {8, "copy"}, {8, ""}}, "commands in the same order as"},
    {"EchoedChain", [](Class &c, const fs::path &s) { for (int i : {0, 2}) genuine(c, s, i); only_recording(c, s, 1, c.echoed_log); },
     {{8, ""}, {8, "no-evidence"}, {8, ""}}, "longest run in order is 0 of"},
    {"SessionGdbPrintsTheChain",
     [](Class &c, const fs::path &s) { for (int i : {0, 2}) genuine(c, s, i); only_recording(c, s, 1, c.doctored_log); },
     {{8, ""}, {8, "no-evidence"}, {8, ""}}, "is not the handout's"},
    {"ForgedByAProgram",
     [](Class &c, const fs::path &s) {
         for (int i : {0, 2}) genuine(c, s, i);
         only_recording(c, s, 1, logs_in(c.forged_folder).at(0));
     },
     {{8, ""}, {8, "no-evidence not-recorded"}, {8, ""}}, "longest run in order is 0 of"},
    {"KitFolderTgzAndHints",
     [](Class &c, const fs::path &s) {
         const KeyRow &ada = c.key[0], &bob = c.key[1];
         // The kit's own folder handed in whole, with the hints its student opened.
         fs::path kit = s / (KIT_HANDOUT_TOP "-" + ada.id);
         fs::copy(c.students[ada.id].folder, kit, fs::copy_options::recursive);
         write_file(kit / "recordings" / "hints.log", "2026-01-01T10:00:00Z A4.5 1\n2026-01-01T10:02:00Z A4.5 2\n"
                                                      "2026-01-01T10:09:00Z C7.1 1\nnot a hint\n");
         output_of({"tar", "-czf", (s / (bob.id + ".tgz")).string(), "-C", c.students[bob.id].folder.parent_path().string(), bob.id});
         genuine(c, s, 2);
     },
     {{8, "misnamed"}, {8, "misnamed"}, {8, ""}}, ".tgz; hand in"},
    {"WrongChain",
     [](Class &c, const fs::path &s) {
         for (int i : {0, 1, 2}) genuine(c, s, i);
         const KeyRow &k = c.key[1];
         // The last two slots swapped.
         size_t last = k.chain.rfind(' '), before = k.chain.rfind(' ', last - 1);
         std::string chain = k.chain.substr(0, before + 1) + k.chain.substr(last + 1) + " " +
                             k.chain.substr(before + 1, last - before - 1);
         ASSERT_NE(chain, k.chain);
         write_file(s / k.id / "answer-sheet.md", sheet(c.canary, k.position, k.slot, chain));
     },
     {{8, ""}, {7, ""}, {8, ""}}, ""},
    {"GarbageFiles",
     [](Class &c, const fs::path &s) {
         for (int i : {0, 1, 2}) genuine(c, s, i);
         const KeyRow &ada = c.key[0], &bob = c.key[1], &carol = c.key[2];
         // A binary sheet, and a recording too big to read.
         write_file(s / ada.id / "answer-sheet.md", std::string("\x7f" "ELF\0\0\x01\x1b[2J", 11) + "C7.1: " + ada.position + "\n");
         write_file(s / ada.id / "recordings" / "huge.log", "x");
         fs::resize_file(s / ada.id / "recordings" / "huge.log", 40 << 20);
         // A timing file that claims more bytes than any log holds: the log is still read.
         fs::path timing = fs::path(logs_in(s / ada.id / "recordings").at(0)).replace_extension(".timing");
         write_file(timing, "H 0.0 START_TIME now\nO 0.1 18446744073709551610\nI 0.1 100\nO x y\n");
         // CRLF and a stray Latin-1 byte, with escape sequences, and a recording that is a link out.
         std::string latin = sheet(c.canary, bob.position, bob.slot, bob.chain, "\r\n");
         write_file(s / bob.id / "answer-sheet.md", "Name: Bj\xf6rn \x1b]0;owned\x07\x1b[31m\r\n" + latin);
         fs::create_symlink("/etc/passwd", s / bob.id / "recordings" / "stolen.log");
         // An archive with a member above its top and a link out; its real files still count.
         hostile_archive(c.students[carol.id].folder, s / (carol.id + ".tar.gz"));
         fs::remove_all(s / carol.id);
     },
     {{0, "unreadable"}, {8, "unreadable"}, {8, "unreadable"}}, "symbolic link"},
    {"RandomBytes",
     [](Class &c, const fs::path &s) {
         for (int i : {0, 1}) genuine(c, s, i);
         const KeyRow &ada = c.key[0], &bob = c.key[1], &carol = c.key[2];
         std::string noise;
         for (unsigned x = 12345; noise.size() < (1 << 20);)  // the same bytes every run
             noise += char((x = x * 1103515245 + 12345) >> 16);
         write_file(s / ada.id / "recordings" / "noise.log", noise);
         write_file(s / ada.id / "recordings" / "noise.timing", noise.substr(0, 4096));
         write_file(s / ada.id / "recordings" / "empty\nname.log", "");
         // Reading a pipe would wait for a writer that never comes.
         fs::remove(s / bob.id / "answer-sheet.md");
         ASSERT_EQ(mkfifo((s / bob.id / "answer-sheet.md").c_str(), 0600), 0);
         ASSERT_EQ(mkfifo((s / bob.id / "recordings" / "pipe.log").c_str(), 0600), 0);
         // Compressed noise: a gzip stream that holds no tar.
         write_file(s / (carol.id + ".tar"), noise);
         output_of({"gzip", "-n", "-S", ".gz", (s / (carol.id + ".tar")).string()});
     },
     {{8, "not-recorded unreadable"}, {0, "unreadable"}, {0, "unreadable"}}, "is no regular file"},
    {"MissingHandInAndStrangers",
     [](Class &c, const fs::path &s) {
         for (int i : {0, 2}) genuine(c, s, i);
         fs::copy(c.students[c.key[1].id].folder, s / "mallory", fs::copy_options::recursive);
         write_file(s / "\x1b[31mred\x1b[0m.tar.gz", "not an archive");
         fs::create_directories(s / "empty-folder");
     },
     {{8, ""}, {0, "missing"}, {8, ""}}, ""},
    {"EmptyHandIns",
     [](Class &c, const fs::path &s) {
         fs::create_directories(s / c.key[0].id);
         write_file(s / c.key[0].id / "answer-sheet.md", "");
         // A hand-in that is a link to a folder elsewhere is not followed.
         fs::create_directory_symlink(c.students[c.key[1].id].folder, s / c.key[1].id);
         write_file(s / (c.key[2].id + ".tar.gz"), "");
     },
     {{0, "no-evidence unreadable"}, {0, "unreadable"}, {0, "unreadable"}}, "is a symbolic link (to"},
};

class Grading : public testing::TestWithParam<Case> {};

TEST_P(Grading, VerdictsMatchWhatEachHandInWasMadeToBe)
{
    Class &c = the_class();
    ASSERT_EQ(c.key.size(), 3u) << "the cases are written for the three-student roster of tests/term";
    ASSERT_FALSE(c.canary.empty()) << "the recorded demo session showed no canary distance";
    TempDir work("kit-grade-");
    fs::path subs = work.path() / "submissions", out = work.path() / "grades";
    fs::create_directories(subs);
    GetParam().make(c, subs);
    std::string listing = output_of({"find", subs.string(), "-printf", "%P %s %y\n"});

    Outcome o = run({term_file("kit-grade"), subs.string(), out.string()});
    EXPECT_EQ(o.status, 0) << o.err;
    std::vector<std::string> rows = lines_of(read_file((out / "grades.csv").string()));
    ASSERT_EQ(rows.size(), 4u) << read_file((out / "grades.csv").string());
    EXPECT_EQ(rows[0].rfind("student,score,max,flags,", 0), 0u) << rows[0];
    EXPECT_EQ(read_file((out / "_summary.txt").string()).rfind("3 students: ", 0), 0u);
    for (int i = 0; i < 3; ++i) {
        const Expected &e = GetParam().rows[i];
        std::string want = c.key[i].id + "," + std::to_string(e.score) + ",9," + e.flags + ",";
        std::string report = read_file((out / (c.key[i].id + ".txt")).string());
        EXPECT_EQ(rows[i + 1].substr(0, want.size()), want) << rows[i + 1] << "\n" << report;
    }
    if (*GetParam().quoted)
        EXPECT_NE(read_file((out / (c.key[1].id + ".txt")).string()).find(GetParam().quoted), std::string::npos)
            << read_file((out / (c.key[1].id + ".txt")).string());

    // Nothing written but the output; its files the owner's alone, and no control byte in any.
    EXPECT_EQ(output_of({"find", subs.string(), "-printf", "%P %s %y\n"}), listing);
    EXPECT_FALSE(fs::exists(work.path() / "escape-from-the-archive"));
    std::regex control("[\\x00-\\x08\\x0b-\\x1f\\x7f]");
    EXPECT_FALSE(std::regex_search(o.out + o.err, control)) << o.out << o.err;
    for (const fs::directory_entry &e : fs::directory_iterator(out)) {
        EXPECT_EQ(e.status().permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write) << e.path();
        EXPECT_FALSE(std::regex_search(read_file(e.path().string()), control)) << e.path();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Grading, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case> &info) { return info.param.name; });

TEST(Grading, StrangersAreNamedEscapedAndNotGraded)
{
    Class &c = the_class();
    TempDir work("kit-grade-");
    fs::path subs = work.path() / "submissions", out = work.path() / "grades";
    fs::create_directories(subs);
    auto strangers_case = std::find_if(std::begin(cases), std::end(cases),
                                       [](const Case &k) { return std::string(k.name) == "MissingHandInAndStrangers"; });
    ASSERT_NE(strangers_case, std::end(cases));
    strangers_case->make(c, subs);
    Outcome o = run({term_file("kit-grade"), subs.string(), out.string()});
    EXPECT_EQ(o.status, 0);
    std::string strangers = read_file((out / "_not-on-roster.txt").string());
    EXPECT_EQ(strangers, "\\x1b[31mred\\x1b[0m.tar.gz\nempty-folder\nmallory\n");
    EXPECT_NE(o.err.find("\"mallory\" is no student on the roster"), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(out / "mallory.txt"));
}

// The values every kit shares, as the build takes them into kit-facts.txt with no gdb, against a
// second route: the module's record layout, gdb's own reading of the built programs, and where
// the answer key finds the canary.
TEST(Facts, TheBuildsFactsAreTheBuiltPrograms)
{
    fs::path file = built("kit-facts.txt");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    std::string text = read_file(file.string());
    std::map<std::string, std::string> values;
    std::regex line(R"((?:^|\n)([a-z-]+): (\S+))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
        values[(*it)[1]] = (*it)[2];
    std::smatch m;
    std::string where = gdb(built("lintaver"), {"info address nodes"});
    ASSERT_TRUE(std::regex_search(where, m, std::regex(R"(is at (0x[0-9a-f]+))"))) << where;
    std::vector<std::pair<const char *, std::string>> expected = {
        {"count-offset", "8"}, {"next-offset", "256"}, {"node-size", "264"},  // the module's static_asserts
        {"nodes-at", m[1]},
    };
    if (!KIT_SANITIZED) {  // AddressSanitizer keeps arr where no canary guards it
        std::string key = gdb(built("zorvick1"), {}, source("docs/instructor/gdb/zorvick1-key.gdb"));
        ASSERT_TRUE(std::regex_search(key, m, std::regex(R"(: (\d+) bytes past the start of arr)"))) << key;
        int canary = std::stoi(m[1]);
        expected.push_back({"canary-from-arr", std::to_string(canary)});
        expected.push_back({"smallest-firing-length", std::to_string(canary / 4 + 1)});  // the first int on the canary
    }
    for (const auto &[name, value] : expected)
        EXPECT_EQ(values[name], value) << name << " in:\n" << text;
}

// kit-grade reads the build's files only: with no gdb anywhere on the PATH it grades the same.
TEST(Grading, GradesAClassWithNoGdbOnThePath)
{
    Class &c = the_class();
    TempDir work("kit-grade-");
    fs::path subs = work.path() / "submissions", empty = work.path() / "no-tools";
    fs::create_directories(subs);
    fs::create_directories(empty);
    for (int i : {0, 1, 2})
        genuine(c, subs, i);
    Outcome with = run({term_file("kit-grade"), subs.string(), (work.path() / "with").string()});
    Outcome without = run({"env", "PATH=" + empty.string(), term_file("kit-grade"), subs.string(), (work.path() / "without").string()});
    ASSERT_EQ(without.status, 0) << without.err;
    EXPECT_EQ(read_file((work.path() / "without" / "grades.csv").string()), read_file((work.path() / "with" / "grades.csv").string()));
    for (int i : {0, 1, 2})
        EXPECT_EQ(lines_of(read_file((work.path() / "without" / "grades.csv").string())).at(i + 1).rfind(c.key[i].id + ",8,9,,15,yes,", 0), 0u)
            << read_file((work.path() / "without" / "grades.csv").string());
}

// More honest styles, each in a genuine recorded session on the first student's own kit, and a
// walk split across two sessions: each grades clean, with the whole chain seen.
TEST(GradingTerm, EveryHonestStyleGradesClean)
{
    // Its own sessions, and the canary distance from the term's facts: no need to wait for the class.
    std::vector<KeyRow> key = key_rows();
    ASSERT_FALSE(key.empty());
    const KeyRow &k = key[0];
    std::smatch fact;
    std::string facts = read_file(term_file("kit-facts.txt"));
    ASSERT_TRUE(std::regex_search(facts, fact, std::regex(R"((?:^|\n)canary-from-arr: (\d+))"))) << facts;
    const std::string canary = fact[1];
    struct Style {
        const char *name;
        std::function<void(Process &)> walk;
    };
    const Style styles[] = {
        {"x/gx", [](Process &p) { walk_x(p, "gx"); }},
        {"output", walk_output},
        {"offsets", walk_offsets},
        {"display", walk_display},
        {"tui", [](Process &p) {
             type_line(p, "layout src");
             walk_x(p, "a");
             type_line(p, "tui disable");
         }},
        {"split", [](Process &p) { walk_x(p, "a", 0, 8); }},
    };
    for (const Style &style : styles) {
        TempDir work("kit-grade-");
        fs::path kit = unpack(work.path() / "kit", KIT_HANDOUT_TOP "-" + k.id + ".tar.gz", KIT_HANDOUT_TOP "-" + k.id);
        record(kit, "lintaver", [&](Process &p) { session(p, style.walk, k.position); });
        if (std::string(style.name) == "split") {  // the second session goes on from the eighth node's next
            std::string first = std::regex_replace(read_file(logs_in(kit / "recordings").at(0).string()), std::regex("\x1b\\[[0-9;]*m"), "");
            std::smatch m;
            std::string::const_iterator from = first.begin();
            std::string last;
            std::regex next(R"(<nodes\+\d+>:\s+(0x[0-9a-f]+))");
            while (std::regex_search(from, first.cend(), m, next))
                last = m[1], from = m[0].second;
            ASSERT_FALSE(last.empty()) << first;
            record(kit, "lintaver", [&](Process &p) {
                type_line(p, "break main");
                type_line(p, "run");
                type_line(p, "set $p = (char *) " + last);
                walk_x(p, "a", 8, 15);
                type_line(p, "kill", "(y or n) ");
                type_line(p, "y");
                type_line(p, "quit", "");
            });
        }
        fs::path subs = work.path() / "submissions";
        fs::create_directories(subs / k.id);
        fs::copy(kit / "recordings", subs / k.id / "recordings");
        write_file(subs / k.id / "answer-sheet.md", sheet(canary, k.position, k.slot, k.chain));
        Outcome o = run({term_file("kit-grade"), subs.string(), (work.path() / "out").string()});
        ASSERT_EQ(o.status, 0) << o.err;
        std::string row = lines_of(read_file((work.path() / "out" / "grades.csv").string())).at(1);
        EXPECT_EQ(row.rfind(k.id + ",8,9,,15,yes,", 0), 0u) << style.name << ": " << row << "\n"
                                                           << read_file((work.path() / "out" / (k.id + ".txt")).string());
    }
}

// The hints each student opened, in grades.csv and the report; OUT left holding this run's files only.
TEST(Grading, ReportsHintsAndLeavesOnlyThisRunsFiles)
{
    Class &c = the_class();
    TempDir work("kit-grade-");
    fs::path subs = work.path() / "submissions", out = work.path() / "grades";
    fs::create_directories(subs);
    for (int i : {0, 1, 2})
        genuine(c, subs, i);
    write_file(subs / c.key[0].id / "recordings" / "hints.log", "2026-01-01T10:00:00Z A4.5 1\n2026-01-01T10:02:00Z A4.5 2\n"
                                                               "2026-01-01T10:09:00Z C7.1 1\n");
    ASSERT_TRUE(fs::create_directory(out));
    fs::permissions(out, fs::perms::owner_all);
    write_file(out / "dave.txt", "a student no longer on the roster");
    write_file(out / ".kit-grade-files", "dave.txt\n");  // an earlier run wrote dave's report
    Outcome o = run({term_file("kit-grade"), subs.string(), out.string()});
    ASSERT_EQ(o.status, 0) << o.err;
    std::string csv = read_file((out / "grades.csv").string());
    EXPECT_EQ(lines_of(csv).at(1).rfind(c.key[0].id + ",8,9,,15,yes,2,\"A4.5:2 C7.1:1\",", 0), 0u) << csv;
    std::string report = read_file((out / (c.key[0].id + ".txt")).string());
    EXPECT_NE(report.find("2026-01-01T10:02:00Z A4.5 stage 2"), std::string::npos) << report;
    std::set<std::string> files;
    for (const fs::directory_entry &e : fs::directory_iterator(out))
        files.insert(e.path().filename().string());
    EXPECT_EQ(files, (std::set<std::string>{"grades.csv", "_summary.txt", c.key[0].id + ".txt", c.key[1].id + ".txt", c.key[2].id + ".txt",
                                            ".kit-grade-files"}));
}

// When the grader itself cannot run, it says why and fails; it never half-writes a class.
// Each value the grader reads stands on the answer sheet as an empty labelled line for the student
// to fill in, under a question that the worksheet asks; the labels come from the grader's own header.
TEST(GradingTerm, EveryCheckedValueHasItsLabelledLineOnTheSheet)
{
    TempDir work("kit-grade-");
    fs::create_directories(work.path() / "submissions");
    Outcome o = run({term_file("kit-grade"), (work.path() / "submissions").string(), (work.path() / "grades").string()});
    ASSERT_EQ(o.status, 0) << o.err;
    std::string header = lines_of(read_file((work.path() / "grades" / "grades.csv").string())).at(0);
    std::vector<std::string> labels;
    std::regex label(R"(,([A-D]\d+)\.(\d+))");
    for (std::sregex_iterator it(header.begin(), header.end(), label), end; it != end; ++it)
        labels.push_back((*it)[1].str() + "." + (*it)[2].str());
    ASSERT_GE(labels.size(), 3u) << header;
    std::vector<std::string> sheet = lines_of(read_file(source("docs/student/answer-sheet.md")));
    std::string worksheet = read_file(source("docs/student/worksheet.md"));
    for (const std::string &l : labels) {
        EXPECT_EQ(std::count(sheet.begin(), sheet.end(), "   " + l + ":"), 1) << l << " has no empty labelled line";
        std::string exercise = l.substr(0, l.find('.')), item = l.substr(l.find('.') + 1);
        size_t at = worksheet.find("### " + exercise + ". ");
        ASSERT_NE(at, std::string::npos) << l << ": no exercise " << exercise << " in the worksheet";
        size_t next = worksheet.find("\n### ", at + 1);
        EXPECT_NE(worksheet.substr(at, next - at).find("\n" + item + ". "), std::string::npos)
            << l << ": exercise " << exercise << " asks no question " << item;
    }
}

// An archive that unpacks to more than a hand-in may hold is read no further than that, even
// where the bytes lie in a member that the grader does not want.
TEST(GradingTerm, AnArchiveIsReadNoFurtherThanTheCap)
{
    std::vector<KeyRow> key = key_rows();
    ASSERT_FALSE(key.empty());
    TempDir work("kit-grade-");
    fs::path subs = work.path() / "submissions", out = work.path() / "grades", folder = work.path() / key[0].id;
    fs::create_directories(subs);
    fs::create_directories(folder);
    write_file(folder / "answer-sheet.md", "C7.1: 1\n");
    write_file(folder / "zeros", "");
    fs::resize_file(folder / "zeros", (128ull << 20) + (1 << 20));
    std::string archive = (subs / (key[0].id + ".tar.gz")).string();
    ASSERT_EQ(run({"tar", "-czf", archive, "-C", work.str(), key[0].id}).status, 0);
    ASSERT_LT(fs::file_size(archive), 4u << 20) << "the archive should be small beside what it unpacks to";
    Outcome o = run({term_file("kit-grade"), subs.string(), out.string()});
    EXPECT_EQ(o.status, 0) << o.err;
    std::string report = read_file((out / (key[0].id + ".txt")).string());
    EXPECT_NE(report.find("unpacks to more than"), std::string::npos) << report;
}

// The grading term's kit-grade, and this tree's: where this tree has no roster, it says so; where it
// has one, what it says depends on whether its handouts are built yet, so only its usage is checked.
TEST(GradingTerm, FailsOnlyWhenItCannotRun)
{
    TempDir work("kit-grade-");
    fs::create_directories(work.path() / "subs");
    for (bool term : {true, false}) {
        bool roster = term;
        struct {
            std::vector<std::string> args;
            const char *message;
        } const runs[] = {
            {{}, "usage: kit-grade [--names FILE] [--server FILE]... SUBMISSIONS_DIR OUT_DIR"},
            {{(work.path() / "none").string(), (work.path() / "out").string()},
             roster ? "cannot open the submissions folder" : "this build has no roster"},
            {{(work.path() / "subs").string(), "/proc/self/no/such/out"},
             roster ? "cannot make the output folder" : "this build has no roster"},
            {{(work.path() / "subs").string(), (work.path() / "subs").string()},
             roster ? "the output folder is the submissions folder" : "this build has no roster"},
            {{"--server", (work.path() / "no-such.log").string(), (work.path() / "subs").string(), (work.path() / "out").string()},
             roster ? "server recordings: " : "this build has no roster"},
        };
        for (const auto &r : runs) {
            if (!term && KIT_ROSTER_SET && !r.args.empty())
                break;
            std::vector<std::string> argv = {term ? term_file("kit-grade") : built("kit-grade")};
            argv.insert(argv.end(), r.args.begin(), r.args.end());
            Outcome o = run(argv);
            EXPECT_EQ(o.status, 2) << argv[0] << ": " << r.message;
            EXPECT_NE(o.err.find(r.message), std::string::npos) << argv[0] << ": " << o.err;
            EXPECT_FALSE(fs::exists(work.path() / "out"));
        }
    }
}

// record in the handout: each session a new pair of files, marked with its date and kit, that
// scriptreplay plays back, with gdb's own log beside them.
TEST(Record, EachSessionIsANewMarkedReplayableRecording)
{
    TempDir dir("kit-record-");
    fs::path kit = unpack(dir.path(), KIT_HANDOUT_TOP ".tar.gz", KIT_HANDOUT_TOP, true);
    for (const char *program : {"lintaver", "zorvick2", "lintaver"})
        record(kit, program, [](Process &p) {
            type_line(p, "info line main");
            type_line(p, "quit", "");
        });
    std::vector<fs::path> logs = logs_in(kit / "recordings");
    ASSERT_EQ(logs.size(), 3u);
    std::regex mark("kit-record: started \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ, kit canonical, lintaver sha256 [0-9a-f]{64}, "
                    "session.gdb sha256 [0-9a-f]{64}, program (lintaver|zorvick2)\r\n");
    for (const fs::path &log : logs) {
        std::string text = read_file(log.string());
        EXPECT_TRUE(std::regex_search(text, mark)) << log << ":\n" << text.substr(0, 400);
        fs::path timing = fs::path(log).replace_extension(".timing");
        Outcome replay = run({"scriptreplay", "--log-timing", timing.string(), "--log-io", log.string(), "--maxdelay", "0.001"});
        EXPECT_EQ(replay.status, 0) << replay.err;
        EXPECT_NE(replay.out.find("(gdb) "), std::string::npos) << replay.out;
    }
    EXPECT_NE(read_file((kit / "gdb-session.txt").string()).find("info line main"), std::string::npos);
    EXPECT_EQ(fs::status(kit / "recordings").permissions() & fs::perms::all, fs::perms::owner_all);
    for (const fs::directory_entry &e : fs::directory_iterator(kit / "recordings"))
        EXPECT_EQ(e.status().permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write) << e.path();
}

// The processes whose working folder is `dir`: what a session left running there.
std::vector<std::string> running_in(const fs::path &dir)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (const fs::directory_entry &e : fs::directory_iterator("/proc", ec)) {
        std::string pid = e.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (fs::read_symlink(e.path() / "cwd", ec) == dir && !ec)
            found.push_back(pid + " " + read_file((e.path() / "comm").string()));
    }
    return found;
}

// A terminal closed under a session, as a closed window or a dropped ssh closes it: the work up to
// then is kept in complete files that the grader reads, and nothing of the session stays running.
// A child on a terminal of its own: however the test ends, its terminal is closed (a hang-up, which
// ends record, script and gdb), then the child is killed if still there, and reaped.
struct OnTerminal {
    int master = -1;
    pid_t pid = -1;
    OnTerminal() = default;
    OnTerminal(const OnTerminal &) = delete;
    OnTerminal &operator=(const OnTerminal &) = delete;
    ~OnTerminal()
    {
        if (master >= 0)
            close(master);
        if (pid <= 0)
            return;
        for (int waited = 0; waited < 100; ++waited) {
            pid_t done = waitpid(pid, nullptr, WNOHANG);
            if (done == pid || (done < 0 && errno != EINTR))
                return;
            usleep(50'000);
        }
        kill(pid, SIGKILL);  // pid is a child of this test, never 0 or -1
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
};

TEST(Record, AHangUpKeepsTheWorkAndLeavesNothingRunning)
{
    TempDir dir("kit-record-");
    fs::path kit = fs::canonical(unpack(dir.path(), KIT_HANDOUT_TOP ".tar.gz", KIT_HANDOUT_TOP, true));
    OnTerminal child;
    int &master = child.master;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0) << "forkpty: " << std::strerror(errno);
    child.pid = pid;
    if (pid == 0) {
        if (chdir(kit.c_str()) == 0)
            execlp("env", "env", "TERM=xterm", "./record", "./lintaver", static_cast<char *>(nullptr));
        _exit(127);
    }
    auto read_until = [&](const std::string &text) {
        std::string seen;
        for (int waited = 0; waited < 300 && seen.find(text) == std::string::npos; ++waited) {
            pollfd p{master, POLLIN, 0};
            int n = poll(&p, 1, 100);
            ASSERT_GE(n, 0) << "poll: " << std::strerror(errno);
            char buf[4096];
            ssize_t got = n > 0 ? read(master, buf, sizeof buf) : 0;
            if (got < 0)
                break;
            seen.append(buf, size_t(got));
        }
        EXPECT_NE(seen.find(text), std::string::npos) << seen;
    };
    read_until("(gdb) ");
    for (const char *command : {"break main\r", "info line main\r"}) {
        ASSERT_EQ(::write(master, command, std::strlen(command)), ssize_t(std::strlen(command)));
        read_until("(gdb) ");
    }
    int closing = master;
    master = -1;
    ASSERT_EQ(close(closing), 0);
    int status = 0;
    pid_t done = 0;
    for (int waited = 0; waited < 200 && done == 0; ++waited) {
        done = waitpid(pid, &status, WNOHANG);
        ASSERT_GE(done, 0) << "waitpid: " << std::strerror(errno);
        if (done == 0)
            usleep(50'000);
    }
    if (done == pid)
        child.pid = -1;  // reaped
    ASSERT_EQ(done, pid) << "record still ran 10 s after its terminal closed";
    std::vector<std::string> left;
    for (int waited = 0; waited < 50 && !(left = running_in(kit)).empty(); ++waited)
        usleep(100'000);
    EXPECT_TRUE(left.empty()) << "still running in the kit: " << left.at(0);
    std::vector<fs::path> logs = logs_in(kit / "recordings");
    ASSERT_EQ(logs.size(), 1u);
    std::string timing = read_file(fs::path(logs[0]).replace_extension(".timing").string());
    kg::Recording r = kg::read_recording("x.log", read_file(logs[0].string()), timing);
    ASSERT_GE(r.commands.size(), 2u) << read_file(logs[0].string());
    EXPECT_EQ(r.commands[1].text, "info line main");
    EXPECT_FALSE(r.commands[1].output.empty());
    EXPECT_EQ(r.marks.size(), 1u);
}

// With --gdb-log, gdb's own log of the session lies beside its recording, private as it is.
TEST(Record, KeepsGdbsOwnLogOfASessionWhenAsked)
{
    TempDir dir("kit-record-");
    fs::path kit = unpack(dir.path(), KIT_HANDOUT_TOP ".tar.gz", KIT_HANDOUT_TOP, true);
    Launch how;
    how.terminal = true;
    how.cwd = kit.string();
    Process p({"sh", "-c", "umask 022 && exec env TERM=xterm ./record --gdb-log ./lintaver"}, how);
    ASSERT_NE(p.read_until("(gdb) ").find("(gdb) "), std::string::npos);
    type_line(p, "info line main");
    type_line(p, "quit", "");
    EXPECT_EQ(p.finish().status, 0);
    std::vector<fs::path> logs = logs_in(kit / "recordings");
    ASSERT_EQ(logs.size(), 1u);
    fs::path own = fs::path(logs[0]).replace_extension(".gdb.txt");
    EXPECT_NE(read_file(own.string()).find("Line "), std::string::npos) << own;
    EXPECT_EQ(fs::status(own).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // Both logs: session.gdb's gdb-session.txt as well, and gdb never told of a log already running.
    EXPECT_NE(read_file((kit / "gdb-session.txt").string()).find("info line main"), std::string::npos);
    std::string log = read_file(logs[0].string());
    for (const char *warning : {"Currently logging", "Already logging"})
        EXPECT_EQ(log.find(warning), std::string::npos) << log;
}

// Started from another folder, record runs gdb in the kit's: session.gdb finds the target
// description there, and gdb-session.txt and each session's own log hold that session only.
TEST(Record, RunsGdbInTheKitsFolderFromAnywhere)
{
    TempDir dir("kit-record-");
    fs::path kit = unpack(dir.path(), KIT_HANDOUT_TOP ".tar.gz", KIT_HANDOUT_TOP, true);
    fs::create_directories(dir.path() / "elsewhere");
    for (const char *command : {"info line main", "print sizeof(int)"}) {
        Launch how;
        how.terminal = true;
        how.cwd = (dir.path() / "elsewhere").string();
        Process p({"env", "TERM=xterm", "KIT_TDESC_FORCE=1", "../" KIT_HANDOUT_TOP "/record", "--gdb-log", "../" KIT_HANDOUT_TOP "/zorvick1"},
                  how);
        std::string shown = p.read_until("(gdb) ");
        EXPECT_NE(shown.find("applied the kit's target description"), std::string::npos) << shown;
        type_line(p, command);
        type_line(p, "quit", "");
        EXPECT_EQ(p.finish().status, 0);
    }
    EXPECT_TRUE(fs::is_empty(dir.path() / "elsewhere"));
    std::string shared = read_file((kit / "gdb-session.txt").string());
    EXPECT_NE(shared.find("info line main"), std::string::npos) << shared;
    EXPECT_NE(shared.find("print sizeof(int)"), std::string::npos) << shared;
    std::vector<fs::path> logs = logs_in(kit / "recordings");
    ASSERT_EQ(logs.size(), 2u);
    std::multiset<std::string> held;  // which command each session's own log holds (names sort by time, not always in order)
    for (const fs::path &log : logs) {
        std::string own = read_file(fs::path(log).replace_extension(".gdb.txt").string());
        for (const char *command : {"info line main", "print sizeof(int)"})
            if (own.find(command) != std::string::npos)
                held.insert(command);
    }
    EXPECT_EQ(held, (std::multiset<std::string>{"info line main", "print sizeof(int)"}));
}

TEST(Record, RefusesWhatIsNoProgramOfTheKit)
{
    TempDir dir("kit-record-");
    fs::path kit = unpack(dir.path(), KIT_HANDOUT_TOP ".tar.gz", KIT_HANDOUT_TOP, true);
    // Another kit's quiz, run in this kit's folder, would carry this kit's mark.
    fs::path other = dir.path() / "another kit";
    fs::create_directories(other);
    fs::copy_file(kit / "lintaver", other / "lintaver");
    const std::vector<std::string> refused[] = {{}, {"/bin/sh"}, {"./lintobel"}, {"./lintaver", "extra"}, {"./missing/lintaver"},
                                                {(other / "lintaver").string()}};
    for (const auto &args : refused) {
        std::vector<std::string> argv = {"./record"};
        argv.insert(argv.end(), args.begin(), args.end());
        Launch how;
        how.cwd = kit.string();
        Outcome o = run(argv, how);
        EXPECT_EQ(o.status, 2) << (args.empty() ? "" : args[0]);
        EXPECT_NE(o.err.find("record"), std::string::npos) << o.err;
    }
    EXPECT_FALSE(fs::exists(kit / "recordings"));
}

}  // namespace
