// Read the sheet as it renders: HTML comments hidden, Markdown emphasis and list markers around a
// label allowed, each line judged on its own. Then grade each labelled value against the key.
#include "grade.hpp"

#include <algorithm>

namespace kg {

const char *name_of(Verdict v)
{
    return v == Verdict::right ? "right" : v == Verdict::wrong ? "wrong" : "missing";
}

namespace {

constexpr size_t line_width = 120;  // of an unreadable line, as its flag quotes it

// The text with every <!-- ... --> cut out, newlines kept so that line numbers stay true.
std::string without_comments(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        size_t open = text.find("<!--", i);
        out.append(text.substr(i, open == std::string_view::npos ? std::string_view::npos : open - i));
        if (open == std::string_view::npos)
            break;
        size_t close = text.find("-->", open + 4);
        if (close == std::string_view::npos) {  // never closed: it hides the rest of its line, not of the sheet
            size_t eol = text.find('\n', open);
            i = eol == std::string_view::npos ? text.size() : eol;
            continue;
        }
        std::string_view hidden = text.substr(open, close == std::string_view::npos ? std::string_view::npos : close + 3 - open);
        out.append(size_t(std::count(hidden.begin(), hidden.end(), '\n')), '\n');
        i = close == std::string_view::npos ? text.size() : close + 3;
    }
    return out;
}

std::string_view strip_marks(std::string_view s)
{
    auto skip = [&](std::string_view set) {
        while (!s.empty() && set.find(s[0]) != std::string_view::npos)
            s.remove_prefix(1);
    };
    skip(" \t>#|");  // quotes, headings ("## C7.1: 3"), a table's first cell
    if (!s.empty() && (s[0] == '-' || s[0] == '+' || s[0] == '*') && s.size() > 1 && s[1] == ' ')
        s.remove_prefix(2);
    size_t digits = 0;
    while (digits < s.size() && digits < 3 && s[digits] >= '0' && s[digits] <= '9')
        ++digits;
    if (digits > 0 && digits + 1 < s.size() && (s[digits] == '.' || s[digits] == ')') && s[digits + 1] == ' ')
        s.remove_prefix(digits + 2);
    skip(" \t*_`");
    return s;
}

// The value after "LABEL:", emphasis and code marks taken off; empty when the line gives none.
std::optional<std::string> labelled(std::string_view line, std::string_view label)
{
    std::string_view s = strip_marks(line);
    if (s.size() < label.size() || !std::equal(label.begin(), label.end(), s.begin(), [](char a, char b) {
            return a == (b >= 'a' && b <= 'z' ? char(b - 'a' + 'A') : b);  // "c7.1:" as typed in haste
        }))
        return std::nullopt;
    s.remove_prefix(label.size());
    while (!s.empty() && (s[0] == '*' || s[0] == '_' || s[0] == '`' || s[0] == ' '))
        s.remove_prefix(1);
    bool cell = !s.empty() && s[0] == '|';  // "| C7.1 | 3 |": the next cell holds the value
    if (s.empty() || (s[0] != ':' && !cell))
        return std::nullopt;
    std::string value;
    for (char c : s.substr(1))
        if (c != '`' && c != '*')
            value += c;
    if (size_t bar = value.find('|'); bar != std::string::npos)  // the cell's end, and the rest of the row
        value.erase(bar);
    for (std::string_view space : {"\xc2\xa0", "\xe2\x80\xaf", "\xe2\x80\x89"})  // no-break and thin spaces, as editors put them
        for (size_t at; (at = value.find(space)) != std::string::npos;)
            value.replace(at, space.size(), " ");
    value = trimmed(value);
    while (!value.empty() && value.back() == '.')
        value.pop_back();
    return value;
}

}  // namespace

