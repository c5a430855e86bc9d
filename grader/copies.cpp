// Find copies: only fingerprints are kept per student, never the text. Two hand-ins share a
// copy when their typed commands match, in order, beyond what the student docs give everyone,
// or when lines that show node links match in a row; identical logs are one recording in two.
#include "grade.hpp"

#include <cctype>
#include <map>
#include <set>
#include <unordered_map>

namespace kg {

namespace {

constexpr size_t command_run = 4;  // distinct own commands in a row that make a copy
constexpr size_t line_run = 8;      // lines of the own nodes in a row: fewer, two honest chains share by chance

// Commands that every student types in their own way and that say nothing alone: moving, stopping, listing.
bool distinctive(const std::string &c, const std::set<std::string> &common)
{
    if (c.size() < 6 || common.count(c))
        return false;
    std::string w = c.substr(0, c.find_first_of(" /"));
    for (const char *plain : {"next", "n", "step", "s", "stepi", "si", "nexti", "ni", "continue", "c", "finish", "fin", "until",
                              "u", "advance", "up", "down", "frame", "f", "bt", "backtrace", "where", "list", "l", "info", "i",
                              "run", "r", "start", "starti", "kill", "quit", "q", "delete", "d", "disable", "enable", "tbreak",
                              "break", "b", "watch", "rwatch", "awatch", "layout", "focus", "refresh", "help", "end", "disassemble"})
        if (w == plain)
            return false;
    return c.find_first_of("$*&()\"0123456789") != std::string::npos;
}

// A command with its numbers as "#": typed addresses are the same in every kit and differ only by
// the chain's order, so two honest students typing them would share runs by chance.
std::string without_numbers(const std::string &c)
{
    std::string out;
    for (size_t i = 0; i < c.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(c[i]))) {
            out += c[i];
            continue;
        }
        out += '#';
        while (i + 1 < c.size() && (std::isxdigit(static_cast<unsigned char>(c[i + 1])) || c[i + 1] == 'x'))
            ++i;
    }
    return out;
}

// Fingerprints of each run of `run` items; with `distinct`, only runs whose items all differ, so
// that a walk alternating two commands, which anyone may type alike, makes none.
std::vector<std::pair<uint64_t, std::string>> shingles(const std::vector<std::pair<std::string, std::string>> &items, size_t run,
                                                       bool distinct)
{
    std::vector<std::pair<uint64_t, std::string>> out;
    for (size_t i = 0; i + run <= items.size(); ++i) {
        std::set<std::string_view> seen;
        uint64_t h = 0;
        for (size_t k = 0; k < run; ++k) {
            h = fingerprint(items[i + k].second, h);
            seen.insert(items[i + k].second);
        }
        if (distinct && seen.size() != run)
            continue;
        std::string label = items[i].first;  // a run of commands is quoted whole, a run of lines by its first
        for (size_t k = 1; distinct && k < run; ++k)
            label += " | " + items[i + k].first.substr(items[i + k].first.find(": ") + 2);
        out.push_back({h, label});
    }
    return out;
}

}  // namespace

Print print_of(const Recording &r, const Facts &facts, const std::set<std::string> &common)
{
    Print p{r.name, r.sha, {}, {}, {}, {}, {}};
    if (!r.marks.empty())
        if (auto m = parse_mark(r.lines[r.marks[0]]))
            p.mark_sum = m->quiz_sum;
    std::vector<std::pair<std::string, std::string>> typed;  // where, command
    for (const Command &c : r.commands) {
        std::string where = r.name + ":" + std::to_string(c.line + 1) + ": ";
        for (const std::string &t : std::vector<std::string>{c.text})
            if (distinctive(t, common) && (typed.empty() || typed.back().second != without_numbers(t)))
                typed.push_back({where + t.substr(0, 60), without_numbers(t)});
        for (const std::string &b : c.body)
            if (distinctive(b, common) && (typed.empty() || typed.back().second != without_numbers(b)))
                typed.push_back({where + b.substr(0, 60), without_numbers(b)});
    }
    p.commands = shingles(typed, command_run, true);
    for (const auto &t : typed)
        p.own.insert(fingerprint(t.second));
    p.typed = p.own.size();
    // Lines that show the kit's own nodes; a dump of the table, the same in every kit, only where it shows a link.
    std::vector<std::pair<std::string, std::string>> shown;
    for (const auto &[l, slots] : slots_by_line(r, facts)) {
        const std::string &text = r.lines[l];
        bool dump = text.rfind("0x", 0) == 0 && text.find(':') != std::string::npos;
        if (!dump || slots.size() > 1)
            shown.push_back({r.name + ":" + std::to_string(l + 1) + ": " + text.substr(0, 100), trimmed(text)});
    }
    p.lines = shingles(shown, line_run, false);
    return p;
}

