// Read server recordings: tlog's JSON messages (nlohmann's parser), grouped into logins, checked
// for what proves the recorder wrote them, and cut into ./record's log and timing form.
#include "tlog.hpp"
#include "kit_texts.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

namespace kg {

namespace {

using json = nlohmann::json;

// What a server recording is read up to, and how much of its hostile text a note quotes.
constexpr size_t server_log_cap = size_t(1) << 31;  // a term's whole tlog file: every student's sessions
constexpr size_t id_width = 80, path_width = 120;

// A missing key and a value of another type both read as empty, so a caller needs just one test
// for either.
std::string text_of(const json &j, const char *key)
{
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Negative numbers, fractions and strings that number() refuses all give nullopt, the same as an
// absent key.
std::optional<unsigned long long> count_of(const json &j, const char *key)
{
    auto it = j.find(key);
    if (it == j.end())
        return std::nullopt;
    if (it->is_number_unsigned())
        return it->get<unsigned long long>();
    if (it->is_string())  // the journal gives every field as a string
        if (auto v = number(it->get<std::string>()); v && *v >= 0)
            return static_cast<unsigned long long>(*v);
    return std::nullopt;
}

// Appends to out and may leave part of the array there on failure; both callers then drop what was
// read. An empty array succeeds.
bool bytes_of(const json &j, const char *key, std::vector<unsigned char> &out)
{
    auto it = j.find(key);
    if (it == j.end() || !it->is_array())
        return false;
    for (const json &b : *it) {
        // The range is checked before the cast, which would otherwise turn 256 into 0 without
        // notice.
        if (!b.is_number_unsigned() || b.get<unsigned long long>() > 255)
            return false;
        out.push_back(static_cast<unsigned char>(b.get<unsigned>()));
    }
    return true;
}

// The journal gives a field that is not valid UTF-8 as an array of bytes.
std::optional<std::string> journal_text(const json &j, const char *key)
{
    auto it = j.find(key);
    if (it == j.end())
        return std::nullopt;
    if (it->is_string())
        return it->get<std::string>();
    std::vector<unsigned char> bytes;
    if (!bytes_of(j, key, bytes))
        return std::nullopt;
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

// On failure error holds a phrase without a subject, which read_server_sources puts after the path
// and line number.
std::optional<TlogMessage> parse_tlog_line(std::string_view line, std::string &error)
{
    // The last argument turns exceptions off: malformed text comes back as a discarded value, so
    // one bad line cannot end the reading of a source.
    json j = json::parse(line.begin(), line.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        error = "is no JSON object";
        return std::nullopt;
    }
    TlogMessage m;
    // The fields beside MESSAGE must be read before j is replaced by the inner message below.
    // Absent ones stay empty, and sessions_of refuses the session for it.
    if (j.contains("MESSAGE")) {  // a journal export's entry: the message inside, the trusted fields beside it
        m.journal = true;
        m.exe = text_of(j, "_EXE");
        if (auto v = count_of(j, "_UID"))
            m.uid = static_cast<long long>(*v);
        if (auto v = count_of(j, "_AUDIT_LOGINUID"))
            m.login_uid = static_cast<long long>(*v);
        m.unit = text_of(j, "_SYSTEMD_UNIT");
        m.audit_session = count_of(j, "_AUDIT_SESSION");
        std::optional<std::string> inner = journal_text(j, "MESSAGE");
        if (!inner) {
            error = "has a MESSAGE that is neither text nor bytes";
            return std::nullopt;
        }
        // From here on j is the tlog message itself, so both kinds of source go through the same
        // checks. Only m.journal remembers which it was.
        j = json::parse(*inner, nullptr, false);
        if (j.is_discarded() || !j.is_object()) {
            error = "holds a MESSAGE that is no tlog message";
            return std::nullopt;
        }
    }
    m.host = text_of(j, "host");
    m.rec = text_of(j, "rec");
    m.user = text_of(j, "user");
    m.timing = text_of(j, "timing");
    m.in_txt = text_of(j, "in_txt");
    m.out_txt = text_of(j, "out_txt");
    auto id = count_of(j, "id"), pos = count_of(j, "pos"), session = count_of(j, "session");
    // Both byte arrays must be present even when empty. in_txt and out_txt are not demanded, and a
    // missing one reads as empty text.
    if (m.rec.empty() || m.user.empty() || !id || !pos || !session || !j.contains("timing") ||
        !bytes_of(j, "in_bin", m.in_bin) || !bytes_of(j, "out_bin", m.out_bin)) {
        error = "is no tlog message (rec, user, session, id, pos, timing, in_bin, out_bin)";
        return std::nullopt;
    }
    m.id = *id, m.pos = *pos, m.session = *session;
    if (auto t = j.find("time"); t != j.end() && t->is_number())
        m.time = t->get<double>();
    return m;
}

// Returns the first reason found, worded to follow "the file ", or an empty string when every
// check passes.
std::string file_refusal(int fd, int dir, const Proof &proof)
{
    struct stat f, d;
    if (fstat(fd, &f) < 0 || fstat(dir, &d) < 0)
        return std::string("cannot be examined: ") + std::strerror(errno);
    if (!S_ISREG(f.st_mode))
        return "is no regular file";
    if (f.st_uid != proof.recorder)
        return "belongs to uid " + std::to_string(f.st_uid) + ", not to the recorder's account (uid " + std::to_string(proof.recorder) + ")";
    // 022 is the write bit of group and others. The sum prints octal digits as a decimal number:
    // mode 0664 gives 6*100 + 6*10 + 4, shown as 664.
    if (f.st_mode & 022)
        return "can be written by others than the recorder (mode " + std::to_string((f.st_mode >> 6 & 7) * 100 + (f.st_mode >> 3 & 7) * 10 + (f.st_mode & 7)) + ")";
    // Whoever can write to a folder can replace the files in it, so its owner and mode count as
    // well. The sticky bit makes no difference here: a folder of mode 1777 is refused.
    if ((d.st_uid != proof.recorder && d.st_uid != 0) || (d.st_mode & 022))
        return "lies in a folder that others than the recorder and root can change";
    return {};
}

std::string export_refusal(int fd, uid_t grader)
{
    struct stat f;
    if (fstat(fd, &f) < 0)
        return std::string("cannot be examined: ") + std::strerror(errno);
    if (f.st_uid != 0 && f.st_uid != grader)
        return "is a journal export that belongs to uid " + std::to_string(f.st_uid) + ", neither root nor the grader";
    if (f.st_mode & 022)
        return "is a journal export that others than its owner can write";
    return {};
}

// A refused session is still returned with all its messages, so the caller must look at refused
// before using it. The account lookup comes in as uid_of and is asked only for journal messages.
std::vector<ServerSession> sessions_of(std::vector<TlogMessage> messages, const Proof &proof,
                                       uid_t (*uid_of)(const std::string &user), const std::string &refusal,
                                       const std::string &exported)
{
    // Sorting brings the messages of one recording together whatever their order in the source,
    // which the grouping below relies on by comparing with the last session only.
    std::stable_sort(messages.begin(), messages.end(), [](const TlogMessage &a, const TlogMessage &b) {
        return std::tie(a.host, a.rec, a.id) < std::tie(b.host, b.rec, b.id);
    });
    std::vector<ServerSession> sessions;
    for (TlogMessage &m : messages) {
        // The user is no part of the key: a message with the same host and rec but another user
        // lands in the same session and gets it refused below.
        if (sessions.empty() || sessions.back().host != m.host || sessions.back().rec != m.rec)
            sessions.push_back({m.host, m.rec, m.user, {}, {}});
        ServerSession &s = sessions.back();
        // The first reason stays. After one gap every later number is off too, and those messages
        // would only hide the cause.
        auto refuse = [&](const std::string &why) {
            if (s.refused.empty())
                s.refused = why;
        };
        // The session's size is the last number expected so far. With ids 1, 2, 4 the third
        // message meets size 2, wants 3 and is refused; with 1, 1 the second wants 2.
        if (m.id != s.messages.size() + 1)
            refuse("its messages are not numbered 1, 2, 3, ...: message " + std::to_string(m.id) + " comes after " +
                   std::to_string(s.messages.size()));
        if (m.user != s.user)
            refuse("its messages name two users");
        if (!m.journal && !refusal.empty())
            refuse(refusal);
        if (m.journal && !exported.empty())
            refuse(exported);
        if (m.journal) {
            uid_t uid = uid_of(s.user);
            // The tests run from program to account to login session, and the first that fails
            // names the reason. For tlog session 7 the last one wants audit session 7 and the unit
            // "session-7.scope".
            if (m.exe != proof.recorder_exe)
                refuse("message " + std::to_string(m.id) + " was logged by " + m.exe.substr(0, id_width) + ", not by the recorder " + proof.recorder_exe);
            else if (uid == uid_t(-1) || !m.uid || *m.uid != uid || !m.login_uid || *m.login_uid != uid)
                refuse("message " + std::to_string(m.id) + " was not logged from a login of the account " + s.user);
            // A second audit session (a setuid recorder started outside the ssh login) has no scope of its own number.
            else if (!m.audit_session || *m.audit_session != m.session || m.unit != "session-" + std::to_string(m.session) + ".scope")
                refuse("message " + std::to_string(m.id) + " was not logged in the login's own session (its unit " +
                       (m.unit.empty() ? std::string("is not named") : "is " + m.unit.substr(0, id_width)) + ", its audit session " +
                       (m.audit_session ? std::to_string(*m.audit_session) : std::string("is not named")) + ", tlog's session " +
                       std::to_string(m.session) + ")");
        }
        // Refused or not, the message is stored, since the numbering test counts on the size. The
        // move comes last because the checks above still read m.
        s.messages.push_back(std::move(m));
    }
    return sessions;
}

namespace {

struct Flat {
    bool input;
    double delay;  // seconds since the chunk before
    std::string bytes;
};

// The bytes of n code points of UTF-8 text from `at`, which moves on.
std::string take_chars(const std::string &text, size_t &at, unsigned long long n)
{
    size_t start = at;
    // A count larger than the text holds stops at its end, so a wrong N yields fewer bytes and no
    // overrun.
    for (; n > 0 && at < text.size(); --n) {
        ++at;
        // Continuation bytes have the form 10xxxxxx and belong to the character before: for C3 A9
        // and n = 1, at moves by two.
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xc0) == 0x80)
            ++at;
    }
    return text.substr(start, at - start);
}

// tlog's timing: "=WxH" a window, "+MS" a delay, "<N" and ">N" N characters typed or shown,
// "[T/B" and "]T/B" B bytes that were no text (standing as T characters in the text).
std::vector<Flat> flatten(const ServerSession &s, size_t &rows, size_t &columns)
{
    // Delays add up until a chunk takes them, also across messages, since delay lives outside the
    // loop. "+100" ending one message and "+50>3" opening the next give a chunk with 0.15 seconds.
    std::vector<Flat> out;
    double delay = 0;
    for (const TlogMessage &m : s.messages) {
        // The positions start again at zero for each message because its timing refers only to its
        // own texts and byte arrays.
        size_t in_at = 0, out_at = 0, in_bin = 0, out_bin = 0;
        std::string_view t = m.timing;
        while (!t.empty()) {
            char op = t[0];
            t.remove_prefix(1);
            // The argument runs to the next operator: "=80x24+100>5" splits into = with 80 and 24,
            // + with 100, and > with 5.
            size_t end = t.find_first_not_of("0123456789x/");
            std::string_view arg = t.substr(0, end);
            t.remove_prefix(arg.size());
            size_t slash = arg.find_first_of("x/");
            // A missing or unreadable number becomes -1. That ends this message's timing at the
            // break below, keeping the chunks already made, and the next message is still read.
            long a = number(arg.substr(0, slash)).value_or(-1);
            long b = slash == arg.npos ? -1 : number(arg.substr(slash + 1)).value_or(-1);
            if (a < 0)
                break;
            if (op == '=' && b > 0) {
                // Only a window size given before the first chunk reaches the caller; later
                // changes of size are passed over.
                if (out.empty())
                    columns = size_t(a), rows = size_t(b);
            } else if (op == '+')
                delay += a / 1000.0;
            else if (op == '<' || op == '>') {
                bool in = op == '<';
                out.push_back({in, delay, take_chars(in ? m.in_txt : m.out_txt, in ? in_at : out_at, a)});
                delay = 0;
            } else if ((op == '[' || op == ']') && b >= 0) {
                bool in = op == '[';
                take_chars(in ? m.in_txt : m.out_txt, in ? in_at : out_at, a);
                const std::vector<unsigned char> &bin = in ? m.in_bin : m.out_bin;
                size_t &at = in ? in_bin : out_bin;
                // B is cut to the bytes left. As at grows only by this n, it cannot pass
                // bin.size(), and the subtraction cannot wrap.
                size_t n = std::min<size_t>(b, bin.size() - at);
                out.push_back({in, delay, std::string(bin.begin() + at, bin.begin() + at + n)});
                at += n;
                delay = 0;
            } else
                break;
        }
    }
    return out;
}

}  // namespace

// Works in two passes: it finds the cuts in all output joined together, because a mark may be
// split over two chunks, then walks the chunks again to share them out with their delays.
std::vector<Piece> pieces_of(const ServerSession &s)
{
    // These sizes go into the header when the timing names no window before its first chunk.
    size_t rows = 24, columns = 80;
    std::vector<Flat> flat = flatten(s, rows, columns);
    // Where each mark starts, in the output's bytes, across chunks.
    std::string shown;
    for (const Flat &f : flat)
        if (!f.input)
            shown += f.bytes;
    // A piece opens at a mark and closes after the first closing line of kit-record that starts a
    // line before the next mark: printed after gdb exits, so a fake one can only shorten the piece.
    std::vector<std::pair<size_t, bool>> cuts;  // where, and whether a piece opens there
    std::vector<size_t> marks;
    for (size_t at = shown.find(mark_start); at != std::string::npos; at = shown.find(mark_start, at + 1))
        marks.push_back(at);
    // Cuts come out in ascending order, each close directly after its own open, and the walk below
    // depends on that. Where a close and the next open share an offset, the close is handled
    // first.
    for (size_t i = 0; i < marks.size(); ++i) {
        cuts.push_back({marks[i], true});
        size_t limit = i + 1 < marks.size() ? marks[i + 1] : shown.size();
        for (size_t at = shown.find(mark_end, marks[i]); at != std::string::npos && at < limit;
             at = shown.find(mark_end, at + 1))
            if (shown[at - 1] == '\n') {
                // The cut lies behind the newline, so the closing line stays in the piece. If the
                // output ends within that line, its end serves instead.
                size_t eol = shown.find('\n', at);
                cuts.push_back({std::min(limit, eol == std::string::npos ? shown.size() : eol + 1), false});
                break;
            }
    }
    std::vector<Piece> pieces;
    // shown_at is the offset in shown of the first output byte not yet dealt with, and next is the
    // first cut not yet made.
    size_t shown_at = 0, next = 0;
    // Null while no piece is open, which is how the shell around the marks is left out. start()
    // sets it anew after each push_back, since growing the vector may move the pieces.
    Piece *p = nullptr;
    // If a piece is still open, this simply leaves it, and its ended stays false. Numbers in the
    // names count from 1 within the session.
    auto start = [&] {
        pieces.push_back({"server/" + s.host + "-" + s.rec + "-" + std::to_string(pieces.size() + 1) + ".log",
                          "Script started on " + s.host + " by tlog, recording " + s.rec + " of " + s.user +
                              " [COLUMNS=\"" + std::to_string(columns) + "\" LINES=\"" + std::to_string(rows) + "\"]\n",
                          "H 0.000000 COLUMNS " + std::to_string(columns) + "\nH 0.000000 LINES " + std::to_string(rows) + "\n"});
        p = &pieces.back();
    };
    auto add = [&](bool input, double delay, std::string_view bytes) {
        if (!p || bytes.empty())
            return;
        char line[64];
        // Each entry is direction, delay and byte count, such as "O 0.250000 12", and the same 12
        // bytes go to the log, so the two stay in step.
        std::snprintf(line, sizeof line, "%c %.6f %zu\n", input ? 'I' : 'O', delay, bytes.size());
        p->timing += line;
        p->log.append(bytes);
    };
    for (const Flat &f : flat) {
        // Typed bytes are not part of shown, so they must neither move shown_at nor be searched
        // for cuts.
        if (f.input) {
            add(true, f.delay, f.bytes);
            continue;
        }
        std::string_view rest = f.bytes;
        double delay = f.delay;
        while (next < cuts.size() && cuts[next].first <= shown_at + rest.size()) {  // a close at a chunk's end comes before what is typed next
            // With shown_at 3, a cut at 5 and a chunk of 10 bytes, 2 bytes go to what came before
            // the cut and 8 remain for what follows.
            size_t before = cuts[next].first - shown_at;
            add(false, delay, rest.substr(0, before));
            // A chunk's delay counts once, for the part before its first cut; the rest was shown
            // at the same moment.
            delay = 0;
            rest.remove_prefix(before);
            shown_at += before;
            // A close is listed only after its open, so p is set whenever the other branch uses
            // it.
            if (cuts[next].second)
                start();
            else
                p->ended = true, p = nullptr;
            ++next;
        }
        add(false, delay, rest);
        shown_at += rest.size();
    }
    return pieces;
}

namespace {

// An unknown name and a failed lookup both give uid_t(-1), which sessions_of treats as no account.
uid_t account_uid(const std::string &user)
{
    struct passwd *pw = getpwnam(user.c_str());
    return pw ? pw->pw_uid : uid_t(-1);
}

// Cut only: every problem, warning and note is escaped once, where it is written.
std::string shown_path(const std::string &path) { return path.substr(0, path_width); }

}  // namespace

Proof server_proof()
{
    return Proof{account_uid("_tlog")};
}

// A source that cannot be opened or read becomes a problem and the loop goes on, so one bad path
// does not cost the others.
ServerRecordings read_server_sources(const std::vector<std::string> &paths, const Proof &proof)
{
    ServerRecordings out;
    for (const std::string &path : paths) {
        // "logs/a.log" gives "logs" and "a.log" gives ".". For "/a.log" the slash is at 0, and the
        // minimum length of 1 keeps "/" instead of an empty name.
        std::string folder = path.rfind('/') == std::string::npos ? "." : path.substr(0, std::max<size_t>(1, path.rfind('/')));
        int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) {
            out.problems.push_back(shown_path(path) + ": its folder cannot be opened: " + std::strerror(errno));
            continue;
        }
        std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
        // O_NOFOLLOW makes a symbolic link as last component fail, and O_NONBLOCK keeps the open
        // from waiting on a FIFO that has no writer.
        int fd = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            out.problems.push_back(shown_path(path) + ": cannot be opened: " + std::strerror(errno));
            close(dir);
            continue;
        }
        // Both answers are worked out up front because the kind of source is not known until its
        // lines are parsed; sessions_of applies the one that fits each message.
        std::string refusal = file_refusal(fd, dir, proof), exported = export_refusal(fd, getuid());
        close(fd);
        // The same checks again on what is read: nothing can change between them but the bytes, which the recorder appends.
        File f = read_file_at(dir, name, name, server_log_cap);
        close(dir);
        if (!f.problem.empty()) {
            out.problems.push_back(shown_path(path) + " " + f.problem);
            continue;
        }
        // Collected per source: a recording split over two files is not joined, and the part that
        // does not start at id 1 is refused.
        std::vector<TlogMessage> messages;
        // n counts blank lines too, so a warning names the real line. bad limits the warnings to
        // five per source, while later bad lines are still skipped.
        size_t n = 0, bad = 0;
        for (size_t start = 0; start < f.bytes.size();) {
            size_t end = f.bytes.find('\n', start);
            end = end == std::string::npos ? f.bytes.size() : end;
            std::string_view line(f.bytes.data() + start, end - start);
            start = end + 1;
            ++n;
            if (trimmed(line).empty())
                continue;
            std::string error;
            if (auto m = parse_tlog_line(line, error)) {
                messages.push_back(std::move(*m));
            } else if (++bad <= 5)
                out.warnings.push_back(shown_path(path) + ":" + std::to_string(n) + " " + error + "; not read");
        }
        // A journal export's entries are proven one by one by the journal's fields; a file's lines by the file.
        for (ServerSession &s : sessions_of(std::move(messages), proof, account_uid, refusal, exported)) {
            if (!s.refused.empty()) {
                // Reasons about the file have no subject of their own and get "the file " in
                // front; those of sessions_of already begin with "its messages" or "message".
                out.notes[s.user].push_back("the server recording " + s.rec.substr(0, id_width) + " in " + shown_path(path) +
                                            " is not taken as made on the server: " +
                                            (s.refused == refusal || s.refused == exported ? "the file " : "") + s.refused);
                continue;
            }
            for (Piece &p : pieces_of(s)) {
                if (!p.ended)
                    out.notes[s.user].push_back(p.name + ": no closing line of kit-record follows its mark (the login was cut off or kit-record "
                                                "stopped), so it runs to the next mark or the login's end, the shell after gdb included");
                // Both notes only inform, and the piece is kept either way. They must be written
                // before the move below, which empties p.name.
                if (p.log.find(", on the course server ") == std::string::npos)
                    out.notes[s.user].push_back(p.name + ": recorded on the server, but its gdb was not started by kit-record (its mark says no server)");
                out.by_user[s.user].push_back(std::move(p));
            }
        }
    }
    return out;
}

