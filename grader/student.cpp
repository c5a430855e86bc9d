// Grade one student: the hand-in's files through the stages, into a Result and the copy check's
// fingerprints. Nothing of the recordings' text outlives this call.
#include "grade.hpp"

#include <algorithm>

namespace kg {

void flag(Result &r, const std::string &word, Quote q)
{
    std::vector<Quote> &quotes = r.flags[word];
    if (quotes.size() < 20)
        quotes.push_back(std::move(q));
}

Result not_handed_in(const KeyRow &key)
{
    Result r;
    r.key = &key;
    for (Verdict &v : r.grades.verdict)
        v = Verdict::missing;
    flag(r, "missing", {"-", "no hand-in named " + key.id + " or " + key.id + ".tar.gz"});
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
    } else if (m.kit != key.id)
        not_recorded("its mark names the kit \"" + m.kit.substr(0, 80) + "\" but holds this student's quiz");
    // session.gdb invites an older gdb's user to edit it, so a changed one is a note; its output counts for nothing anyway.
    if (!m.session_sum.empty() && m.session_sum != "none" && !term.session_sum.empty() && m.session_sum != term.session_sum)
        r.notes.push_back(where + ": the session.gdb this session ran is not the handout's");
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

std::set<std::string> file_names(const HandIn &h)
{
    std::set<std::string> names;
    for (const File &f : h.files)
        names.insert(f.name.substr(f.name.rfind('/') == std::string::npos ? 0 : f.name.rfind('/') + 1));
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
    std::set<std::string> names = file_names(h);
    for (const File &f : h.files) {
        if (f.name == "answer-sheet.md")
            sheet = &f;
        else if (!f.problem.empty())
            flag(r, "unreadable", {f.name, f.name + " " + f.problem});
        else if (f.name == "recordings/hints.log") {
            std::vector<std::string> bad;
            r.hints = read_hints(f.bytes, bad);
            for (const std::string &b : bad)
                r.notes.push_back("not a hint line: " + b);
        } else if (f.name.ends_with(".timing"))
            continue;
        else if (!f.name.ends_with(".log"))
            r.notes.push_back(f.name + " is no recording (.log); not read");
        else if (f.bytes.empty())
            flag(r, "unreadable", {f.name, f.name + " is empty"});
        else {
            auto t = timings.find(f.name.substr(0, f.name.size() - 4));
            Recording rec = read_recording(f.name, f.bytes,
                                           t == timings.end() ? std::nullopt : std::optional<std::string_view>(t->second->bytes));
            ++r.recordings;
            check_made_by_record(term, key, rec, r);
            r.notes.insert(r.notes.end(), rec.notes.begin(), rec.notes.end());
            read_walk(rec, term.facts, names, walk);
            prints.push_back(print_of(rec, term.facts, term.common_commands));
        }
    }
    return sheet;
}

}  // namespace

Result grade_student(const Term &term, const KeyRow &key, const HandIn &h, std::vector<Print> &prints)
{
    Result r;
    r.key = &key;
    r.handed_in = true;
    r.source = h.source;
    for (const std::string &p : h.problems)
        flag(r, "unreadable", {h.source, p});
    if (!h.readable) {
        for (Verdict &v : r.grades.verdict)
            v = Verdict::missing;
        return r;
    }
    Walk walk;
    const File *sheet = read_files(term, key, h, r, walk, prints);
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
    return r;
}

}  // namespace kg
