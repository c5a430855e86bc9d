// Grade one student: the hand-in's files through the stages, into a Result and the copy check's
// fingerprints. Nothing of the recordings' text outlives this call.
#include "grade.hpp"
#include "hint_format.hpp"
#include "kit_texts.hpp"
#include "tlog.hpp"

#include <algorithm>

namespace kg {

namespace {

// What one student's report quotes, and how far apart record's own clocks may lie.
constexpr size_t most_quotes = 20;            // of one flag: enough lines to show it
constexpr size_t kit_width = 80, header_width = 200;
constexpr size_t header_bytes = 4096;          // script's header line: longer is no header of script's
constexpr size_t timing_header_bytes = 1 << 16;  // the timing file's "H" lines stand at its start
constexpr long mark_to_header_seconds = 30;    // record takes its mark's time, then its log's name, then starts script
constexpr long mark_to_name_seconds = 2;

}  // namespace

void flag(Result &r, const std::string &word, Quote q)
{
    std::vector<Quote> &quotes = r.flags[word];
    if (quotes.size() < most_quotes)
        quotes.push_back(std::move(q));
}

Result not_handed_in(const KeyRow &key)
{
    Result r;
    r.key = &key;
    for (Verdict &v : r.grades.verdict)
        v = Verdict::missing;
    flag(r, "missing", {"SUBMISSIONS", "holds no folder " + key.id + " and no archive " + key.id +
                                           ".tar.gz; an entry of another name is listed in _not-on-roster.txt"});
    return r;
}

namespace {

// What ./record always writes, checked on one recording.
void check_made_by_record(const Term &term, const KeyRow &key, const Recording &rec, Result &r)
{
    auto not_recorded = [&](const std::string &why) { flag(r, "not-recorded", {rec.name, why}); };
    if (!rec.header)
        not_recorded("does not start with script's header line");
    if (!rec.timed)
        not_recorded("has no timing file beside it, so nothing tells what was typed");
    if (!rec.cut && std::none_of(rec.lines.begin(), rec.lines.end(), [](const std::string &l) { return l.find("(gdb)") != std::string::npos; }))
        not_recorded("shows no gdb prompt");
    if (rec.marks.empty()) {
        not_recorded("holds no kit mark, which ./record writes first");
        return;
    }
    for (size_t i = 1; i < rec.marks.size(); ++i)
        flag(r, "second-mark", {rec.name + ":" + std::to_string(rec.marks[i] + 1), rec.lines[rec.marks[i]]});
    std::string where = rec.name + ":" + std::to_string(rec.marks[0] + 1);
    Mark m = parse_mark(rec.lines[rec.marks[0]]).value_or(Mark{});
    const KeyRow *maker = nullptr;
    for (const KeyRow &k : term.key)
        if (k.quiz_sum == m.quiz_sum)
            maker = &k;
    if (m.quiz_sum == "none" || m.quiz_sum.empty())
        not_recorded("its mark names no quiz checksum (the kit's quiz was renamed or missing): " + rec.lines[rec.marks[0]]);
    else if (maker != &key) {
        std::string whose = maker ? "the kit of " + maker->id
                          : m.quiz_sum == term.term_sum ? "the term's own build, no student's" : "a kit not of this term";
        flag(r, "other-kit", {where, "its quiz is " + whose + ": " + rec.lines[rec.marks[0]]});
    } else if (m.kit != key.id)  // the handout folder renamed: its quiz's checksum still ties the session to this kit
        r.notes.push_back(where + ": its mark names the kit \"" + m.kit.substr(0, kit_width) + "\" (a renamed handout folder), but holds this student's quiz");
    // session.gdb invites an older gdb's user to edit it, so a changed one is a note; its output counts for nothing anyway.
    if (!m.session_sum.empty() && m.session_sum != "none" && !term.session_sum.empty() && m.session_sum != term.session_sum)
        r.notes.push_back(where + ": the session.gdb this session ran is not the handout's");
}

// What ./record runs inside script, as script's header line and its timing file's header name it.
constexpr std::string_view record_command = "exec \"$KIT_RECORD_SELF\" --in-session";

// Seconds since 1970 of "YYYY?MM?DD?hh?mm?ss" at `at` (any one separator, or none, between the
// fields as each writer puts them), with an offset "+hh:mm" after it if `offset`; nothing if
// the digits are not all there.
std::optional<long> epoch_at(std::string_view s, bool separated, bool offset)
{
    const size_t widths[] = {4, 2, 2, 2, 2, 2};
    long v[6];
    size_t i = 0;
    for (int f = 0; f < 6; ++f) {
        if (f > 0 && separated)
            ++i;
        if (i + widths[f] > s.size())
            return std::nullopt;
        auto n = number(s.substr(i, widths[f]));
        if (!n || s.substr(i, widths[f]).find_first_not_of("0123456789") != std::string_view::npos)
            return std::nullopt;
        v[f] = *n;
        i += widths[f] + (!separated && f == 2);  // the "T" between the date and the time
    }
    if (v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31 || v[3] > 23 || v[4] > 59 || v[5] > 60)
        return std::nullopt;
    long y = v[0] - (v[1] <= 2), era = y / 400, yoe = y - era * 400;  // days from the civil date
    long doy = (153 * (v[1] + (v[1] > 2 ? -3 : 9)) + 2) / 5 + v[2] - 1, doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    long t = ((era * 146097 + doe - 719468) * 24 + v[3]) * 3600 + v[4] * 60 + v[5];
    if (!offset)
        return t;
    if (i + 6 > s.size() || (s[i] != '+' && s[i] != '-') || s[i + 3] != ':')
        return std::nullopt;
    auto h = number(s.substr(i + 1, 2)), m = number(s.substr(i + 4, 2));
    if (!h || !m)
        return std::nullopt;
    return t - (s[i] == '-' ? -1 : 1) * (*h * 3600 + *m * 60);
}

// A session that ./record did not start, told by what record's parts write of it: script's
// header (its time and COMMAND), the timing file's COMMAND and START_TIME, the mark's time and
// program, and the log's name, which record takes from the clock and the program.
void check_started_by_record(const std::string &name, std::string_view log, std::optional<std::string_view> timing,
                             const Recording &rec, Result &r)
{
    if (!rec.header || rec.marks.empty())
        return;  // said already
    auto disagree = [&](const std::string &why) { flag(r, "not-recorded", {name, why + "; ./record did not start it"}); };
    std::string_view header = log.substr(0, std::min(log.find('\n'), header_bytes));
    size_t c = header.find(" [COMMAND=\"");
    std::string_view command = c == header.npos ? std::string_view() : header.substr(c + 11);
    if (c == header.npos || !command.starts_with(record_command) || !command.substr(record_command.size()).starts_with("\" "))
        disagree("script's header names another command: " + escaped(header.substr(0, header_width)));
    std::optional<long> header_time = epoch_at(header.substr(std::min(header.size(), std::string_view("Script started on ").size())), true, true);
    if (timing) {
        for (std::string_view l : split_lines(timing->substr(0, std::min(timing->size(), timing_header_bytes)))) {
            if (!l.starts_with("H "))
                continue;
            size_t field = l.find(' ', 2);
            std::string_view rest = field == l.npos ? std::string_view() : l.substr(field + 1);
            if (rest.starts_with("COMMAND ") && rest.substr(8) != record_command)
                disagree("its timing file names another command: " + escaped(rest.substr(8, header_width)));
            if (rest.starts_with("START_TIME ")) {
                auto t = epoch_at(rest.substr(11), true, true);
                if (t && header_time && *t != *header_time)
                    disagree("its timing file starts at another time than its log");
            }
        }
    }
    std::string_view mark = rec.lines[rec.marks[0]];
    size_t at = mark.find(mark_start) + mark_start.size();
    std::optional<long> mark_time = epoch_at(mark.substr(at), true, false);
    if (!mark_time || mark.substr(at + 19, 1) != "Z") {
        disagree("its mark gives no start time: " + escaped(mark.substr(0, header_width)));
        return;
    }
    // record takes its mark's time, then the log's name, then starts script: seconds apart at most.
    if (header_time && (*header_time < *mark_time || *header_time > *mark_time + mark_to_header_seconds))
        disagree("script started at another time than its mark says");
    std::string base = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
    Mark m = parse_mark(mark).value_or(Mark{});
    std::optional<long> name_time = epoch_at(base, false, false);
    if (name_time && base.size() > 16 && base[15] == 'Z' && base[16] == '-') {
        std::string_view program = std::string_view(base).substr(17);
        program = program.substr(0, program.size() - 4);  // .log
        if (size_t dash = program.rfind('-'); dash != program.npos && program.substr(dash + 1).find_first_not_of("0123456789") == program.npos)
            program = program.substr(0, dash);  // a second session of the same second
        if (*name_time < *mark_time || *name_time > *mark_time + mark_to_name_seconds || program != m.program)
            disagree("its name says " + base + " but its mark says another start or program");
    }
}

// Another student's whole chain, seen in this hand-in.
void check_other_chains(const Term &term, const KeyRow &key, const Walk &walk, Result &r)
{
    for (const KeyRow &k : term.key)
        if (&k != &key && k.chain != key.chain && chain_seen(walk, k.chain) == k.chain.size())
            flag(r, "other-kit", {"recordings/", "the recordings walk the whole chain of " + k.id + "'s kit"});
}

void judge_evidence(const KeyRow &key, const Walk &walk, Result &r)
{
    r.seen = chain_seen(walk, key.chain);
    r.correct_seen = std::find(walk.correct.begin(), walk.correct.end(), key.position) != walk.correct.end();
    for (const std::string &s : walk.sourced_missing)
        flag(r, "sourced", {s.substr(0, s.find(": ")), "runs a file the hand-in does not hold: " + s.substr(s.find(": ") + 2)});
    for (const std::string &s : walk.sourced_other)
        flag(r, "sourced", {s.substr(0, s.find(": ")), "runs another file than the hand-in's: " + s.substr(s.find(": ") + 2)});
    for (const std::string &s : walk.disguised)
        flag(r, "disguised", {s.substr(0, s.find(": ")), "gdb printed no memory here, under another name: " + s.substr(s.find(": ") + 2)});
    for (const std::string &s : walk.typed_values)
        flag(r, "typed-values", {s.substr(0, s.find(": ")), "shows only the values typed into it: " + s.substr(s.find(": ") + 2)});
    size_t needed = 0;  // C7.1 and C7.2 need the chain up to the answer, C7.3 all of it
    for (int q = 0; q < question_count; ++q)
        if (r.grades.verdict[q] == Verdict::right && questions[q].kind != Kind::common)
            needed = std::max<size_t>(needed, questions[q].kind == Kind::chain ? key.chain.size() : size_t(key.position) + 1);
    if (r.recordings == 0)
        flag(r, "no-evidence", {"recordings/", "the hand-in holds no recording"});
    else if (needed > r.seen)
        flag(r, "no-evidence", {"recordings/", "no recording shows gdb reading this student's chain far enough: the longest run in order is " +
                                                   std::to_string(r.seen) + " of " + std::to_string(key.chain.size()) +
                                                   " nodes, " + std::to_string(needed) + " needed"});
}

HandedFiles file_names(const HandIn &h)
{
    HandedFiles names;
    for (const File &f : h.files)
        names[f.name.substr(f.name.rfind('/') == std::string::npos ? 0 : f.name.rfind('/') + 1)] = f.problem.empty() ? &f.bytes : nullptr;
    return names;
}

}  // namespace

namespace {

// Each file of the hand-in through its stage; returns the sheet, if the hand-in holds one.
const File *read_files(const Term &term, const KeyRow &key, const HandIn &h, Result &r, Walk &walk, std::vector<Print> &prints)
{
    std::map<std::string, const File *> timings;
    const File *sheet = nullptr;
    for (const File &f : h.files)
        if (f.name.ends_with(".timing") && f.problem.empty())
            timings[f.name.substr(0, f.name.size() - 7)] = &f;
    HandedFiles names = file_names(h);
    for (const File &f : h.files) {
        if (f.name == "answer-sheet.md") {
            if (sheet)  // an archive may hold two under one name, or one in a top folder and one outside
                flag(r, "twice", {"answer-sheet.md", "the hand-in holds more than one answer-sheet.md; the first is read"});
            else
                sheet = &f;
        }
        else if (!f.problem.empty())
            flag(r, "unreadable", {f.name, f.name + " " + f.problem});
        else if (f.name == std::string("recordings/") + hints::log_name) {
            auto [hints, bad] = read_hints(f.bytes);
            r.hints = std::move(hints);
            for (const std::string &b : bad)
                r.notes.push_back("not a hint line: " + b);
        } else if (f.name.ends_with(".timing"))
            continue;
        else if (f.name.ends_with(".gdb.txt"))
            r.notes.push_back(f.name + " is gdb's own log that record --gdb-log writes beside a session; the session's .log is what is read");
        else if (!f.name.ends_with(".log"))
            r.notes.push_back(f.name + " is no recording (.log); not read");
        else if (f.bytes.empty())
            flag(r, "unreadable", {f.name, f.name + " is empty"});
        else {
            auto t = timings.find(f.name.substr(0, f.name.size() - 4));
            Recording rec = read_recording(f.name, f.bytes,
                                           t == timings.end() ? std::nullopt : std::optional<std::string_view>(t->second->bytes));
            ++r.recordings;
            if (t != timings.end() && !f.server)  // a server recording is no file of the hand-in: tlog-play shows it
                r.replays.push_back(f.name);
            check_made_by_record(term, key, rec, r);
            // The server's recordings are tlog's, proven by their source, not script's under ./record.
            if (!f.server)
                check_started_by_record(f.name, f.bytes, t == timings.end() ? std::nullopt : std::optional<std::string_view>(t->second->bytes),
                                        rec, r);
            r.notes.insert(r.notes.end(), rec.notes.begin(), rec.notes.end());
            add_walk(walk, read_walk_with(rec, term.facts, names));
            prints.push_back(print_of(rec, term.facts, term.common_commands));
        }
    }
    return sheet;
}

}  // namespace

Graded grade_student(const Term &term, const KeyRow &key, const HandIn &h)
{
    Graded g;
    Result &r = g.result;
    r.key = &key;
    r.handed_in = true;
    r.source = h.source;
    for (const std::string &p : h.problems)
        flag(r, "unreadable", {h.source, p});
    if (!h.readable) {
        for (Verdict &v : r.grades.verdict)
            v = Verdict::missing;
        return g;
    }
    Walk walk;
    const File *sheet = read_files(term, key, h, r, walk, g.prints);
    if (!sheet)
        flag(r, "missing", {"answer-sheet.md", "the hand-in holds no answer-sheet.md"});
    else if (!sheet->problem.empty())
        flag(r, "unreadable", {"answer-sheet.md", "the sheet " + sheet->problem});
    else
        r.sheet = read_sheet(sheet->bytes);
    for (const auto &[word, text] : r.sheet.flags)
        flag(r, word, {text.substr(0, text.find(": ")), text.substr(text.find(": ") + 2)});
    r.grades = grade_values(r.sheet, key, term.facts);
    check_other_chains(term, key, walk, r);
    judge_evidence(key, walk, r);
    return g;
}

}  // namespace kg

