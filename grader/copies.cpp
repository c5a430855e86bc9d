// Find copies: only fingerprints are kept per student, never the text. Two hand-ins share a
// copy when their typed commands match, in order, beyond what the student docs give everyone,
// or when lines that show node links match in a row; identical logs are one recording in two.
#include "grade.hpp"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <map>
#include <set>
#include <unordered_map>

namespace kg {

namespace {

constexpr size_t command_run = 4;  // distinct own commands in a row that make a copy
constexpr size_t line_run = 8;      // lines of the own nodes in a row: fewer, two honest chains share by chance
// Commands a copy covers at the least, unless the sessions go alike command by command: two honest
// short walks share a run of four by chance.
constexpr size_t fewest_copied = command_run + 1;
// Shorter commands ("p $n", "x/a $p") are what everyone types: they say nothing alone.
constexpr size_t shortest_distinctive = 6;
// A run is a copy where it covers at least half of the longer session's own commands: 1 / copied_share.
constexpr size_t copied_share = 2;

// Commands that every student types in their own way and that say nothing alone: moving, stopping, listing.
bool distinctive(const std::string &c, const std::set<std::string> &common)
{
    if (c.size() < shortest_distinctive || common.count(c))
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

// A command with its numbers as "#" and its convenience variables numbered in the order the
// recording first names them: typed addresses are the same in every kit and differ only by the
// chain's order, so two honest students typing them would share runs by chance, and a copier who
// renames $n to $node throughout changes nothing. gdb's own ($_, $_streq, $1, $$2) keep theirs.
std::string folded_command(const std::string &c, std::map<std::string, size_t> &names)
{
    std::string out;
    for (size_t i = 0; i < c.size(); ++i) {
        unsigned char ch = c[i];
        if (ch == '$' && i + 1 < c.size() && std::isalpha(static_cast<unsigned char>(c[i + 1]))) {
            size_t end = i + 1;
            while (end < c.size() && (std::isalnum(static_cast<unsigned char>(c[end])) || c[end] == '_'))
                ++end;
            auto [it, fresh] = names.try_emplace(c.substr(i + 1, end - i - 1), names.size());
            out += "$" + std::to_string(it->second) + "v";
            i = end - 1;
            continue;
        }
        if (!std::isdigit(ch)) {
            out += c[i];
            continue;
        }
        out += '#';
        while (i + 1 < c.size() && (std::isxdigit(static_cast<unsigned char>(c[i + 1])) || c[i + 1] == 'x'))
            ++i;
    }
    return out;
}

// "x/a 0x5555555581d8", "x/2gx 93824992248024": memory read at an address typed in, kept whole.
bool at_typed_address(const std::string &c)
{
    size_t blank = c.find(' ');
    if (blank == std::string::npos || c.compare(0, 1, "x") != 0 || (blank > 1 && c[1] != '/'))
        return false;
    std::string arg = c.substr(blank + 1);
    return !arg.empty() && arg.find_first_not_of("0123456789abcdefABCDEFx") == std::string::npos && std::isdigit(static_cast<unsigned char>(arg[0]));
}

struct Item {
    uint32_t line;
    uint64_t print;
};

// Fingerprints of each run of `run` items; with `distinct`, only runs whose items all differ, so
// that a walk alternating two commands, which anyone may type alike, makes none.
std::vector<Shingle> shingles(const std::vector<Item> &items, size_t run, bool distinct)
{
    std::vector<Shingle> out;
    for (size_t i = 0; i + run <= items.size(); ++i) {
        uint64_t h = 0;
        bool differ = true;
        for (size_t k = 0; k < run; ++k) {
            h = fingerprint(std::string_view(reinterpret_cast<const char *>(&items[i + k].print), sizeof(uint64_t)), h);
            for (size_t j = 0; distinct && j < k; ++j)
                differ = differ && items[i + j].print != items[i + k].print;
        }
        if (differ || !distinct)
            out.push_back({h, items[i].line});
    }
    return out;
}

size_t distinct_count(const std::vector<Item> &items, std::vector<uint64_t> *keep = nullptr)
{
    std::vector<uint64_t> all;
    for (const Item &i : items)
        all.push_back(i.print);
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    size_t n = all.size();
    if (keep)
        *keep = std::move(all);
    return n;
}

}  // namespace

Print print_of(const Recording &r, const Facts &facts, const std::set<std::string> &common)
{
    Print p{r.name, r.sha, {}, {}, {}, {}, {}, {}, 0};
    if (!r.marks.empty())
        if (auto m = parse_mark(r.lines[r.marks[0]]))
            p.mark_sum = m->quiz_sum;
    std::vector<Item> typed, addressed;
    std::map<std::string, size_t> names;  // convenience variables, numbered as first named
    for (const Command &c : r.commands) {
        std::string_view w = std::string_view(c.text).substr(0, c.text.find_first_of(" /"));
        p.skeleton = fingerprint(w, p.skeleton + 1);
        uint32_t line = uint32_t(std::min<size_t>(c.line + 1, UINT32_MAX));
        auto add = [&](const std::string &t) {
            if (at_typed_address(t) && (addressed.empty() || addressed.back().print != fingerprint(t)))
                addressed.push_back({line, fingerprint(t)});
            if (!distinctive(t, common))
                return;
            uint64_t f = fingerprint(folded_command(t, names));
            if (typed.empty() || typed.back().print != f)
                typed.push_back({line, f});
        };
        add(c.text);
        for (const std::string &b : c.body)
            add(b);
    }
    p.commands = shingles(typed, command_run, true);
    p.typed = distinct_count(typed, &p.own);
    p.addressed = shingles(addressed, command_run, true);
    p.addresses = distinct_count(addressed);
    // Lines that show the kit's own nodes; a dump of the table, the same in every kit, only where it shows a link.
    std::vector<Item> shown;
    for (const auto &[l, slots] : slots_by_line(r, facts)) {
        const std::string &text = r.lines[l];
        bool dump = text.rfind("0x", 0) == 0 && text.find(':') != std::string::npos;
        if (!dump || slots.size() > 1)
            shown.push_back({uint32_t(std::min<size_t>(l + 1, UINT32_MAX)), fingerprint(trimmed(text))});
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

// Where a run was first seen: no text, only which student's which recording, and the line.
struct Seen {
    uint32_t student, print, line;
};
using Runs = std::unordered_map<uint64_t, Seen>;

std::string place(const Print &p, const Shingle &s)
{
    return p.recording + ":" + std::to_string(s.line);
}
std::string place(const std::vector<std::vector<Print>> &prints, const Seen &at)
{
    return prints[at.student][at.print].recording + ":" + std::to_string(at.line);
}

// Runs of student s shared with each earlier one, each shared run counted once however often it
// was typed; a copy where those runs cover half of both students' distinct own items and more
// than one short walk holds, so that a natural stretch that two honest walks share is not.
bool same_skeleton(const std::vector<Print> &a, const std::vector<Print> &b)
{
    for (const Print &p : a)
        for (const Print &q : b)
            if (p.skeleton != 0 && p.skeleton == q.skeleton)
                return true;
    return false;
}

template <class RunsOf, class Count>
void shared_runs(size_t s, const std::vector<std::vector<Print>> &prints, Runs &seen, std::map<std::pair<size_t, size_t>, Match> &found,
                 RunsOf runs_of, Count count, const std::vector<KeyRow> *other_chains_only, const std::string &what)
{
    std::map<size_t, std::pair<std::set<uint64_t>, std::pair<std::string, std::string>>> hits;  // other -> runs, first places
    for (size_t i = 0; i < prints[s].size(); ++i)
        for (const Shingle &sh : runs_of(prints[s][i])) {
            const Print &p = prints[s][i];
            auto [it, first] = seen.try_emplace(sh.print, Seen{uint32_t(s), uint32_t(i), sh.line});
            if (first)
                continue;
            size_t other = it->second.student;
            if (other == s || (other_chains_only && (*other_chains_only)[other].chain == (*other_chains_only)[s].chain))
                continue;
            auto &[shared, places] = hits[other];
            if (shared.empty())
                places = {place(prints, it->second), place(p, sh)};
            shared.insert(sh.print);
        }
    for (const auto &[other, hit] : hits) {
        size_t covered = hit.first.size() + command_run - 1;
        // A short walk shared whole is a copy only where the sessions around it go alike too.
        bool alike = covered >= fewest_copied || same_skeleton(prints[other], prints[s]);
        if (alike && copied_share * covered >= std::max(count(other), count(s)))
            found.emplace(std::pair{other, s}, Match{other, s, hit.second.first, hit.second.second,
                                                     what.substr(0, what.find('#')) + std::to_string(covered) + what.substr(what.find('#') + 1)});
    }
}

}  // namespace

std::vector<CopyFlag> find_copies(const std::vector<std::vector<Print>> &prints, const std::vector<KeyRow> &key)
{
    std::unordered_map<std::string, std::pair<size_t, std::string>> whole;
    Runs commands, addressed, lines;
    std::vector<size_t> typed_n, addresses_n;  // each student's distinct own commands, and typed addresses
    for (const std::vector<Print> &student : prints) {
        std::vector<uint64_t> own;
        size_t unnamed = 0, addresses = 0;  // a print that counts its commands without naming them adds its count
        for (const Print &p : student) {
            own.insert(own.end(), p.own.begin(), p.own.end());
            unnamed += p.own.empty() ? p.typed : 0;
            addresses += p.addresses;
        }
        std::sort(own.begin(), own.end());
        typed_n.push_back(size_t(std::unique(own.begin(), own.end()) - own.begin()) + unnamed);
        addresses_n.push_back(addresses);
    }
    auto typed = [&](size_t who) { return typed_n[who]; };
    auto addresses = [&](size_t who) { return addresses_n[who]; };
    std::map<std::pair<size_t, size_t>, Match> found;
    for (size_t s = 0; s < prints.size(); ++s) {
        for (size_t i = 0; i < prints[s].size(); ++i) {
            const Print &p = prints[s][i];
            auto [w, fresh] = whole.emplace(p.sha, std::pair{s, p.recording});
            if (!fresh && w->second.first != s)
                found.emplace(std::pair{w->second.first, s},
                              Match{w->second.first, s, w->second.second, p.recording, "is byte for byte the recording"});
            for (const Shingle &sh : p.lines) {
                auto [it, first] = lines.try_emplace(sh.print, Seen{uint32_t(s), uint32_t(i), sh.line});
                if (!first && it->second.student != s)
                    found.emplace(std::pair{size_t(it->second.student), s},
                                  Match{it->second.student, s, place(prints, it->second), place(p, sh),
                                        "shows " + std::to_string(line_run) + " or more lines that are the same as in"});
            }
        }
        shared_runs(s, prints, commands, found, [](const Print &p) -> const std::vector<Shingle> & { return p.commands; }, typed, nullptr,
                    "typed # of its own commands in the same order as");
        // The same addresses in the same order walk the same chain: between kits of other chains, a copied walk.
        shared_runs(s, prints, addressed, found, [](const Print &p) -> const std::vector<Shingle> & { return p.addressed; }, addresses,
                    &key, "read memory at # addresses typed in the same order as");
    }
    std::vector<CopyFlag> out;
    for (const auto &[pair, m] : found)
        flag_pair(m, prints, key, out);
    return out;
}

}  // namespace kg