namespace {

struct Match {
    size_t a, b;
    std::string where_a, where_b, what;
};

void flag_pair(const Match &m, const std::vector<std::vector<Print>> &prints, const std::vector<KeyRow> &key,
               std::vector<CopyFlag> &out)
{
    auto owns = [&](size_t s) {  // the recording found in both is this student's own, by its mark
        for (const Print &p : prints[s])
            if (p.recording == m.where_a.substr(0, m.where_a.find(':')) || p.recording == m.where_b.substr(0, m.where_b.find(':')))
                if (p.mark_sum == key[s].quiz_sum)
                    return true;
        return false;
    };
    bool a_owner = owns(m.a) && !owns(m.b), b_owner = owns(m.b) && !owns(m.a);
    out.push_back({m.a, a_owner ? "shared" : "copy", m.where_a, m.what + " " + key[m.b].id + "'s " + m.where_b});
    out.push_back({m.b, b_owner ? "shared" : "copy", m.where_b, m.what + " " + key[m.a].id + "'s " + m.where_a});
}

}  // namespace

namespace {

// Typed-command matches of student s with each earlier one, each shared run counted once however
// often it was typed; a copy where those runs cover half of both students' distinct own commands,
// so that one natural stretch that two honest walks share, typed in session after session, is not.
void command_copies(size_t s, const std::vector<std::vector<Print>> &prints,
                    std::unordered_map<uint64_t, std::pair<size_t, std::string>> &seen,
                    std::map<std::pair<size_t, size_t>, Match> &found)
{
    std::map<size_t, std::pair<std::set<uint64_t>, std::pair<std::string, std::string>>> hits;  // other -> runs, first places
    for (const Print &p : prints[s])
        for (const auto &[h, where] : p.commands) {
            auto [it, first] = seen.emplace(h, std::pair{s, where});
            if (!first && it->second.first != s) {
                auto &[runs, places] = hits[it->second.first];
                if (runs.empty())
                    places = {it->second.second, where};
                runs.insert(h);
            }
        }
    auto typed = [&](size_t who) {
        std::set<uint64_t> own;
        size_t unnamed = 0;  // a print that counts its commands without naming them adds its count
        for (const Print &p : prints[who]) {
            own.insert(p.own.begin(), p.own.end());
            unnamed += p.own.empty() ? p.typed : 0;
        }
        return own.size() + unnamed;
    };
    for (const auto &[other, hit] : hits) {
        size_t covered = hit.first.size() + command_run - 1;
        if (2 * covered >= std::max(typed(other), typed(s)))
            found.emplace(std::pair{other, s}, Match{other, s, hit.second.first, hit.second.second,
                                                     "typed " + std::to_string(covered) + " of its own commands in the same order as"});
    }
}

}  // namespace

std::vector<CopyFlag> find_copies(const std::vector<std::vector<Print>> &prints, const std::vector<KeyRow> &key)
{
    std::unordered_map<std::string, std::pair<size_t, std::string>> whole;
    std::unordered_map<uint64_t, std::pair<size_t, std::string>> commands, lines;
    std::map<std::pair<size_t, size_t>, Match> found;
    for (size_t s = 0; s < prints.size(); ++s) {
        for (const Print &p : prints[s]) {
            auto [w, fresh] = whole.emplace(p.sha, std::pair{s, p.recording});
            if (!fresh && w->second.first != s)
                found.emplace(std::pair{w->second.first, s},
                              Match{w->second.first, s, w->second.second, p.recording, "is byte for byte the recording"});
            for (const auto &[h, where] : p.lines) {
                auto [it, first] = lines.emplace(h, std::pair{s, where});
                if (!first && it->second.first != s)
                    found.emplace(std::pair{it->second.first, s},
                                  Match{it->second.first, s, it->second.second, where,
                                        "shows " + std::to_string(line_run) + " or more lines that are the same as in"});
            }
        }
        command_copies(s, prints, commands, found);
    }
    std::vector<CopyFlag> out;
    for (const auto &[pair, m] : found)
        flag_pair(m, prints, key, out);
    return out;
}

}  // namespace kg
