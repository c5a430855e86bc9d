// Look for evidence: the student's own chain, seen link by link in what gdb printed in reply to
// commands that read memory, however it was printed: <nodes+N>, "nodes + N in section", raw or
// decimal addresses, offsets from nodes, slot numbers a student's expression computed.
#include "grade.hpp"
#include "hint_format.hpp"
#include "kit_texts.hpp"
#include "quotations.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

namespace kg {

namespace {

// What the walk reads as what, and how much of a hostile recording it quotes.
constexpr long smallest_address = 1l << 16;    // below it a number is a count, a slot or an offset; above, an address
constexpr size_t most_number_digits = 18;       // 0x and 16 hex digits, or a decimal long: longer runs are no value
constexpr size_t most_position_digits = 11;     // the quiz's "%d" of an int, sign and all
constexpr long page_mask = 4095;                // a load moves the quiz by whole pages of 4 KiB
constexpr long printed_base_votes = 100;        // a printed "ADDRESS <nodes+N>" outweighs any count of page-aligned guesses
constexpr long fewest_base_votes = 2;           // one address on a node's page offset may be chance
constexpr size_t most_quoted_lines = 20;        // of each cheat class, enough lines to show it
constexpr size_t fewest_typed_slots = 2;        // one small number in a reply may be a count; two are slots typed in
constexpr size_t most_hints = 1000;              // hints.log's lines: no student asks more
constexpr long most_hint_stage = 99;
constexpr size_t line_width = 120, command_width = 60, shown_width = 100, stranger_width = 80;

std::string_view first_word(std::string_view s)
{
    size_t end = s.find_first_of(" /");
    return s.substr(0, end);
}

// An expression that reads nothing: only numbers, string literals, operators, and convenience
// variables that hold nothing but values typed in (`set $c = {0, 5, 9}`).
bool literal_only(std::string_view args, const std::set<std::string, std::less<>> *typed_in = nullptr)
{
    for (size_t i = 0; i < args.size(); ++i) {
        char c = args[i];
        if (c == '$' && typed_in) {
            size_t end = i + 1;
            while (end < args.size() && (std::isalnum(static_cast<unsigned char>(args[end])) || args[end] == '_'))
                ++end;
            if (end > i + 1 && typed_in->count(args.substr(i + 1, end - i - 1))) {
                i = end - 1;
                continue;
            }
        }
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

// gdb runs a command by any unambiguous start of its name: those of the commands that read
// nothing, as far as each is unambiguous, stand for the command.
std::string_view canonical(std::string_view w)
{
    static constexpr std::pair<std::string_view, size_t> shortest[] = {
        {"echo", 2},   {"shell", 3}, {"source", 3}, {"eval", 2},   {"output", 3},   {"pipe", 3},
        {"python", 3}, {"guile", 3}, {"alias", 3},  {"dprintf", 2}, {"document", 3}, {"define", 6},
    };
    for (const auto &[name, at_least] : shortest)
        if (w.size() >= at_least && name.starts_with(w))
            return name;
    return w;
}

// What one recording made for itself, in the order it was typed: aliases, user commands, and
// convenience variables that hold only values typed in.
struct Defined {
    std::map<std::string, std::string, std::less<>> aliases;  // name -> the command it stands for
    std::map<std::string, std::vector<std::string>, std::less<>> commands;
    std::set<std::string, std::less<>> typed_in;
};

// The command as gdb runs it: aliases expanded (an alias of an alias too), prefixes named whole.
std::string resolved(std::string_view text, const Defined &d)
{
    std::string out(text);
    for (int depth = 0; depth < 8; ++depth) {
        std::string_view w = std::string_view(out).substr(0, out.find_first_of(" /"));
        auto a = d.aliases.find(w);
        if (a == d.aliases.end())
            break;
        out = a->second + out.substr(w.size());
    }
    std::string_view w = std::string_view(out).substr(0, out.find_first_of(" /"));
    return std::string(canonical(w)) + out.substr(w.size());
}

// "alias [-a] [--] NAME = COMMAND", as typed or as a traced file ran it.
void note_alias(std::string_view text, Defined &d)
{
    size_t eq = text.find('=');
    if (eq == text.npos)
        return;
    std::string name = trimmed(text.substr(text.find(' ') == text.npos ? text.size() : text.find(' '), eq - text.find(' ')));
    while (name.starts_with("-"))
        name = trimmed(name.substr(std::min(name.size(), name.find(' '))));
    std::string target = trimmed(text.substr(eq + 1));
    if (!name.empty() && name.find(' ') == name.npos && !target.empty())
        d.aliases[name] = target;
}

// The right side of an assignment at the top of an expression ("$c = {0, 5, 9}"), if there is one.
std::optional<std::pair<std::string, std::string_view>> assignment(std::string_view expr)
{
    expr = std::string_view(expr).substr(expr.find_first_not_of(' ') == expr.npos ? expr.size() : expr.find_first_not_of(' '));
    if (!expr.starts_with('$'))
        return std::nullopt;
    size_t end = 1;
    while (end < expr.size() && (std::isalnum(static_cast<unsigned char>(expr[end])) || expr[end] == '_'))
        ++end;
    size_t eq = expr.find_first_not_of(' ', end);
    if (end == 1 || eq == expr.npos || expr[eq] != '=' || expr.substr(eq, 2) == "==")
        return std::nullopt;
    return std::pair{std::string(expr.substr(1, end - 1)), expr.substr(eq + 1)};
}

bool print_like(std::string_view w)
{
    for (std::string_view p : {"print", "p", "printf", "output", "call", "inspect", "display", "while", "if", "dprintf"})
        if (w == p)
            return true;
    return false;
}

bool simple_reads(std::string_view text, const Defined *d = nullptr)
{
    std::string_view w = first_word(text);
    if (w == "eval")  // what it runs shows only in trace-commands' echo; by its arguments, as print
        return !literal_only(text.substr(w.size()), d ? &d->typed_in : nullptr);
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
        if (auto a = assignment(args))  // "p $c = {0, 5, 9}" shows what was typed, nothing read
            return !literal_only(a->second, d ? &d->typed_in : nullptr);
        return !literal_only(args, d ? &d->typed_in : nullptr);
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

// reads_memory, with what the recording defined: an alias is its command, a user command counts
// by its body, as a loop does.
bool reads_with(std::string_view text, const std::vector<std::string> &body, const Defined &d)
{
    std::string real = resolved(text, d);
    std::string_view w = first_word(real);
    auto user = d.commands.find(w);
    const std::vector<std::string> *lines = w == "while" || w == "if" ? &body : user != d.commands.end() ? &user->second : nullptr;
    if (!lines)
        return simple_reads(real, &d);
    for (const std::string &b : *lines) {
        std::string rb = resolved(b, d);
        if (first_word(rb) != "end" && (print_like(first_word(rb)) || d.commands.count(first_word(rb))) && simple_reads(rb, &d))
            return true;
    }
    return false;
}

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
            while (j < s.size() && j - i < most_number_digits && std::isxdigit(static_cast<unsigned char>(s[j])))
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
            if (auto v = j - i <= most_number_digits ? number(s.substr(i, j - i)) : std::nullopt; v && (j == s.size() || !std::isalpha(s[j])))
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
        if (t.kind == Token::decimal && v < smallest_address) {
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

Table table_of(const Facts &facts)
{
    return {0, facts.node_size, facts.node_count, facts.nodes_at};
}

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
                    votes[ts[i - 1].value - ts[i].value] += printed_base_votes;
                if (ts[i].kind != Token::offset && ts[i].value >= smallest_address)  // raw or decimal addresses
                    for (long k = 0; k < t.count; ++k)
                        if (((ts[i].value - t.link - k * t.size) & page_mask) == 0)
                            ++votes[ts[i].value - k * t.size];
            }
        }
    auto best = std::max_element(votes.begin(), votes.end(), [](auto &a, auto &b) { return a.second < b.second; });
    return best != votes.end() && best->second >= fewest_base_votes ? best->first : 0;
}

void add_link(Walk &w, std::optional<int> &last, int slot)
{
    w.slots.insert(slot);
    if (last && *last != slot)
        w.links.insert({*last, slot});
    last = slot;
}

// The one walk over what the counted commands printed, which the evidence and the copy check
// share: where nodes lay, learned from that output, then each output line's tokens with the node
// slot each one shows, if any, in the order gdb printed them.
template <class OnLine>
void walk_nodes(const Recording &r, const std::vector<const Command *> &counted, Table t, OnLine on_line)
{
    t.base = learn_base(r, counted, t);
    std::vector<std::optional<int>> slots;
    for (const Command *c : counted) {
        bool small = print_like(first_word(c->text));
        for (size_t l : c->output) {
            std::vector<Token> ts = tokens(r.lines[l]);
            slots.clear();
            for (const Token &tok : ts)
                slots.push_back(t.slot(tok, small));
            on_line(*c, l, ts, slots);
        }
    }
}

// Links from one line: slots in the line, a loop's column line after line, and one reply after another.
struct LinkReader {
    Walk &w;
    std::optional<int> last;
    const Command *command = nullptr;
    std::vector<std::optional<int>> column_last;
    void operator()(const Command &c, size_t, const std::vector<Token> &ts, const std::vector<std::optional<int>> &slots)
    {
        if (&c != command)
            command = &c, column_last.clear();
        std::optional<int> in_line;
        size_t column = 0;
        for (size_t i = 0; i < ts.size(); ++i) {
            const Token &tok = ts[i];
            const std::optional<int> &s = slots[i];
            if (tok.kind == Token::decimal && tok.value < smallest_address) {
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
};

// The quiz's own reply to a right answer, however the number reached it (typed, `run < file`,
// `run <<< N`, a breakpoint and `continue`): "N: " and the completing quotation, then "Correct!".
// The line may follow the prompt on the same line, where the input was no terminal.
std::optional<long> quoted_position(std::string_view l)
{
    constexpr std::string_view prompt = quiz_prompt;
    for (size_t p = l.find(prompt); p != l.npos; p = l.find(prompt))
        l.remove_prefix(std::min(l.size(), l.find(": ", p) == l.npos ? l.size() : l.find(": ", p) + 2));
    size_t colon = l.find(": ");
    if (colon == l.npos || l.substr(colon + 2) != quotations[completing_quotation])
        return std::nullopt;
    std::string_view n = l.substr(0, colon);  // as the quiz's "%d" prints it
    bool minus = n.starts_with('-');
    if (n.size() <= size_t(minus) || n.size() > most_position_digits || n.find_first_not_of("0123456789", minus) != n.npos)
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
// them), so the last quotation line seen carries over until "Correct!" or the next run.
constexpr long no_quotation = LONG_MIN;  // the quiz prints an int: never a position it read

void read_correct(std::string_view line, Walk &w, long &quoted)
{
    if (line.starts_with("Starting program: ") || line.starts_with("[Inferior "))
        quoted = no_quotation;
    if (auto n = quoted_position(line))
        quoted = *n;
    else if (trimmed(line) == "Correct!" && quoted != no_quotation) {
        w.correct.push_back(quoted);
        quoted = no_quotation;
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

// Each output line of a command, with what printed it: the command itself, or what
// trace-commands' echo ("+echo ...", "++x/a ...") last showed running inside it (a sourced
// file's commands, a user command's body, a loop's, what eval ran). `trace` sees each echo.
template <class Line, class Trace>
void each_output(const Recording &r, const Command &c, Line on_line, Trace on_trace)
{
    if (c.output.empty())
        return;
    std::string_view printer = c.text;
    bool inner = false, own_seen = false;
    size_t next = 0;  // the command's lines run from its own to its last output, the echoes among them
    for (size_t l = c.line + 1; l <= c.output.back() && l < r.lines.size(); ++l) {
        std::string_view line = r.lines[l];
        bool output = next < c.output.size() && c.output[next] == l;
        next += output;
        if (output) {
            on_line(l, printer, inner);
            continue;
        }
        if (!line.starts_with('+'))
            continue;
        size_t level = line.find_first_not_of('+');
        std::string_view text = line.substr(level == line.npos ? line.size() : level);
        if (!own_seen && level == 1) {  // gdb echoes the command itself first, however the screen shows it
            own_seen = true;
            continue;
        }
        own_seen = true;
        printer = text;
        inner = true;
        on_trace(level, text);
    }
}

// A line that shows a node as gdb prints one: an address, or an offset from nodes.
bool shows_node(std::string_view line)
{
    for (const Token &t : tokens(line))
        if (t.kind == Token::offset || (t.kind == Token::address && t.value >= smallest_address))
            return true;
    return false;
}

std::string where(const Recording &r, size_t line)
{
    return r.name + ":" + std::to_string(line + 1);
}

// What one typed command defines for the commands after it.
void note_definitions(std::string_view real, const Command &c, Defined &d)
{
    std::string_view w = first_word(real);
    if (w == "alias")
        note_alias(real, d);
    else if (w == "define") {
        std::string name = trimmed(real.substr(w.size()));
        if (!name.empty())
            d.commands[name] = c.body;
    } else if (w == "set" || print_like(w)) {
        std::string_view args = real.substr(w.size());
        for (std::string_view v : {" variable ", " var "})
            if (w == "set" && args.starts_with(v))
                args.remove_prefix(v.size() - 1);
        if (!args.empty() && args[0] == '/')
            args.remove_prefix(std::min(args.size(), args.find(' ')));
        if (auto a = assignment(args)) {
            if (literal_only(a->second, &d.typed_in))
                d.typed_in.insert(a->first);
            else
                d.typed_in.erase(a->first);
        }
    }
}

// A sourced file of the hand-in: each command its run echoed at the file's own level must be
// one of the file's lines.
struct SourceCheck {
    std::set<std::string> lines;
    bool after_eval = false;
    std::string stranger;  // the first echoed command the file does not hold
    explicit SourceCheck(std::string_view file)
    {
        for (const std::string &l : split_lines(file))
            if (std::string t = folded(trimmed(l)); !t.empty() && t[0] != '#')
                lines.insert(t);
    }
    void echoed(size_t level, std::string_view text)
    {
        if (level != 1)
            return;  // a loop's body, a user command's
        std::string t = folded(trimmed(text));
        if (!after_eval && stranger.empty() && !lines.count(t))
            stranger = t.substr(0, stranger_width);
        after_eval = first_word(t) == "eval";
    }
};

}  // namespace

Walk read_walk_with(const Recording &r, const Facts &facts, const HandedFiles &handed)
{
    Walk walk;
    Defined d;
    std::vector<Command> kept;  // each command as gdb ran it, with the output lines that count
    long quoted = no_quotation;
    for (const Command &c : r.commands) {
        std::string real = resolved(c.text, d);
        std::string_view w = first_word(real);
        bool hidden = w != first_word(c.text);  // an alias or a start of the name stood for the command
        std::string file = sourced_file(real);
        bool counts = reads_with(c.text, c.body, d);
        std::optional<SourceCheck> check;
        if (!file.empty()) {
            std::string base = file.substr(file.rfind('/') == std::string::npos ? 0 : file.rfind('/') + 1);
            auto h = handed.find(base);
            counts = h != handed.end();
            if (counts && h->second)
                check.emplace(*h->second);
            else if (!counts && base != "session.gdb")  // the handout's own, sourced again: it reads nothing
                walk.sourced_missing.push_back(where(r, c.line) + ": source " + file);
        }
        bool user = d.commands.count(w) > 0;
        Command k{real, {}, c.line, {}};
        size_t typed_slots = 0;
        each_output(
            r, c,
            [&](size_t l, std::string_view printer, bool inner) {
                std::string p = inner ? resolved(printer, d) : real;
                bool by_gdb = inner && (file.empty() || counts) ? !simple_reads(p, &d) : !counts;  // nothing of a file not handed in
                if (!prints_itself(first_word(p)) && !(user && !inner && !counts))
                    read_correct(r.lines[l], walk, quoted);
                if (!by_gdb) {
                    k.output.push_back(l);
                    return;
                }
                if ((inner || hidden || user) && shows_node(r.lines[l]) && walk.disguised.size() < most_quoted_lines)
                    walk.disguised.push_back(where(r, l) + ": " + r.lines[l].substr(0, shown_width) + " (printed by " +
                                             escaped(p, command_width) + ", run as " + escaped(c.text, command_width) + ")");
                if (!inner && print_like(w))
                    for (const Token &tok : tokens(r.lines[l]))
                        typed_slots += tok.kind == Token::decimal && tok.value < facts.node_count;
            },
            [&](size_t level, std::string_view text) {
                if (check)
                    check->echoed(level, text);
                std::string inner_real = resolved(text, d);
                if (std::string f = sourced_file(inner_real); !f.empty()) {  // a file run from inside a command
                    std::string base = f.substr(f.rfind('/') == std::string::npos ? 0 : f.rfind('/') + 1);
                    if (!handed.count(base) && base != "session.gdb")
                        walk.sourced_missing.push_back(where(r, c.line) + ": source " + f + " (run by " + escaped(c.text, command_width) + ")");
                }
            });
        if (check && !check->stranger.empty())
            walk.sourced_other.push_back(where(r, c.line) + ": source " + file + " ran \"" + check->stranger +
                                         "\", which the hand-in's " + file.substr(file.rfind('/') + 1) + " does not hold");
        if (typed_slots >= fewest_typed_slots && walk.typed_values.size() < most_quoted_lines)
            walk.typed_values.push_back(where(r, c.line) + ": " + escaped(c.text, shown_width));
        if (!k.output.empty())
            kept.push_back(std::move(k));
        note_definitions(real, c, d);
    }
    std::vector<const Command *> counted;
    for (const Command &k : kept)
        counted.push_back(&k);
    walk_nodes(r, counted, table_of(facts), LinkReader{walk, {}, nullptr, {}});
    walk.slots_by_recording.push_back(walk.slots);
    return walk;
}

Walk read_walk(const Recording &r, const Facts &facts, const std::set<std::string> &handed_files)
{
    HandedFiles handed;
    for (const std::string &f : handed_files)
        handed[f] = nullptr;
    return read_walk_with(r, facts, handed);
}

void add_walk(Walk &student, Walk recording)
{
    student.links.merge(recording.links);
    student.slots.merge(recording.slots);
    for (std::set<int> &s : recording.slots_by_recording)
        student.slots_by_recording.push_back(std::move(s));
    student.correct.insert(student.correct.end(), recording.correct.begin(), recording.correct.end());
    auto append = [](std::vector<std::string> &to, std::vector<std::string> &from, size_t most) {
        for (std::string &l : from)
            if (to.size() < most)
                to.push_back(std::move(l));
    };
    append(student.sourced_missing, recording.sourced_missing, SIZE_MAX);
    append(student.sourced_other, recording.sourced_other, SIZE_MAX);
    append(student.disguised, recording.disguised, most_quoted_lines);
    append(student.typed_values, recording.typed_values, most_quoted_lines);
}

std::vector<std::pair<size_t, std::vector<int>>> slots_by_line(const Recording &r, const Facts &facts)
{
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
    std::vector<std::pair<size_t, std::vector<int>>> out;
    walk_nodes(r, counted, table_of(facts), [&](const Command &, size_t l, const std::vector<Token> &ts, const std::vector<std::optional<int>> &slots) {
        std::vector<int> shown;
        size_t numbers = 0, addressed = 0;  // a lone small number ("$3 = 1") shows no node
        for (size_t i = 0; i < ts.size(); ++i)
            if (const std::optional<int> &s = slots[i]) {
                (ts[i].kind == Token::decimal && ts[i].value < smallest_address ? numbers : addressed) += 1;
                if (shown.empty() || shown.back() != *s)
                    shown.push_back(*s);
            }
        if (addressed > 0 || numbers > 1)
            out.push_back({l, std::move(shown)});
    });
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

HintsLog read_hints(std::string_view log)
{
    HintsLog read;
    std::vector<Hint> &hints = read.hints;
    std::vector<std::string> &bad_lines = read.bad_lines;
    std::vector<std::string> lines = split_lines(log);
    for (size_t n = 0; n < lines.size() && hints.size() < most_hints; ++n) {
        const std::string &l = lines[n];
        size_t a = l.find(' '), b = a == std::string::npos ? a : l.find(' ', a + 1);
        bool when = a != std::string::npos && hints::is_log_time(l.data(), a);
        std::string label = b == std::string::npos ? std::string() : l.substr(a + 1, b - a - 1);
        auto stage = b == std::string::npos ? std::nullopt : number(l.substr(b + 1));
        bool label_ok = hints::is_label(label.data(), label.size());
        if (!when || !label_ok || !stage || *stage < 1 || *stage > most_hint_stage) {
            if (bad_lines.size() < most_quoted_lines)
                bad_lines.push_back(std::string(hints::log_name) + ":" + std::to_string(n + 1) + ": " + l.substr(0, line_width));
            continue;
        }
        hints.push_back({l.substr(0, hints::log_time_size), label, *stage});
    }
    return read;
}

}  // namespace kg
