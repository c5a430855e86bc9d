// Render recordings, part two: a script(1) log and its timing file become the screen's lines,
// and those lines become the commands typed at gdb's prompt with what each printed.
#include "grade.hpp"
#include "kit_texts.hpp"

#include <algorithm>
#include <charconv>

namespace kg {

namespace {

std::vector<std::string_view> words(std::string_view line)
{
    std::vector<std::string_view> w;
    for (size_t i = 0; i < line.size();) {
        size_t b = line.find_first_not_of(' ', i);
        if (b == std::string_view::npos)
            break;
        size_t e = line.find(' ', b);
        w.push_back(line.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b));
        i = e == std::string_view::npos ? line.size() : e;
        if (w.size() == 4)  // an H line's value may hold blanks; nothing past the fourth word is read
            break;
    }
    return w;
}

// One line of a timing file: "I|O DELAY BYTES" (advanced), "DELAY BYTES" (classic), "H DELAY NAME VALUE".
void timing_line(std::string_view line, Streams &s, std::string_view data, size_t &at, bool &past)
{
    std::vector<std::string_view> w = words(line);
    if (w.size() >= 3 && w[0] == "H") {
        std::string_view value = line.substr(line.find(w[2]) + w[2].size());
        auto v = number(trimmed(value));
        if (w[2] == "COLUMNS" && v)
            s.columns = *v;
        else if (w[2] == "LINES" && v)
            s.rows = *v;
        return;
    }
    bool advanced = w.size() == 3 && (w[0] == "I" || w[0] == "O");
    if (!advanced && w.size() != 2)
        return;
    if (past)
        return;
    std::string_view count = w[advanced ? 2 : 1];
    unsigned long long n = 0;
    auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), n);
    if (ec == std::errc::result_out_of_range)
        n = ~0ull;
    else if (ec != std::errc() || end != count.data() + count.size())
        return;
    size_t bytes = n > data.size() ? data.size() + 1 : size_t(n);
    if (bytes > data.size() - at) {  // at never passes the end, so this cannot wrap
        bytes = data.size() - at;
        past = true;
        s.problem = "the timing file goes past the end of the log; the log is read as far as it goes";
    }
    s.chunks.push_back({advanced && w[0] == "I", data.substr(at, bytes)});
    at += bytes;
}

}  // namespace

Streams split_streams(std::string_view log, std::optional<std::string_view> timing)
{
    Streams s;
    if (log.rfind("Script started on", 0) == 0) {
        size_t eol = log.find('\n');
        log.remove_prefix(eol == std::string_view::npos ? log.size() : eol + 1);
    }
    if (!timing) {
        s.chunks.push_back({false, log});
        return s;
    }
    s.timed = true;
    size_t at = 0;
    bool past = false;
    // Lines end in LF, CRLF or a lone CR, as an editor or a copy through another system leaves them.
    for (size_t start = 0; start < timing->size();) {
        size_t end = timing->find_first_of("\r\n", start);
        if (end == std::string_view::npos)
            end = timing->size();
        timing_line(timing->substr(start, end - start), s, log, at, past);
        start = end + 1;
    }
    return s;
}

std::optional<Mark> parse_mark(std::string_view s)
{
    size_t start = s.find(mark_start);
    if (start == std::string_view::npos)
        return std::nullopt;
    s.remove_prefix(start);
    auto field = [&](std::string_view name) -> std::string {
        size_t at = s.find(name);
        if (at == std::string_view::npos)
            return {};
        std::string_view rest = s.substr(at + name.size());
        return std::string(rest.substr(0, rest.find(", ")));
    };
    return Mark{field(", kit "), field(", lintaver sha256 "), field(", session.gdb sha256 "), field(", program ")};
}

