// Server recordings: tlog's JSON messages, from its file writer or a `journalctl -o json` export,
// turned into the log and timing files that ./record writes, so that the same stages read them;
// each accepted as made on the server only where its source proves it.
#pragma once

#include "grade.hpp"

#include <sys/types.h>

namespace kg {

// One tlog message, with what the journal stamped on it (empty where it came from a file).
struct TlogMessage {
    std::string host, rec, user, timing, in_txt, out_txt;
    std::vector<unsigned char> in_bin, out_bin;
    unsigned long long session = 0, id = 0, pos = 0;
    double time = 0;
    bool journal = false;
    std::string exe;                          // _EXE
    std::optional<long long> uid, login_uid;  // _UID, _AUDIT_LOGINUID
    std::string unit;                         // _SYSTEMD_UNIT: logind's session-N.scope of the login
    std::optional<unsigned long long> audit_session;  // _AUDIT_SESSION
};
// A line of the file writer, or of a journal export (where MESSAGE holds the tlog JSON).
std::optional<TlogMessage> parse_tlog_line(std::string_view line, std::string &error);

// Who may have written a source: the recorder's account and executable, and the student's uid.
struct Proof {
    uid_t recorder = 0;
    std::string recorder_exe = "/usr/bin/tlog-rec-session";
};
// This machine's: the recorder is Debian's tlog account, _tlog (no file is its own where there is none).
Proof server_proof();

// One recorded login: its messages in order, or why they do not make one recording.
struct ServerSession {
    std::string host, rec, user;
    std::vector<TlogMessage> messages;
    std::string refused;  // why it is not accepted as made on the server, if so
};
// Groups messages by recording, in id order; a gap, a repeat, or a second user refuses a session.
// `file_refusal` (why the file could have been written by another than the recorder) refuses its
// plain tlog lines, `export_refusal` (why a journal export could be another's than the grader's)
// its journal entries.
std::vector<ServerSession> sessions_of(std::vector<TlogMessage> messages, const Proof &proof,
                                       uid_t (*uid_of)(const std::string &user), const std::string &file_refusal,
                                       const std::string &export_refusal = {});

// Why a file of the file writer is not the recorder's alone (empty if it is): its owner, its mode
// and its folder's, from the open descriptor.
std::string file_refusal(int fd, int dir, const Proof &proof);
// Why a journal export is not the word of root or of the grader running kit-grade (empty if it is).
std::string export_refusal(int fd, uid_t grader);

// A session as ./record's pair of files: a script header, the terminal's bytes, an advanced timing
// file; each from a kit mark to kit-record's closing line ("kit-record: ended ...", at a line's
// start), so that each gdb run is one recording and the shell around them is left out. A piece
// whose closing line never came (a killed login) runs to the next mark or the login's end.
struct Piece {
    std::string name, log, timing;
    bool ended = false;  // closed by kit-record's own line
};
std::vector<Piece> pieces_of(const ServerSession &s);

// Everything read from the --server sources, by student account.
struct ServerRecordings {
    std::map<std::string, std::vector<Piece>> by_user;
    std::map<std::string, std::vector<std::string>> notes;  // per user: what was not accepted, and why
    std::vector<std::string> problems;                     // sources that could not be read at all
    std::vector<std::string> warnings;                     // lines of a source that are no tlog message
};
ServerRecordings read_server_sources(const std::vector<std::string> &paths, const Proof &proof);

// The hook into a student's grading: their server pieces join the hand-in's files; then the
// evidence column says where the recordings came from.
size_t add_server_files(const ServerRecordings &server, const std::string &id, HandIn &h);
std::string evidence_of(const HandIn &h, size_t server_files);

}  // namespace kg
