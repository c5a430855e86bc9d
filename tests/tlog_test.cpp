// The server recordings' stage on its own: tlog's messages read from a journal export recorded on
// a course server set up by server/setup (tests/server/journal-export.json: a login of ada's running
// kit-record ./zorvick1, exported with journalctl -o json _EXE=/usr/bin/tlog-rec-session) and from
// file writer lines; what proves the recorder wrote them; and the cut into ./record's form.
#include "support.hpp"
#include "tlog.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>

namespace fs = std::filesystem;
using namespace kg;

namespace {

// The recorded export comes from journald started without systemd as PID 1, so it lacks the fields
// journald takes from a logind session's cgroup; they are added here in the shape a server running
// systemd gives every process of ssh login 2 of uid 1001 (_SYSTEMD_UNIT=session-2.scope and the rest).
std::vector<std::string> export_lines()
{
    std::vector<std::string> lines = lines_of(read_file(source("tests/server/journal-export.json")));
    for (std::string &l : lines) {
        nlohmann::json j = nlohmann::json::parse(l);
        j["_SYSTEMD_CGROUP"] = "/user.slice/user-1001.slice/session-2.scope";
        j["_SYSTEMD_UNIT"] = "session-2.scope";
        j["_SYSTEMD_SLICE"] = "user-1001.slice";
        j["_SYSTEMD_SESSION"] = "2";
        j["_SYSTEMD_OWNER_UID"] = "1001";
        j["_SYSTEMD_INVOCATION_ID"] = "5b0e8b7a9c2f4d51a1e3c6f0d2b4a897";
        l = j.dump();
    }
    return lines;
}

uid_t ada_is_1001(const std::string &user) { return user == "ada" ? 1001 : uid_t(-1); }

std::vector<TlogMessage> parsed(const std::vector<std::string> &lines)
{
    std::vector<TlogMessage> out;
    for (const std::string &l : lines) {
        std::string error;
        auto m = parse_tlog_line(l, error);
        EXPECT_TRUE(m) << error << ": " << l.substr(0, 200);
        if (m)
            out.push_back(*m);
    }
    return out;
}

// The export with one field of one entry changed (or removed, for a null).
std::vector<std::string> edited(size_t entry, const std::string &field, const nlohmann::json &value)
{
    std::vector<std::string> lines = export_lines();
    nlohmann::json j = nlohmann::json::parse(lines.at(entry));
    if (value.is_null())
        j.erase(field);
    else
        j[field] = value;
    lines[entry] = j.dump();
    return lines;
}

}  // namespace

TEST(ServerRecordings, AJournalExportOfALoginIsOneRecordingFromItsMark)
{
    std::vector<TlogMessage> m = parsed(export_lines());
    ASSERT_EQ(m.size(), 2u);
    EXPECT_TRUE(m[0].journal);
    EXPECT_EQ(m[0].exe, "/usr/bin/tlog-rec-session");
    std::vector<ServerSession> s = sessions_of(m, Proof{0}, ada_is_1001, "");
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].refused, "");
    EXPECT_EQ(s[0].user, "ada");
    std::vector<Piece> pieces = pieces_of(s[0]);
    ASSERT_EQ(pieces.size(), 1u);
    const Piece &p = pieces[0];
    // The shell before the mark is left out; the piece starts with the header and the mark.
    std::string body = p.log.substr(p.log.find('\n') + 1);
    EXPECT_EQ(body.rfind("kit-record: started ", 0), 0u) << body.substr(0, 200);
    EXPECT_EQ(p.log.find("lintaver-kit-student-1.0.0-ada$ kit-record"), std::string::npos);
    // The timing file covers the log's bytes exactly, typed and shown; the bytes that were no text are there.
    size_t sum = 0;
    for (const std::string &l : lines_of(p.timing))
        if (l[0] == 'I' || l[0] == 'O')
            sum += std::stoul(l.substr(l.rfind(' ') + 1));
    EXPECT_EQ(sum, body.size());
    EXPECT_NE(p.log.find("\xff\xfe"), std::string::npos);
    Recording r = read_recording(p.name, p.log, p.timing);
    EXPECT_TRUE(r.header && r.timed && r.prompted);
    ASSERT_EQ(r.marks.size(), 1u);
    std::vector<std::string> typed;
    for (const Command &c : r.commands)
        typed.push_back(c.text);
    EXPECT_EQ(typed, (std::vector<std::string>{"break fill_seq", "run", "bt", "kill", "quit"}));
    auto mark = parse_mark(r.lines[r.marks[0]]);
    ASSERT_TRUE(mark);
    EXPECT_EQ(mark->kit, "ada");
    EXPECT_EQ(mark->program, "zorvick1");
}

