// Look for evidence: the student's own chain, seen link by link in what gdb printed in reply to
// commands that read memory, however it was printed: <nodes+N>, "nodes + N in section", raw or
// decimal addresses, offsets from nodes, slot numbers a student's expression computed.
#include "grade.hpp"
#include "quotations.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

namespace kg {

namespace {

std::string_view first_word(std::string_view s)
{
    size_t end = s.find_first_of(" /");
    return s.substr(0, end);
}

// An expression that reads nothing: only numbers, string literals and operators.
bool literal_only(std::string_view args)
{
    for (size_t i = 0; i < args.size(); ++i) {
        char c = args[i];
        if (c == '"') {  // a string literal, escapes and all
            for (++i; i < args.size() && args[i] != '"'; ++i)
                i += args[i] == '\\';
            continue;
        }
        if (c == '0' && i + 1 < args.size() && (args[i + 1] == 'x' || args[i + 1] == 'X')) {
            for (i += 2; i < args.size() && std::isxdigit(static_cast<unsigned char>(args[i])); ++i) {
            }
            --i;
            continue;
        }
        if (c == '$' || c == '_' || std::isalpha(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

bool print_like(std::string_view w)
{
    for (std::string_view p : {"print", "p", "printf", "output", "call", "inspect", "display", "while", "if", "dprintf"})
        if (w == p)
            return true;
    return false;
}

bool simple_reads(std::string_view text)
{
    std::string_view w = first_word(text);
    for (std::string_view none : {"echo", "shell", "!", "pipe", "|", "python", "py", "pi", "python-interactive", "help", "apropos",
                                  "define", "document", "make", "show", "guile", "source", "so"})
        if (w == none)
            return false;
    if (!text.empty() && text[0] == '!')
        return false;
    if (print_like(w) && w != "while" && w != "if") {
        std::string_view args = text.substr(std::min(text.size(), w.size()));
        if (!args.empty() && args[0] == '/')  // the format, such as /x
            args.remove_prefix(std::min(args.size(), args.find(' ')));
        return !literal_only(args);
    }
    return true;
}

}  // namespace

bool reads_memory(const Command &c)
{
    std::string_view w = first_word(c.text);
    if (w != "while" && w != "if")
        return simple_reads(c.text);
    for (const std::string &b : c.body)  // a loop counts by what its body prints
        if (first_word(b) != "end" && print_like(first_word(b)) && simple_reads(b))
            return true;
    return false;
}

namespace {

struct Token {
    enum { address, offset, decimal } kind;
    long value;
};

std::vector<Token> tokens(std::string_view s)
{
    std::vector<Token> out;
    for (size_t i = 0; i < s.size();) {
        if (s.compare(i, 2, "0x") == 0) {
            size_t j = i + 2;
            while (j < s.size() && j - i < 18 && std::isxdigit(static_cast<unsigned char>(s[j])))
                ++j;
            if (auto v = number(s.substr(i, j - i)))
                out.push_back({Token::address, *v});
            i = j;
        } else if (s.compare(i, 6, "<nodes") == 0) {
            size_t j = i + 6, close = s.find('>', j);
            auto v = s.compare(j, 1, ">") == 0 ? std::optional<long>(0)
                     : s.compare(j, 1, "+") == 0 && close != s.npos ? number(s.substr(j + 1, close - j - 1))
                                                                    : std::nullopt;
            if (v)
                out.push_back({Token::offset, *v});
            i = close == s.npos ? s.size() : close + 1;
        } else if (s.compare(i, 8, "nodes + ") == 0 || s.compare(i, 17, "nodes in section ") == 0) {
            size_t j = i + 8, end = s.find_first_not_of("0123456789", j);
            auto v = s[i + 6] == 'i' ? std::optional<long>(0) : number(s.substr(j, end - j));
            if (v && s.compare(end == s.npos ? s.size() : end, 11, " in section") == 0)
                out.push_back({Token::offset, *v});
            i = s[i + 6] == 'i' ? i + 17 : j;  // forward only: the line is read once, in linear time
        } else if (std::isdigit(static_cast<unsigned char>(s[i])) &&
                   (i == 0 || !(std::isalnum(static_cast<unsigned char>(s[i - 1])) || s[i - 1] == '$' || s[i - 1] == '_' ||
                                s[i - 1] == '+' || s[i - 1] == '.'))) {
            size_t j = s.find_first_not_of("0123456789", i);
            j = j == s.npos ? s.size() : j;
            if (auto v = j - i <= 18 ? number(s.substr(i, j - i)) : std::nullopt; v && (j == s.size() || !std::isalpha(s[j])))
                out.push_back({Token::decimal, *v});
            i = j;
        } else
            ++i;
    }
    return out;
}

struct Table {
    long base = 0;  // where nodes lay in this session, once known
    long size, count, link;
    std::optional<int> slot(const Token &t, bool small) const
    {
        long v = t.value;
        if (t.kind == Token::offset)
            return v < size * count ? std::optional<int>(v / size) : std::nullopt;
        if (t.kind == Token::decimal && v < (1l << 16)) {
            if (!small)
                return std::nullopt;
            if (v >= size && v % size == 0 && v / size < count)
                return int(v / size);
            return v < count ? std::optional<int>(v) : std::nullopt;
        }
        if (base && v >= base && v < base + size * count)
            return int((v - base) / size);
        return std::nullopt;
    }
};

// Where nodes lay: from a printed "ADDRESS <nodes+N>", else from the addresses that fall on a
// node's start where a page-aligned load of the built quiz would put it.
long learn_base(const Recording &r, const std::vector<const Command *> &counted, const Table &t)
{
    std::map<long, long> votes;
    for (const Command *c : counted)
        for (size_t l : c->output) {
            std::vector<Token> ts = tokens(r.lines[l]);
            for (size_t i = 0; i < ts.size(); ++i) {
                if (ts[i].kind == Token::offset && i > 0 && ts[i - 1].kind == Token::address)
                    votes[ts[i - 1].value - ts[i].value] += 100;
                if (ts[i].kind != Token::offset && ts[i].value >= (1l << 16))  // raw or decimal addresses
                    for (long k = 0; k < t.count; ++k)
                        if (((ts[i].value - t.link - k * t.size) & 4095) == 0)
                            ++votes[ts[i].value - k * t.size];
            }
        }
    auto best = std::max_element(votes.begin(), votes.end(), [](auto &a, auto &b) { return a.second < b.second; });
    return best != votes.end() && best->second >= 2 ? best->first : 0;
}

void add_link(Walk &w, std::optional<int> &last, int slot)
{
    w.slots.insert(slot);
    if (last && *last != slot)
        w.links.insert({*last, slot});
    last = slot;
}

void read_command(const Recording &r, const Command &c, const Table &t, Walk &w, std::optional<int> &last)
{
    bool small = print_like(first_word(c.text));
    std::vector<std::optional<int>> column_last;
    for (size_t l : c.output) {
        std::vector<Token> ts = tokens(r.lines[l]);
        std::optional<int> in_line;
        size_t column = 0;
        for (const Token &tok : ts) {
            auto s = t.slot(tok, small);
            if (tok.kind == Token::decimal && tok.value < (1l << 16)) {
                if (column_last.size() <= column)
                    column_last.resize(column + 1);
                if (s)  // the same column, line after line: a loop's computed slots
                    add_link(w, column_last[column], *s);
                ++column;
            }
            if (!s)
                continue;
            add_link(w, in_line, *s);
            if (tok.kind != Token::decimal || ts.size() == 1)  // "$5 = 13": one value per reply
                add_link(w, last, *s);
        }
    }
}

// The quiz's own reply to a right answer, however the number reached it (typed, `run < file`,
// `run <<< N`, a breakpoint and `continue`): "N: " and the completing quotation, then "Correct!".
// The line may follow the prompt on the same line, where the input was no terminal.
std::optional<long> quoted_position(std::string_view l)
{
    constexpr std::string_view prompt = "enter a number from 0 to ";
    for (size_t p = l.find(prompt); p != l.npos; p = l.find(prompt))
        l.remove_prefix(std::min(l.size(), l.find(": ", p) == l.npos ? l.size() : l.find(": ", p) + 2));
    size_t colon = l.find(": ");
    if (colon == l.npos || l.substr(colon + 2) != quotations[completing_quotation])
        return std::nullopt;
    std::string_view n = l.substr(0, colon);  // as the quiz's "%d" prints it
    bool minus = n.starts_with('-');
    if (n.size() <= size_t(minus) || n.size() > 11 || n.find_first_not_of("0123456789", minus) != n.npos)
        return std::nullopt;
    std::optional<long> v = number(n.substr(minus));
    return v ? std::optional<long>(minus ? -*v : *v) : std::nullopt;
}

// Commands whose output gdb or the shell writes, never the quiz: what they print proves nothing.
bool prints_itself(std::string_view w)
{
    for (std::string_view p : {"echo", "printf", "print", "p", "output", "call", "shell", "!", "pipe", "|", "python", "py", "pi",
                               "python-interactive", "guile", "gu", "eval", "dprintf", "inspect"})
        if (w == p)
            return true;
    return !w.empty() && w[0] == '!';
}

// The quiz's reply and its verdict may lie in different commands' output (a breakpoint between
// them), so the last quotation line seen carries over until "Correct!" or the next run. Inside a
// command, lines that a sourced file's or a user command's own echo, printf or shell printed
// (trace-commands shows each as "++echo ...") are skipped.
constexpr long no_quotation = LONG_MIN;  // the quiz prints an int: never a position it read

void read_correct(const Recording &r, const Command &c, Walk &w, long &quoted)
{
    bool skipping = prints_itself(first_word(c.text));
    if (c.output.empty())
        return;
    size_t next = 0;  // the command's lines run from its own to its last output, trace-commands' echoes among them
    for (size_t l = c.line + 1; l <= c.output.back() && l < r.lines.size(); ++l) {
        std::string_view line = r.lines[l];
        bool output = next < c.output.size() && c.output[next] == l;
        next += output;
        if (!output) {
            if (line.starts_with("++"))
                skipping = prints_itself(first_word(trimmed(line.substr(line.find_first_not_of('+')))));
            continue;
        }
        if (skipping)
            continue;
        if (line.starts_with("Starting program: ") || line.starts_with("[Inferior "))
            quoted = no_quotation;
        if (auto n = quoted_position(line))
            quoted = *n;
        else if (trimmed(line) == "Correct!" && quoted != no_quotation) {
            w.correct.push_back(quoted);
            quoted = no_quotation;
        }
    }
}

std::string sourced_file(std::string_view text)
{
    std::string_view w = first_word(text);
    if (w != "source" && w != "so")
        return {};
    std::string path = trimmed(text.substr(w.size()));
    while (path.rfind("-", 0) == 0)  // -v, -s
        path = trimmed(path.substr(std::min(path.size(), path.find(' '))));
    return path;
}

}  // namespace

void read_walk(const Recording &r, const Facts &facts, const std::set<std::string> &handed_files, Walk &walk)
{
    Table t{0, facts.get("node-size"), 15, facts.get("nodes-at")};
    std::vector<const Command *> counted;
    long quoted = no_quotation;
    for (const Command &c : r.commands) {
        std::string file = sourced_file(c.text);
        if (!file.empty()) {
            std::string base = file.substr(file.rfind('/') == std::string::npos ? 0 : file.rfind('/') + 1);
            if (handed_files.count(base))
                counted.push_back(&c);
            else if (base != "session.gdb")  // the handout's own, sourced again: it reads nothing
                walk.sourced_missing.push_back(r.name + ":" + std::to_string(c.line + 1) + ": source " + file);
        } else if (reads_memory(c))
            counted.push_back(&c);
        read_correct(r, c, walk, quoted);
    }
    t.base = learn_base(r, counted, t);
    std::optional<int> last;
    std::set<int> before = std::move(walk.slots);
    walk.slots.clear();
    for (const Command *c : counted)
        read_command(r, *c, t, walk, last);
    walk.slots_by_recording.push_back(walk.slots);
    walk.slots.insert(before.begin(), before.end());
}

std::vector<std::pair<size_t, std::vector<int>>> slots_by_line(const Recording &r, const Facts &facts)
{
    Table t{0, facts.get("node-size"), 15, facts.get("nodes-at")};
    Command all{"print", {}, 0, {}};  // with nothing to tell output from typing, every line
    std::vector<const Command *> counted;
    if (!r.timed) {
        for (size_t l = 0; l < r.lines.size(); ++l)
            if (r.lines[l].rfind('+', 0) != 0)  // trace-commands' echo
                all.output.push_back(l);
        counted.push_back(&all);
    } else
        for (const Command &c : r.commands)
            if (reads_memory(c) && sourced_file(c.text).empty())
                counted.push_back(&c);
    t.base = learn_base(r, counted, t);
    std::vector<std::pair<size_t, std::vector<int>>> out;
    for (const Command *c : counted) {
        bool small = print_like(first_word(c->text));
        for (size_t l : c->output) {
            std::vector<int> slots;
            size_t numbers = 0, addressed = 0;  // a lone small number ("$3 = 1") shows no node
            for (const Token &tok : tokens(r.lines[l]))
                if (auto s = t.slot(tok, small)) {
                    (tok.kind == Token::decimal && tok.value < (1l << 16) ? numbers : addressed) += 1;
                    if (slots.empty() || slots.back() != *s)
                        slots.push_back(*s);
                }
            if (addressed > 0 || numbers > 1)
                out.push_back({l, std::move(slots)});
        }
    }
    return out;
}

size_t chain_seen(const Walk &walk, const std::vector<long> &chain)
{
    if (chain.empty() || !walk.slots.count(int(chain[0])))
        return 0;
    // A step counts where gdb showed the link, or where one session stopped at the node before
    // and another, which did not show that node, went on from this one (walking past the first
    // part silently): each part is then shown in order.
    auto resumed = [&](int before, int node) {
        bool stopped = false, went_on = false;
        for (const std::set<int> &s : walk.slots_by_recording) {
            stopped = stopped || (s.count(before) && !s.count(node));
            went_on = went_on || (s.count(node) && !s.count(before));
        }
        return stopped && went_on;
    };
    size_t n = 1;
    while (n < chain.size() && (walk.links.count({int(chain[n - 1]), int(chain[n])}) || resumed(int(chain[n - 1]), int(chain[n]))))
        ++n;
    return n;
}

std::vector<Hint> read_hints(std::string_view log, std::vector<std::string> &bad_lines)
{
    std::vector<Hint> hints;
    std::vector<std::string> lines = split_lines(log);
    for (size_t n = 0; n < lines.size() && hints.size() < 1000; ++n) {
        const std::string &l = lines[n];
        size_t a = l.find(' '), b = a == std::string::npos ? a : l.find(' ', a + 1);
        // Byte by byte, as unsigned: the log is hostile, and no locale or NUL may make a byte pass.
        auto digit = [](unsigned char c) { return c >= '0' && c <= '9'; };
        bool when = a == 20;
        for (size_t i = 0; when && i < 20; ++i) {
            unsigned char c = l[i], want = i == 4 || i == 7 ? '-' : i == 10 ? 'T' : i == 13 || i == 16 ? ':' : i == 19 ? 'Z' : 0;
            when = want ? c == want : digit(c);
        }
        std::string label = b == std::string::npos ? std::string() : l.substr(a + 1, b - a - 1);
        auto stage = b == std::string::npos ? std::nullopt : number(l.substr(b + 1));
        bool label_ok = !label.empty() && label.size() <= 8 && static_cast<unsigned char>(label[0]) >= 'A' &&
                        static_cast<unsigned char>(label[0]) <= 'Z' &&
                        std::all_of(label.begin() + 1, label.end(), [&](char c) { return digit(c) || c == '.'; });
        if (!when || !label_ok || !stage || *stage < 1 || *stage > 99) {
            if (bad_lines.size() < 20)
                bad_lines.push_back("hints.log:" + std::to_string(n + 1) + ": " + l.substr(0, 120));
            continue;
        }
        hints.push_back({l.substr(0, 20), label, *stage});
    }
    return hints;
}

}  // namespace kg