namespace {

bool opens_block(std::string_view command)
{
    size_t blank = command.find(' ');
    std::string_view first = command.substr(0, blank);
    for (std::string_view w : {"while", "if", "define", "document", "commands"})
        if (first == w)
            return true;
    return blank == std::string_view::npos && (first == "python" || first == "python-interactive" || first == "pi");
}

// The ">" of each open block, typed before a body line.
std::string body_text(std::string_view line)
{
    std::string s = trimmed(line);
    while (!s.empty() && s[0] == '>')
        s = trimmed(s.substr(1));
    return s;
}

struct Classifier {
    Recording &r;
    int depth = 0;  // open while/if blocks of the command being typed
    void line(const ScreenLine &l);
    void command(std::string text, bool entered);
};

void Classifier::command(std::string text, bool entered)
{
    if (!entered) {  // a prompt no key ended: gdb's last prompt, or one that a program printed
        if (!r.commands.empty() && !trimmed(text).empty())
            r.commands.back().output.push_back(r.lines.size());
        r.lines.push_back("(gdb) " + text);
        return;
    }
    r.prompted = true;
    Command c;
    c.text = folded(text);
    c.line = r.lines.size();
    r.lines.push_back("(gdb) " + text);
    depth = opens_block(c.text) ? 1 : 0;
    r.commands.push_back(std::move(c));
}

void Classifier::line(const ScreenLine &l)
{
    std::string_view text = l.text;
    size_t prompt = text.find("(gdb) ");
    if (prompt == std::string_view::npos && text.ends_with("(gdb)"))
        prompt = text.size() - 5;
    if (prompt != std::string_view::npos && (l.entered || !r.prompted || depth == 0)) {
        if (prompt > 0 && r.prompted) {  // output without a newline, then the prompt: output's is the front
            if (!r.commands.empty())
                r.commands.back().output.push_back(r.lines.size());
            r.lines.emplace_back(text.substr(0, prompt));
        }
        command(std::string(text.substr(std::min(text.size(), prompt + 6))), l.entered);
        return;
    }
    if (depth > 0 && l.entered && !r.commands.empty()) {
        std::string b = folded(body_text(text));
        // The TUI draws the block's first trace-commands echo on the row where "end" was typed.
        if (b.starts_with("end+")) {
            size_t at = text.find("end+") + 3;
            r.commands.back().body.push_back("end");
            depth -= 1;
            r.lines.emplace_back(text.substr(0, at));
            r.lines.emplace_back(text.substr(at));  // an echo: what runs, never what it printed
            return;
        }
        r.commands.back().body.push_back(b);
        std::string_view first = std::string_view(b).substr(0, b.find(' '));
        depth += opens_block(b) ? 1 : first == "end" ? -1 : 0;
        r.lines.emplace_back(text);
        return;
    }
    // trace-commands' "+" echo shows what runs, never what it printed.
    bool echo = !text.empty() && text[0] == '+';
    if (r.prompted && !r.commands.empty() && !echo)
        r.commands.back().output.push_back(r.lines.size());
    r.lines.emplace_back(text);
}

}  // namespace

Recording read_recording(const std::string &name, std::string_view log, std::optional<std::string_view> timing)
{
    Recording r;
    r.name = name;
    r.sha = sha256(log);
    r.header = log.rfind("Script started on", 0) == 0;
    Streams s = split_streams(log, timing);
    r.timed = s.timed;
    r.cut = !s.problem.empty();
    if (r.cut)
        r.notes.push_back(name + ": " + s.problem);
    Classifier c{r};
    std::vector<ScreenLine> screen = render(s);
    size_t bytes = 0;
    for (const ScreenLine &l : screen)
        bytes += l.text.size();
    if (screen.size() >= max_screen_lines || bytes >= max_screen_bytes)
        r.notes.push_back(name + ": shows more than a session does; the grader read its first " + std::to_string(screen.size()) + " lines");
    for (ScreenLine &l : screen) {
        if (l.text.find(mark_start) != std::string::npos)
            r.marks.push_back(r.lines.size());
        if (!r.timed)
            l.entered = false;  // with no timing file nothing tells what was typed
        c.line(l);
    }
    return r;
}

}  // namespace kg