// The journal's own fields prove who wrote an entry; a recording missing any of them is not the server's.
TEST(ServerRecordings, AJournalEntryNotLoggedByTheRecorderInTheStudentsLoginIsRefused)
{
    std::vector<std::string> other_session = export_lines();
    for (std::string &l : other_session) {
        nlohmann::json j = nlohmann::json::parse(l);
        j["_SYSTEMD_UNIT"] = "session-3.scope", j["_AUDIT_SESSION"] = "3";
        l = j.dump();
    }
    struct Case {
        const char *what;
        std::vector<std::string> lines;
        const char *refusal;
    } cases[] = {
        {"the plain tlog-rec, which anyone runs", edited(1, "_EXE", "/usr/bin/tlog-rec"), "logged by /usr/bin/tlog-rec, not by the recorder"},
        {"no login uid (no PAM loginuid)", edited(0, "_AUDIT_LOGINUID", nullptr), "not logged from a login of the account ada"},
        {"another account's login", edited(0, "_AUDIT_LOGINUID", "1002"), "not logged from a login of the account ada"},
        {"another account's process", edited(1, "_UID", "0"), "not logged from a login of the account ada"},
        {"no session scope (no logind)", edited(0, "_SYSTEMD_UNIT", nullptr), "not logged in the login's own session (its unit is not named"},
        {"another login's scope", edited(1, "_SYSTEMD_UNIT", "session-3.scope"), "not logged in the login's own session (its unit is session-3.scope"},
        {"a service, not a login", edited(0, "_SYSTEMD_UNIT", "user@1001.service"), "not logged in the login's own session"},
        {"a second audit session", edited(1, "_AUDIT_SESSION", "7"), "its audit session 7, tlog's session 2"},
        {"no audit session", edited(0, "_AUDIT_SESSION", nullptr), "its audit session is not named"},
        {"a scope and audit session that tlog's session is not", other_session, "its unit is session-3.scope, its audit session 3, tlog's session 2"},
        {"a message left out", {export_lines().at(1)}, "not numbered 1, 2, 3"},
        {"a message twice", {export_lines().at(0), export_lines().at(0), export_lines().at(1)}, "not numbered 1, 2, 3"},
    };
    for (const Case &c : cases) {
        std::vector<ServerSession> s = sessions_of(parsed(c.lines), Proof{0}, ada_is_1001, "");
        ASSERT_EQ(s.size(), 1u) << c.what;
        EXPECT_NE(s[0].refused.find(c.refusal), std::string::npos) << c.what << ": " << s[0].refused;
    }
    // An account this machine does not know proves nothing either.
    std::vector<ServerSession> s = sessions_of(parsed(export_lines()), Proof{0}, [](const std::string &) { return uid_t(-1); }, "");
    EXPECT_NE(s.at(0).refused.find("not logged from a login"), std::string::npos);
}

// The file writer's lines are the same messages, proven by the file: the recorder's, writable by it alone.
TEST(ServerRecordings, AFileIsTheRecordersOnlyWhenNoOtherAccountCanWriteIt)
{
    TempDir d("kit-tlog-");
    fs::path dir = d.path() / "recordings", file = dir / "sessions.log";
    fs::create_directory(dir);
    {
        std::ofstream out(file);
        for (const std::string &l : export_lines())
            out << nlohmann::json::parse(l)["MESSAGE"].get<std::string>() << "\n";
    }
    struct Case {
        mode_t file_mode, dir_mode;
        uid_t recorder;
        const char *refusal;  // empty: accepted
    } cases[] = {
        {0600, 0700, getuid(), ""},
        {0640, 0750, getuid(), ""},
        {0620, 0700, getuid(), "can be written by others than the recorder (mode 620)"},
        {0602, 0700, getuid(), "can be written by others"},
        {0600, 0770, getuid(), "lies in a folder that others than the recorder and root can change"},
        {0600, 0700, getuid() + 1, "belongs to uid"},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(chmod(file.c_str(), c.file_mode), 0);
        ASSERT_EQ(chmod(dir.c_str(), c.dir_mode), 0);
        Fd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC)), folder(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_GE(fd.get(), 0);
        ASSERT_GE(folder.get(), 0);
        std::string why = file_refusal(fd.get(), folder.get(), Proof{c.recorder});
        if (*c.refusal == 0)
            EXPECT_EQ(why, "") << std::oct << c.file_mode;
        else
            EXPECT_NE(why.find(c.refusal), std::string::npos) << std::oct << c.file_mode << ": " << why;
        Proof proof{c.recorder};
        ServerRecordings got = read_server_sources({file.string()}, proof);
        EXPECT_TRUE(got.problems.empty()) << got.problems.at(0);
        EXPECT_EQ(got.by_user["ada"].size(), *c.refusal ? 0u : 1u) << std::oct << c.file_mode;
        // The recorded login's kit-record printed no closing line yet, so an accepted piece is noted for it.
        ASSERT_EQ(got.notes["ada"].size(), 1u);
        EXPECT_NE(got.notes["ada"][0].find(*c.refusal ? "is not taken as made on the server" : "no closing line of kit-record follows its mark"),
                  std::string::npos) << got.notes["ada"][0];
    }
    ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
}

