// Build step: packs hints.md into hints.dat for ./hint (see hint_format.hpp). Refuses, with the
// line, a hint heading that names no question, a stage out of order or a hint without text.
// Usage: hint_pack HINTS_MD HINTS_DAT
#include "hint_format.hpp"

#include <charconv>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Input passes through in whole steps: read_lines splits it into lines, parse groups and checks
// them as Hint records, payload joins the records into NUL-ended fields, and main mixes those
// bytes and writes them behind the header. Nothing is written before the whole input has been
// accepted, so a refusal leaves an existing output as it was. Records keep the input's order,
// which ./hint relies on when it takes a label's n-th record for its stage n.
struct Hint {
    std::string label;
    int stage = 0;
    std::string gives_away;
    std::vector<std::string> text;  // its lines, without the Markdown viewer's folding
    size_t line = 0;                // of its heading in hints.md
};

// unique_ptr calls this only for a non-null pointer, so a File holding a failed fopen closes
// nothing.
struct Closer {
    void operator()(FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, Closer>;

bool read_lines(const char *path, std::vector<std::string> &lines)
{
    File f(std::fopen(path, "rb"));
    if (!f)
        return false;
    std::string line;
    // c is an int so that the byte 0xff stays distinct from EOF.
    for (int c; (c = std::fgetc(f.get())) != EOF;) {
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        lines.push_back(line);
        line.clear();
    }
    // A last line without a newline still counts: "a\nb" gives two lines, and so does "a\nb\n".
    if (!line.empty())
        lines.push_back(line);
    // fgetc returns EOF both at the end and on a read error; only ferror tells them apart.
    return !std::ferror(f.get());
}

int refuse(const char *path, size_t line, const std::string &why)
{
    std::fprintf(stderr, "%s:%zu: %s\n", path, line, why.c_str());
    return 1;
}

// Lines of a hint's text: blank lines at either end and the <details> folding dropped.
void add_text(Hint &hint, const std::string &line)
{
    if (line.starts_with("<details>") || line == "</details>")
        return;
    // This also shrinks a run of blank lines inside the text to one; a blank left at the end is
    // taken off in parse.
    if (line.empty() && (hint.text.empty() || hint.text.back().empty()))
        return;
    hint.text.push_back(line);
}

// One to max digits at the front of text, taken off it.
bool take_digits(std::string_view &text, size_t max)
{
    size_t n = 0;
    while (n < text.size() && n < max && text[n] >= '0' && text[n] <= '9')
        n++;
    text.remove_prefix(n);
    // With max 2, "123" loses "12" and still fails because a digit follows. The text is shortened
    // even on failure, so callers must give up then.
    return n > 0 && (text.empty() || text[0] < '0' || text[0] > '9');
}

bool take(std::string_view &text, std::string_view word)
{
    if (!text.starts_with(word))
        return false;
    text.remove_prefix(word.size());
    return true;
}

// "### A4.5, hint 1. Gives away: WHAT": a question's label, its stage and what the stage gives away.
bool read_heading(const std::string &line, Hint &hint)
{
    std::string_view rest = line;
    if (!take(rest, "### ") || rest.empty() || rest[0] < 'A' || rest[0] > 'D')
        return false;
    std::string_view label = rest;
    rest.remove_prefix(1);
    if (!take_digits(rest, 2) || !take(rest, ".") || !take_digits(rest, 2))
        return false;
    // Both views end where the line ends, so the difference in their sizes is what was consumed: 4
    // bytes for "A4.5".
    label = label.substr(0, label.size() - rest.size());
    if (!take(rest, ", hint "))
        return false;
    std::string_view stage = rest;
    if (!take_digits(rest, 2))
        return false;
    stage = stage.substr(0, stage.size() - rest.size());
    // What it gives away starts with a visible character and holds no line end.
    if (!take(rest, ". Gives away: ") || rest.empty() || std::string_view(" \t\r\n\v\f").find(rest[0]) != std::string_view::npos ||
        rest.find_first_of("\r\n") != std::string_view::npos)
        return false;
    hint.label = std::string(label);
    // The one or two digits checked above always fit an int, so the result needs no check.
    std::from_chars(stage.data(), stage.data() + stage.size(), hint.stage);
    hint.gives_away = std::string(rest);
    return true;
}

int parse(const char *path, const std::vector<std::string> &lines, std::vector<Hint> &hints)
{
    std::map<std::string, int> stages;
    bool in_hint = false;
    for (size_t at = 0; at < lines.size(); at++) {
        const std::string &line = lines[at];
        if (line.starts_with("### ")) {
            Hint hint{"", 0, "", {}, at + 1};
            if (!read_heading(line, hint))
                return refuse(path, at + 1, "a hint's heading is \"### A4.5, hint 1. Gives away: WHAT.\", not: " + line);
            // A new label's counter starts at 0, so its first stage must be 1; stages 1 then 3
            // fail, as the counter is at 2.
            if (hint.stage != ++stages[hint.label])
                return refuse(path, at + 1, hint.label + "'s hints must count 1, 2, ... in order");
            hints.push_back(hint);
            in_hint = true;
        } else if (line.starts_with("#")) {
            // Lines from here to the next "### " belong to no hint, so a hint's text can hold no
            // line starting with "#".
            in_hint = false;
        } else if (in_hint) {
            add_text(hints.back(), line);
        }
    }
    for (Hint &hint : hints) {
        while (!hint.text.empty() && hint.text.back().empty())
            hint.text.pop_back();
        if (hint.text.empty())
            return refuse(path, hint.line, hint.label + ", hint " + std::to_string(hint.stage) + " has no text");
    }
    // ./hint takes a file with no record for a damaged one.
    if (hints.empty())
        return refuse(path, lines.size(), "no hints");
    return 0;
}

std::string payload(const std::vector<Hint> &hints)
{
    std::string out;
    for (const Hint &hint : hints) {
        std::string text;
        for (const std::string &line : hint.text)
            text += line + "\n";
        // The text field keeps a newline after every line, its last included.
        for (const std::string &field : {hint.label, std::to_string(hint.stage), hint.gives_away, text}) {
            out += field;
            out += '\0';
        }
    }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: hint_pack HINTS_MD HINTS_DAT\n");
        return 2;
    }
    std::vector<std::string> lines;
    if (!read_lines(argv[1], lines)) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<Hint> hints;
    if (int status = parse(argv[1], lines, hints))
        return status;
    std::string body = payload(hints);
    if (hints::magic_size + body.size() > hints::largest_file)
        return refuse(argv[1], lines.size(), "the hints pack to more than ./hint reads");
    // The header stays unmixed, since ./hint compares it before unmixing the rest.
    hints::mix(body.data(), body.size());
    // Writing beside the target and renaming at the end keeps a half-written file from ever
    // standing under the final name.
    std::string part = std::string(argv[2]) + ".part";
    File out(std::fopen(part.c_str(), "wb"));
    bool written = out && std::fwrite(hints::magic, 1, hints::magic_size, out.get()) == hints::magic_size &&
                   std::fwrite(body.data(), 1, body.size(), out.get()) == body.size();
    // release() hands the stream over so that fclose's result, which can be the first sign of a
    // failed write, is checked and Closer does not close it again.
    if (!written || std::fclose(out.release()) != 0 || std::rename(part.c_str(), argv[2]) != 0) {
        std::perror(argv[2]);
        std::remove(part.c_str());
        return 1;
    }
    return 0;
}