namespace kg {

Graded grade_entries(const Term &term, const KeyRow &key, int submissions, std::vector<Entry> entries, const ServerRecordings &server)
{
    std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        return std::make_pair(!a.advice.empty(), a.archive) < std::make_pair(!b.advice.empty(), b.archive);
    });
    // An empty folder is no hand-in; an archive beside it may be.
    size_t chosen = 0;
    HandIn h;
    std::vector<std::string> empty;
    for (; chosen < entries.size(); ++chosen) {
        const Entry &e = entries[chosen];
        h = e.archive ? read_archive(submissions, e.name, key.id) : read_folder_of(submissions, e.name, key.id);
        if (e.archive || !h.readable || !h.files.empty() || !h.problems.empty() || h.source != e.name)
            break;
        empty.push_back(e.name);
    }
    if (chosen == entries.size()) {
        Graded g{not_handed_in(key), {}};
        if (server.by_user.contains(key.id)) {  // no sheet, so no values; but what the server recorded is evidence all the same
            HandIn none;
            none.readable = true;
            size_t on_server = add_server_files(server, key.id, none);
            std::vector<Quote> missing = g.result.flags["missing"];
            g = grade_student(term, key, none);
            g.result.handed_in = false;
            g.result.evidence = evidence_of(none, on_server);
            missing.push_back({"answer-sheet.md", "no sheet was handed in, so every value is missing; the evidence is the course server's recordings"});
            g.result.flags["missing"] = missing;
        }
        if (auto n = server.notes.find(key.id); n != server.notes.end())
            g.result.notes.insert(g.result.notes.end(), n->second.begin(), n->second.end());
        for (const std::string &n : empty)
            g.result.notes.push_back("the folder " + n + " is empty");
        return g;
    }
    const Entry &e = entries[chosen];
    size_t on_server = add_server_files(server, key.id, h);
    Graded g = grade_student(term, key, h);
    Result &r = g.result;
    r.evidence = evidence_of(h, on_server);
    if (auto n = server.notes.find(key.id); n != server.notes.end())
        r.notes.insert(r.notes.end(), n->second.begin(), n->second.end());
    if (!e.advice.empty())
        flag(r, "misnamed", {e.name, e.advice});
    for (size_t i = 0; i < entries.size(); ++i)
        if (i != chosen)
            r.notes.push_back("also handed in: " + entries[i].name +
                              (std::find(empty.begin(), empty.end(), entries[i].name) != empty.end() ? " (an empty folder)" : "") + "; " +
                              e.name + " is read");
    return g;
}

}  // namespace kg