// A source's path stands in its problem as given: kit-grade escapes each message once, as it writes it.
TEST(ServerRecordings, ASourcesPathIsQuotedAsItIsForOneEscapeOnOutput)
{
    TempDir d("kit-tlog-");
    std::string path = (d.path() / "odd\\name.log").string();
    ServerRecordings got = read_server_sources({path}, Proof{});
    ASSERT_EQ(got.problems.size(), 1u);
    EXPECT_EQ(got.problems[0].rfind(path + ": cannot be opened: ", 0), 0u) << got.problems[0];
    EXPECT_EQ(escaped(got.problems[0]).find("odd\\\\\\\\name"), std::string::npos) << escaped(got.problems[0]);
}

// A journal export's entries carry the journal's own fields, but the file holding them is only as
// good as its writer: the grader's or root's, writable by no one else.
TEST(ServerRecordings, AJournalExportCountsOnlyAsTheGradersOrRoots)
{
    TempDir d("kit-tlog-");
    fs::path file = d.path() / "export.json";
    std::ofstream(file) << read_file(source("tests/server/journal-export.json"));
    struct Case {
        mode_t mode;
        bool root_only;  // the case changes the file's owner, which only root can
        uid_t owner;
        const char *refusal;
    } cases[] = {
        {0600, false, getuid(), ""},
        {0644, false, getuid(), ""},
        {0666, false, getuid(), "is a journal export that others than its owner can write"},
        {0620, false, getuid(), "is a journal export that others than its owner can write"},
        {0600, true, 65534, "is a journal export that belongs to uid 65534, neither root nor the grader"},
    };
    for (const Case &c : cases) {
        if (c.root_only && getuid() != 0)
            continue;
        ASSERT_EQ(chown(file.c_str(), c.owner, uid_t(-1)), 0);
        ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
        Fd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_GE(fd.get(), 0);
        std::string why = export_refusal(fd.get(), getuid());
        if (*c.refusal == 0)
            EXPECT_EQ(why, "") << std::oct << c.mode;
        else
            EXPECT_EQ(why, c.refusal) << std::oct << c.mode;
        std::vector<ServerSession> s = sessions_of(parsed(export_lines()), Proof{0}, ada_is_1001, "", why);
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0].refused, why);
    }
}

// Lines that are no tlog message are named and skipped; the rest still count.
TEST(ServerRecordings, LinesThatAreNoTlogMessageAreRefusedWithTheirReason)
{
    struct Case {
        std::string line;
        const char *error;
    } cases[] = {
        {"", "is no JSON object"},
        {"[1, 2]", "is no JSON object"},
        {"{\"rec\": \"x\"", "is no JSON object"},
        {"{}", "is no tlog message"},
        {R"({"rec":"r","user":"u","session":1,"id":1,"pos":0,"timing":"","in_bin":[],"out_bin":[300]})", "is no tlog message"},
        {R"({"rec":"r","user":"u","session":1,"id":1,"pos":0,"timing":"","in_bin":[]})", "is no tlog message"},
        {R"({"MESSAGE": 5, "_EXE": "/usr/bin/tlog-rec-session"})", "neither text nor bytes"},
        {R"({"MESSAGE": "plain text", "_EXE": "/usr/bin/tlog-rec-session"})", "no tlog message"},
    };
    for (const Case &c : cases) {
        std::string error;
        EXPECT_FALSE(parse_tlog_line(c.line, error)) << c.line;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.line << ": " << error;
    }
}

