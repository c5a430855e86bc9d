// The course server, logged in to for real: run by tests/server.sh inside its namespaces, after
// server/setup, with sshd on 127.0.0.1. A student logs in with a key over ssh -tt on a terminal,
// works a short gdb session through kit-record, and the recording is graded as made on the server;
// the student's account can neither change nor remove it, and a recording that account writes
// itself is not taken as the server's.
#include "support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

namespace {

std::string env(const char *name)
{
    const char *v = std::getenv(name);
    return v ? v : "";
}

const std::string recordings = "/var/log/kit-tlog/sessions.log";

// A command run as the student's account, as it would run in their shell.
Outcome as_student(const std::string &id, const std::string &command)
{
    return run({"setpriv", "--reuid=" + id, "--regid=" + id, "--init-groups", "--reset-env", "--", "/bin/sh", "-c", command});
}

// ada's login: kit-record on her quiz, a look at the list's head, and out.
void ada_session()
{
    Launch how;
    how.terminal = true;
    Process p({"sh", "-c",
               "stty rows 24 cols 80 && exec ssh -tt -q -i \"$1\" -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null "
               "-o BatchMode=yes -p \"$2\" ada@127.0.0.1",
               "sh", env("KIT_SERVER_KEYS") + "/ada", env("KIT_SERVER_PORT")},
              how);
    ASSERT_NE(read_up_to(p, "$ ", 30'000).find("This session is recorded for the course"), std::string::npos);
    type_line(p, "cd lintaver-kit-student-1.0.0-ada", "$ ");
    // A PATH of the student's own and a gdb on it: kit-record starts the system's gdb all the same.
    type_line(p, "mkdir -p ~/bin && printf '#!/bin/sh\\necho fake gdb\\n' >~/bin/gdb && chmod +x ~/bin/gdb && PATH=~/bin:$PATH", "$ ");
    type_line(p, "./record ./lintaver", "(gdb) ");  // the handout's own, which hands over to kit-record here
    type_line(p, "break get_it", "(gdb) ");
    type_line(p, "run", "enter a number");
    type_line(p, "3", "(gdb) ");
    type_line(p, "x/2a &nodes", "(gdb) ");
    type_line(p, "kill", "(y or n)");
    type_line(p, "y", "(gdb) ");
    type_line(p, "quit", "$ ");
    p.write("exit\r");
    Outcome o = p.finish(30'000);
    EXPECT_EQ(o.out.find("\nfake gdb"), std::string::npos) << o.out;  // printed, not typed
    EXPECT_NE(o.out.find(", on the course server "), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("\nkit-record: ended "), std::string::npos) << o.out;  // after gdb's quit, before the shell's prompt
}

enum class Handed { sheet, empty_folder, nothing };

std::string grade(const std::string &server_file, const std::string &name, Handed handed = Handed::sheet)
{
    fs::path work = env("KIT_SERVER_WORK");
    fs::path subs = work / ("subs-" + name), out = work / ("grades-" + name);
    fs::create_directories(handed == Handed::nothing ? subs : subs / "ada");
    if (handed == Handed::sheet)
        std::ofstream(subs / "ada" / "answer-sheet.md") << "C7.1: 0\n";
    Outcome o = run({env("KIT_SERVER_TERM") + "/kit-grade", "--server", server_file, subs.string(), out.string()});
    EXPECT_EQ(o.status, 0) << o.err;
    return read_file((out / "grades.csv").string()) + read_file((out / "ada.txt").string());
}

}  // namespace

// A command given to ssh would run outside the recorded terminal: refused. Copying files still works.
TEST(CourseServer, ACommandOnTheSshLineIsRefusedAndFilesStillCopy)
{
    ASSERT_FALSE(env("KIT_SERVER_PORT").empty()) << "run by tests/server.sh, inside its namespaces";
    std::vector<std::string> ssh = {"ssh", "-i", env("KIT_SERVER_KEYS") + "/bob.smith", "-o", "StrictHostKeyChecking=no", "-o",
                                    "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes", "-o", "LogLevel=ERROR", "-p",
                                    env("KIT_SERVER_PORT"), "bob.smith@127.0.0.1", "echo", "ran outside"};
    Outcome o = run(ssh);
    EXPECT_NE(o.status, 0);
    EXPECT_EQ(o.out.find("ran outside"), std::string::npos) << o.out;  // the command itself never ran
    fs::path copy = fs::path(env("KIT_SERVER_WORK")) / "copied-sheet.md";
    Outcome s = run({"sftp", "-b", "-", "-i", env("KIT_SERVER_KEYS") + "/bob.smith", "-o", "StrictHostKeyChecking=no", "-o",
                     "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes", "-o", "LogLevel=ERROR", "-P", env("KIT_SERVER_PORT"),
                     "bob.smith@127.0.0.1"},
                    Launch{"get lintaver-kit-student-1.0.0-bob.smith/answer-sheet.md \"" + copy.string() + "\"\n"});  // a path with a blank
    EXPECT_EQ(s.status, 0) << s.out << s.err;
    EXPECT_EQ(read_file(copy.string()), read_file("/home/bob.smith/lintaver-kit-student-1.0.0-bob.smith/answer-sheet.md"));
}

TEST(CourseServer, ALoginsGdbSessionIsRecordedOutOfTheStudentsReachAndGradedAsTheServers)
{
    ASSERT_FALSE(env("KIT_SERVER_PORT").empty()) << "run by tests/server.sh, inside its namespaces";
    ada_session();
    std::string csv = grade(recordings, "server");
    EXPECT_NE(csv.find("\nada,"), std::string::npos) << csv;
    std::string row = csv.substr(csv.find("\nada,") + 1);
    row = row.substr(0, row.find('\n'));
    EXPECT_TRUE(row.ends_with(",server")) << csv;
    EXPECT_NE(csv.find("made on: server"), std::string::npos) << csv;
    EXPECT_EQ(csv.find("not-recorded"), std::string::npos) << csv;
    EXPECT_EQ(csv.find("no closing line of kit-record"), std::string::npos) << csv;
    std::printf("graded from the server's file: %s\n", row.c_str());

    // No hand-in at all, or an empty folder: the values are missing, but the server's recordings are still read.
    for (Handed h : {Handed::nothing, Handed::empty_folder}) {
        std::string got = grade(recordings, h == Handed::nothing ? "nothing" : "empty", h);
        std::string line = got.substr(got.find("\nada,") + 1);
        line = line.substr(0, line.find('\n'));
        EXPECT_TRUE(line.ends_with(",server")) << got;
        auto column = [](const std::string &csv_row, size_t n) {  // student,score,max,flags,chain_seen,correct_seen,recordings
            size_t at = 0;
            for (size_t i = 0; i < n; ++i)
                at = csv_row.find(',', at) + 1;
            return csv_row.substr(at, csv_row.find(',', at) - at);
        };
        EXPECT_EQ(column(line, 4), column(row, 4)) << line;  // the chain read in gdb, as with the sheet
        EXPECT_EQ(column(line, 6), "1") << line;
        EXPECT_NE(got.find("hand-in: none"), std::string::npos) << got;
        EXPECT_NE(got.find("  recordings: 1\n"), std::string::npos) << got;
        EXPECT_NE(got.find("no sheet was handed in, so every value is missing; the evidence is the course server's recordings"),
                  std::string::npos) << got;
        EXPECT_EQ(got.find(" right: "), std::string::npos) << got;
        std::printf("graded with %s handed in: %s\n", h == Handed::nothing ? "nothing" : "an empty folder", line.c_str());
    }

    // ada's account cannot change, empty, replace or remove what was recorded.
    std::string before = read_file(recordings);
    for (const char *attack : {"echo forged >>/var/log/kit-tlog/sessions.log", ": >/var/log/kit-tlog/sessions.log",
                               "rm -f /var/log/kit-tlog/sessions.log", "mv /var/log/kit-tlog/sessions.log /tmp/x",
                               "cat /var/log/kit-tlog/sessions.log", "chmod 666 /var/log/kit-tlog/sessions.log"}) {
        Outcome o = as_student("ada", attack);
        EXPECT_NE(o.status, 0) << attack << " worked for ada";
    }
    EXPECT_EQ(read_file(recordings), before);

    // The same messages, written by ada's account into a file of hers, are no server recording.
    Outcome w = run({"setpriv", "--reuid=ada", "--regid=ada", "--init-groups", "--", "/bin/sh", "-c", "umask 077 && cat >/home/ada/sessions.log"},
                    Launch{before});
    ASSERT_EQ(w.status, 0) << w.err;
    std::string graded = grade("/home/ada/sessions.log", "forged");
    row = graded.substr(graded.find("\nada,") + 1);
    row = row.substr(0, row.find('\n'));
    EXPECT_TRUE(row.ends_with(",none")) << graded;
    EXPECT_NE(graded.find("is not taken as made on the server: the file belongs to uid"), std::string::npos) << graded;

    // Nor is a journal export that ada's account wrote, entries, _EXE, login uid and all.
    Outcome j = run({"setpriv", "--reuid=ada", "--regid=ada", "--init-groups", "--", "/bin/sh", "-c", "umask 077 && cat >/home/ada/export.json"},
                    Launch{read_file(source("tests/server/journal-export.json"))});
    ASSERT_EQ(j.status, 0) << j.err;
    graded = grade("/home/ada/export.json", "forged-export");
    row = graded.substr(graded.find("\nada,") + 1);
    row = row.substr(0, row.find('\n'));
    EXPECT_TRUE(row.ends_with(",none")) << graded;
    EXPECT_NE(graded.find("is not taken as made on the server: the file is a journal export that belongs to uid"), std::string::npos) << graded;
}

// Where journald can be started in the namespace (tests/server.sh does, after setting the server up
// again with --writer journal), the journal route live: a login, its export, graded as the server's.
TEST(CourseServer, AJournalLoginIsGradedAsTheServers)
{
    if (env("KIT_SERVER_JOURNAL").empty())
        GTEST_SKIP() << "the journal route runs only where tests/server.sh started journald";
    ada_session();
    fs::path exported = fs::path(env("KIT_SERVER_WORK")) / "export.json";
    Outcome o = run({"journalctl", "-o", "json", "--no-pager", "_EXE=/usr/bin/tlog-rec-session"});
    ASSERT_EQ(o.status, 0) << o.err;
    std::ofstream(exported) << o.out;
    fs::permissions(exported, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_NE(read_file(exported.string()).find("\"_AUDIT_LOGINUID\""), std::string::npos) << "the journal stamped no login uid";
    std::string csv = grade(exported.string(), "journal");
    std::string row = csv.substr(csv.find("\nada,") + 1);
    row = row.substr(0, row.find('\n'));
    // Without systemd no logind scope holds the login, so the journal cannot tie an entry to it;
    // everything else it stamped passed (the scope is checked last).
    if (read_file(exported.string()).find("\"_SYSTEMD_UNIT\"") != std::string::npos)
        EXPECT_TRUE(row.ends_with(",server")) << csv;
    else {
        EXPECT_TRUE(row.ends_with(",none")) << csv;
        EXPECT_NE(csv.find("was not logged in the login's own session (its unit is not named"), std::string::npos) << csv;
    }
    std::printf("graded from the journal's export: %s\n", row.c_str());
}