// Returns the number of pieces, not of files: each piece adds two. evidence_of expects this count.
size_t add_server_files(const ServerRecordings &server, const std::string &id, HandIn &h)
{
    auto it = server.by_user.find(id);
    if (it == server.by_user.end())
        return 0;
    for (const Piece &p : it->second) {
        h.files.push_back({p.name, p.log, {}, true});
        // Cuts the four characters of ".log" that pieces_of put at the end, so "server/h-r-1.log"
        // is paired with "server/h-r-1.timing".
        h.files.push_back({p.name.substr(0, p.name.size() - 4) + ".timing", p.timing, {}, true});
    }
    return it->second.size();
}

std::string evidence_of(const HandIn &h, size_t server_files)
{
    size_t own = 0;
    // The server's files are taken to be the last ones, two per piece: with 5 files and 1 piece,
    // only 0 to 2 are looked at. Nothing may be appended between add_server_files and this call.
    // Adding on the left avoids an unsigned wrap.
    for (size_t i = 0; i + 2 * server_files < h.files.size(); ++i)
        own += h.files[i].name.ends_with(".log") && !h.files[i].bytes.empty();
    // A student's own side counts only with at least one .log that is not empty; timing files
    // alone do not make it "own-machine".
    return server_files && own ? "server+own-machine" : server_files ? "server" : own ? "own-machine" : "none";
}

}  // namespace kg