// Two kit-record runs in one login are two recordings, each from its mark, even when a mark is split
// between messages; a login that never ran kit-record yields none.
TEST(ServerRecordings, EachKitRecordRunOfALoginIsARecordingOfItsOwn)
{
    auto message = [](unsigned long long id, const std::string &timing, const std::string &in, const std::string &out) {
        TlogMessage m;
        m.host = "h", m.rec = "r", m.user = "ada", m.id = id, m.timing = timing, m.in_txt = in, m.out_txt = out;
        return m;
    };
    std::string first = "$ kit-record ./lintaver\r\nkit-record: started A\r\n(gdb) ";
    std::string second = "quit\r\n$ kit-rec", third = "ord: started B\r\n(gdb) ";
    ServerSession s{"h", "r", "ada",
                    {message(1, "=100x30>" + std::to_string(first.size()) + "+500<5", "quit\r", first),
                     message(2, ">" + std::to_string(second.size()), "", second), message(3, "+20>" + std::to_string(third.size()), "", third)},
                    ""};
    std::vector<Piece> p = pieces_of(s);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].log.substr(p[0].log.find('\n') + 1), "kit-record: started A\r\n(gdb) quit\rquit\r\n$ ");
    EXPECT_EQ(p[1].log.substr(p[1].log.find('\n') + 1), "kit-record: started B\r\n(gdb) ");
    EXPECT_EQ(p[0].timing, "H 0.000000 COLUMNS 100\nH 0.000000 LINES 30\nO 0.000000 29\nI 0.500000 5\nO 0.000000 8\n");
    EXPECT_NE(p[0].name, p[1].name);
    s.messages = {message(1, ">6", "", "$ ls\r\n")};
    EXPECT_TRUE(pieces_of(s).empty());
}

// A piece ends with kit-record's closing line, printed after gdb exits: what the shell shows or is
// typed after it is no part of gdb's session. A closing line that does not start a line (typed at
// gdb's prompt, echoed) closes nothing; one printed earlier can only shorten the piece. A piece
// never closed (a killed login) runs on to the next mark or the login's end.
TEST(ServerRecordings, APieceEndsAtKitRecordsClosingLine)
{
    struct Chunk {
        bool in;
        std::string bytes;
    };
    struct Case {
        const char *what;
        std::vector<Chunk> chunks;
        std::vector<std::string> bodies;  // each piece's log after the header
        std::vector<bool> ended;
    } cases[] = {
        {"the shell after quit left out",
         {{false, "$ kit-record ./lintaver\r\nkit-record: started A\r\n(gdb) "}, {true, "quit\r"},
          {false, "quit\r\nkit-record: ended T, gdb's status 0\r\n"}, {true, "printf '(gdb) print fake\\n'\r"}, {false, "$ (gdb) print fake\r\n$ "}},
         {"kit-record: started A\r\n(gdb) quit\rquit\r\nkit-record: ended T, gdb's status 0\r\n"}, {true}},
        {"a closing line typed at the prompt closes nothing",
         {{false, "kit-record: started A\r\n(gdb) "}, {true, "kit-record: ended X\r"},
          {false, "kit-record: ended X\r\nUndefined command\r\n(gdb) quit\r\nkit-record: ended T\r\n$ fake\r\n"}},
         {"kit-record: started A\r\n(gdb) kit-record: ended X\rkit-record: ended X\r\nUndefined command\r\n(gdb) quit\r\nkit-record: ended T\r\n"}, {true}},
        {"a closing line split between messages, and a piece never closed",
         {{false, "kit-record: started A\r\n(gdb) quit\r\nkit-record: en"}, {false, "ded T\r\n$ kit-record ./zorvick1\r\n"},
          {false, "kit-record: started B\r\n(gdb) quit\r\n$ fake\r\n"}},
         {"kit-record: started A\r\n(gdb) quit\r\nkit-record: ended T\r\n", "kit-record: started B\r\n(gdb) quit\r\n$ fake\r\n"}, {true, false}},
        {"a closing line before the first mark is none",
         {{false, "kit-record: ended T\r\nkit-record: started A\r\n(gdb) "}}, {"kit-record: started A\r\n(gdb) "}, {false}},
    };
    for (const Case &c : cases) {
        ServerSession s{"h", "r", "ada", {}, ""};
        for (const Chunk &k : c.chunks) {
            TlogMessage m;
            m.host = "h", m.rec = "r", m.user = "ada", m.id = s.messages.size() + 1;
            m.timing = (k.in ? "<" : ">") + std::to_string(k.bytes.size());
            (k.in ? m.in_txt : m.out_txt) = k.bytes;
            s.messages.push_back(m);
        }
        std::vector<Piece> p = pieces_of(s);
        ASSERT_EQ(p.size(), c.bodies.size()) << c.what;
        for (size_t i = 0; i < p.size(); ++i) {
            EXPECT_EQ(p[i].log.substr(p[i].log.find('\n') + 1), c.bodies[i]) << c.what;
            EXPECT_EQ(p[i].ended, c.ended[i]) << c.what;
        }
    }
}
