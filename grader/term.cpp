// Load the term: the answer key, the build's facts, each student's quiz checksum, and the
// commands the student docs give everyone. Only files of the build are read; nothing is run.
#include "grade.hpp"
#include "hint_format.hpp"
#include "quotations.h"

#include <fcntl.h>

#include <cstring>
#include <iterator>

namespace kg {

// The machine-checked questions. Renumbering the worksheet changes a label here, and nothing else.
constexpr Question questions[question_count] = {
    {"A4.2", Kind::common, &Facts::canary_from_arr, "the canary's distance in bytes from the start of arr"},
    {"A5.2", Kind::common, &Facts::smallest_firing_length, "the smallest n for which fill_seq(arr, n) fires"},
    {"C4.2", Kind::common, &Facts::count_offset, "offset of count in the list header"},
    {"C4.3", Kind::common, &Facts::next_offset, "offset of next in a node"},
    {"C4.4", Kind::common, &Facts::node_size, "bytes one node takes"},
    {"C7.1", Kind::position, nullptr, "the number the quiz wants"},
    {"C7.2", Kind::slot, nullptr, "the slot of that node"},
    {"C7.3", Kind::chain, nullptr, "the slots in chain order"},
    {"C11.2", Kind::common, &Facts::fault_address, "the address the faulting instruction tried to read", true},
};

// Each label as the worksheet writes it, by the grammar that ./hint's labels follow too.
static_assert([] {
    for (const Question &q : questions)
        if (!hints::is_label(q.label, std::char_traits<char>::length(q.label)))
            return false;
    return true;
}());

// The values the core lab asks for; the rest belong to the further sections. Edit this list
// when the core lab changes: the score for the core and its maximum follow it.
constexpr std::string_view core_labels[] = {"C7.1", "C7.2", "C7.3"};  // the answer sheet's "Core 4"

bool is_core(const Question &q)
{
    for (std::string_view l : core_labels)
        if (l == q.label)
            return true;
    return false;
}

int core_count()
{
    int n = 0;
    for (const Question &q : questions)
        n += is_core(q);
    return n;
}

constexpr size_t line_width = 120;  // of a bad kit-facts.txt line, as the refusal quotes it

// The link C11 plants in the header (`set var *(char **) $header = (char *) 0x10`): the quiz then
// reads that node's next, next-offset bytes past it.
constexpr long c11_planted_link = 0x10;

std::optional<Facts> parse_facts(std::string_view text, std::string &error)
{
    Facts f;
    bool given[std::size(fact_fields)] = {};
    std::vector<std::string> lines = split_lines(text);
    for (size_t n = 0; n < lines.size(); ++n) {
        if (lines[n].empty() || lines[n][0] == '#')
            continue;
        size_t colon = lines[n].find(": ");
        auto v = colon == std::string::npos ? std::nullopt : number(lines[n].substr(colon + 2));
        if (!v) {
            error = "kit-facts.txt line " + std::to_string(n + 1) + " is no \"name: value\": " + lines[n].substr(0, line_width);
            return std::nullopt;
        }
        for (size_t i = 0; i < std::size(fact_fields); ++i)  // a name of no fact is passed over
            if (lines[n].compare(0, colon, fact_fields[i].name) == 0 && colon == std::strlen(fact_fields[i].name)) {
                f.*fact_fields[i].field = *v;
                given[i] = true;
            }
    }
    for (size_t i = 0; i < std::size(fact_fields); ++i)
        if (!given[i]) {
            error = std::string("kit-facts.txt gives no ") + fact_fields[i].name + "; build the term again";
            return std::nullopt;
        }
    if (f.node_size <= 0) {
        error = "kit-facts.txt gives a node-size that is not positive";
        return std::nullopt;
    }
    f.fault_address = c11_planted_link + f.next_offset;
    f.node_count = quotation_count;
    return f;
}

std::optional<std::vector<KeyRow>> parse_key(std::string_view text, std::string &error)
{
    std::vector<std::string> lines = split_lines(text);
    if (lines.empty() || lines[0].rfind("student,position,slot,chain", 0) != 0) {
        error = "answer-key.csv has no header student,position,slot,chain";
        return std::nullopt;
    }
    std::vector<KeyRow> key;
    for (size_t n = 1; n < lines.size(); ++n) {
        std::vector<std::string> f;
        for (size_t s = 0;;) {
            size_t c = lines[n].find(',', s);
            f.push_back(lines[n].substr(s, c == std::string::npos ? std::string::npos : c - s));
            if (c == std::string::npos)
                break;
            s = c + 1;
        }
        auto position = f.size() == 4 ? number(f[1]) : std::nullopt, slot = f.size() == 4 ? number(f[2]) : std::nullopt;
        auto chain = f.size() == 4 ? chain_of(f[3]) : std::nullopt;
        if (!position || !slot || !chain) {
            error = "answer-key.csv line " + std::to_string(n + 1) + " is no key row";
            return std::nullopt;
        }
        if (f[0].empty()) {
            error = "this build has no roster, so there is no class to grade: configure it with -DKIT_ROSTER=<file>";
            return std::nullopt;
        }
        key.push_back({f[0], *position, *slot, *chain, {}});
    }
    if (key.empty())
        error = "answer-key.csv names no student";
    return key.empty() ? std::nullopt : std::optional(key);
}

std::string folded(std::string_view command)
{
    std::string out;
    for (char c : trimmed(command)) {
        if (c == ' ' || c == '\t') {
            if (!out.empty() && out.back() != ' ')
                out += ' ';
        } else
            out += c;
    }
    return out;
}

// Code blocks' lines (a "(gdb) " prompt taken off) and inline code spans.
std::set<std::string> doc_commands(std::string_view markdown)
{
    std::set<std::string> out;
    bool fenced = false;
    for (const std::string &line : split_lines(markdown)) {
        std::string t = trimmed(line);
        if (t.rfind("```", 0) == 0) {
            fenced = !fenced;
            continue;
        }
        if (fenced) {
            if (t.rfind("(gdb)", 0) == 0)
                t = trimmed(t.substr(5));
            out.insert(folded(t));
            continue;
        }
        for (size_t a = line.find('`'); a != std::string::npos;) {
            size_t b = line.find('`', a + 1);
            if (b == std::string::npos)
                break;
            out.insert(folded(line.substr(a + 1, b - a - 1)));
            a = line.find('`', b + 1);
        }
    }
    out.erase("");
    return out;
}

namespace {

// The most of each build file read: far past what a build writes, so a wrong path is refused, not read whole.
constexpr size_t key_cap = 16 << 20, facts_cap = 1 << 16, quiz_cap = 64 << 20, session_cap = 1 << 20, doc_cap = 16 << 20;

bool read_build_file(const std::string &path, size_t cap, std::string &into, std::string &error)
{
    File f = read_file_at(AT_FDCWD, path, path, cap);
    if (!f.problem.empty()) {
        error = "cannot read " + path + ": it " + f.problem + "; build the term first";
        return false;
    }
    into = std::move(f.bytes);
    return true;
}

}  // namespace

std::optional<Term> load_term(const std::string &build, std::string &error)
{
    Term t;
    std::string text;
    if (!read_build_file(build + "/answer-key.csv", key_cap, text, error))
        return std::nullopt;
    auto key = parse_key(text, error);
    if (!key)
        return std::nullopt;
    t.key = std::move(*key);
    if (!read_build_file(build + "/kit-facts.txt", facts_cap, text, error))
        return std::nullopt;
    auto facts = parse_facts(text, error);
    if (!facts)
        return std::nullopt;
    t.facts = std::move(*facts);
    for (KeyRow &row : t.key) {
        if (!read_build_file(build + "/students/" + row.id + "/lintaver", quiz_cap, text, error)) {
            error = "cannot read the quiz of " + row.id + "; build the handouts first";
            return std::nullopt;
        }
        row.quiz_sum = sha256(text);
    }
    if (read_build_file(build + "/lintaver", quiz_cap, text, error))
        t.term_sum = sha256(text);
    if (read_build_file(build + "/grader/session.gdb", session_cap, text, error))
        t.session_sum = sha256(text);
    for (const char *doc : {"worksheet.md", "primer.md", "hints.md", "README.md"})
        if (read_build_file(build + "/grader/" + doc, doc_cap, text, error))
            t.common_commands.merge(doc_commands(text));
    error.clear();
    return t;
}

}  // namespace kg