Sheet read_sheet(std::string_view bytes)
{
    Sheet sheet;
    if (bytes.rfind("\xef\xbb\xbf", 0) == 0)
        bytes.remove_prefix(3);
    if (trimmed(bytes).empty()) {
        sheet.flags.push_back({"unreadable", "answer-sheet.md: the sheet is empty"});
        return sheet;
    }
    std::string text(bytes);
    for (size_t i = 0; i < text.size(); ++i)  // an old Mac editor's line ends: CR alone
        if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))
            text[i] = '\n';
    std::vector<std::string> lines = split_lines(without_comments(text));
    for (size_t n = 0; n < lines.size(); ++n) {
        std::string where = "answer-sheet.md:" + std::to_string(n + 1);
        if (lines[n].find('\0') != std::string::npos || utf8_error(lines[n])) {
            sheet.flags.push_back({"unreadable", where + ": not UTF-8 text, not read: " + lines[n].substr(0, line_width)});
            continue;
        }
        for (int q = 0; q < question_count; ++q) {
            auto value = labelled(lines[n], questions[q].label);
            if (!value || value->empty())  // the sheet's own empty line, left as it was
                continue;
            if (!sheet.given[q].empty())
                sheet.flags.push_back({"twice", where + ": " + questions[q].label + " is given again; the first one counts"});
            else
                sheet.given[q] = *value;
        }
    }
    return sheet;
}

namespace {

// The value a student gave, read up to a note beside it: "4 (info symbol said ...)" reads as 4.
std::optional<long> leading_number(std::string_view v)
{
    return number(v.substr(0, v.find_first_of(" \t(,;")));
}

// Slots up to the first word that is no number: hex digits only after 0x, so that a note such as
// "7 each from x/a" ends the chain after its 7.
std::optional<std::vector<long>> leading_chain(std::string_view given)
{
    // "0 -> 12 -> 8", "0 → 12", "[0, 12, 8]": arrows and a list's brackets part the slots as blanks do.
    std::string spaced(given);
    for (std::string_view arrow : {"->", "\xe2\x86\x92"})
        for (size_t at; (at = spaced.find(arrow)) != std::string::npos;)
            spaced.replace(at, arrow.size(), " ");
    if (size_t first = spaced.find_first_not_of(" \t"); first != std::string::npos && spaced[first] == '[') {
        spaced[first] = ' ';
        if (size_t close = spaced.find(']'); close != std::string::npos)
            spaced[close] = ' ';
    }
    std::string_view v = spaced;
    auto in = [](unsigned char c, bool hex) {
        return (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    };
    size_t end = 0, i = 0;
    while (i < v.size()) {
        while (i < v.size() && (v[i] == ' ' || v[i] == ',' || v[i] == '\t'))
            ++i;
        size_t start = i;
        bool hex = v.substr(i, 2) == "0x" || v.substr(i, 2) == "0X";
        i += hex ? 2 : 0;
        while (i < v.size() && in(v[i], hex))
            ++i;
        if (i == start + (hex ? 2 : 0) || (i < v.size() && v[i] != ' ' && v[i] != ',' && v[i] != '\t'))
            break;
        end = i;
    }
    return chain_of(v.substr(0, end));
}

}  // namespace

Grades grade_values(const Sheet &sheet, const KeyRow &key, const Facts &facts)
{
    Grades g;
    for (int q = 0; q < question_count; ++q) {
        const std::string &v = sheet.given[q];
        if (v.empty()) {
            g.verdict[q] = Verdict::missing;
            continue;
        }
        bool right = false;
        switch (questions[q].kind) {
        case Kind::position: right = leading_number(v) == key.position; break;
        case Kind::slot: right = leading_number(v) == key.slot; break;
        case Kind::chain: right = leading_chain(v) == key.chain; break;
        case Kind::common:
            right = leading_number(v) == facts.*questions[q].fact ||
                    (questions[q].hex_asked && leading_number("0x" + v) == facts.*questions[q].fact);
            break;
        }
        g.verdict[q] = right ? Verdict::right : Verdict::wrong;
        g.score += right;
        g.core += right && is_core(questions[q]);
    }
    return g;
}

}  // namespace kg
