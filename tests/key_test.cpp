// The answer key's command files must derive answers a second route confirms; student documents must give none away.
#include "support.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>


namespace {

namespace fs = std::filesystem;

// The record layout the module is built with, the same in every variant of it.
constexpr unsigned long long node_size = 264;
constexpr unsigned long long next_offset = 256;
constexpr int node_count = std::size(quote_slots);


std::string instructor_file(const std::string &name) { return source("docs/instructor/gdb/" + name); }

// A pseudo-terminal ends every line with a carriage return before the line feed.
std::string without_cr(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// Every match of pattern in text, or of its group.
std::vector<std::string> all_matches(const std::string &text, const std::string &pattern, int group = 0)
{
    std::vector<std::string> found;
    std::regex re(pattern);
    for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it)
        found.push_back((*it)[group]);
    return found;
}

// The first match of pattern in text, or an empty match that fails the test.
std::smatch find(const std::string &text, const std::string &pattern)
{
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(pattern)))
        ADD_FAILURE() << "no line matches " << pattern << " in:\n" << text;
    return m;
}

// The lowest and highest address of the ranges mapped from a file whose path ends in name.
std::pair<unsigned long long, unsigned long long> image_of(const std::vector<Mapping> &maps, const std::string &name)
{
    unsigned long long low = ~0ULL, high = 0;
    for (const Mapping &map : maps)
        if (map.name.size() > name.size() && map.name.ends_with("/" + name)) {
            low = std::min(low, map.start);
            high = std::max(high, map.end);
        }
    return {low, high};
}

// What the quiz prints for one input: the text it looked up and its verdict.
struct Reply {
    std::string text;
    bool correct;
};

Reply quiz(int position)
{
    Launch how;
    how.input = std::to_string(position) + "\n";
    std::string out = run({built("lintaver")}, how).out;
    std::string shown = ": \n" + std::to_string(position) + ": ";
    size_t at = out.find(shown);
    size_t end = out.find("\n\n", at == std::string::npos ? 0 : at);
    if (at == std::string::npos || end == std::string::npos) {
        ADD_FAILURE() << "unexpected reply to " << position << ":\n" << out;
        return {};
    }
    std::string verdict = out.substr(end + 2);
    EXPECT_TRUE(verdict == "Correct!\n" || verdict == "Have a nice tall glass of ... NOPE.\n") << out;
    return {out.substr(at + shown.size(), end - at - shown.size()), verdict == "Correct!\n"};
}

// The text the quiz expects, read by gdb from the running quiz.
std::string expected_text()
{
    std::string out = gdb(built("lintaver"), {"break main", "run < /dev/null > /dev/null", R"(printf "<<%s>>\n", correct)"});
    std::smatch m = find(out, R"(<<([\s\S]*)>>)");
    return m.empty() ? "" : std::string(m[1]);
}

// The quote list as lintobel stores it, without gdb: texts from its bytes, links from its relocations.
struct Module {
    std::vector<std::string> texts;  // by slot
    std::vector<int> next;           // by slot; -1 for a null link
    int head = -1;
    unsigned long long nodes_value = 0;
};

Module read_module()
{
    std::string file = built("lintobel");
    std::map<std::string, std::pair<unsigned long long, std::string>> symbols;  // name: value, section index
    std::regex symbol(R"(^\s*\d+:\s+([0-9a-f]+)\s+\d+\s+OBJECT\s+\w+\s+\w+\s+(\d+)\s+(\w+)$)");
    for (const std::string &line : lines_of(output_of({"readelf", "-s", "-W", file}))) {
        std::smatch m;
        if (std::regex_match(line, m, symbol))
            symbols[m[3]] = {hex(m[1]), m[2]};
    }
    Module module;
    if (!symbols.count("nodes") || !symbols.count("choices_actual")) {
        ADD_FAILURE() << "lintobel lacks nodes or choices_actual";
        return module;
    }
    auto [nodes, section_index] = symbols["nodes"];
    module.nodes_value = nodes;
    std::string section;
    std::regex header(R"(^\s*\[\s*(\d+)\]\s+(\S+))");
    for (const std::string &line : lines_of(output_of({"readelf", "-S", "-W", file}))) {
        std::smatch m;
        if (std::regex_search(line, m, header) && m[1] == section_index)
            section = m[2];
    }
    TempDir dir("kit-module-");
    std::string bytes_path = dir.str() + "/data";
    output_of({"objcopy", "--dump-section", section + "=" + bytes_path, file, dir.str() + "/copy.o"});
    std::string bytes = read_file(bytes_path);

    std::map<unsigned long long, unsigned long long> relocated;  // offset in the section: address it holds
    bool in_section = false;
    std::regex entry(R"(^([0-9a-f]+)\s+[0-9a-f]+\s+R_X86_64_64\s+([0-9a-f]+)\s+\S+\s+\+\s+([0-9a-f]+))");
    for (const std::string &line : lines_of(output_of({"readelf", "-r", "-W", file}))) {
        if (line.starts_with("Relocation section"))
            in_section = line.find("'.rela" + section + "'") != std::string::npos;
        std::smatch m;
        if (in_section && std::regex_search(line, m, entry))
            relocated[hex(m[1])] = hex(m[2]) + hex(m[3]);
    }
    auto slot_at = [&](unsigned long long field) {
        auto it = relocated.find(field);
        return it == relocated.end() ? -1 : static_cast<int>((it->second - nodes) / node_size);
    };
    for (int slot = 0; slot < node_count; slot++) {
        unsigned long long at = nodes + slot * node_size;
        std::string text = at < bytes.size() ? bytes.substr(at, next_offset) : "";
        module.texts.push_back(text.substr(0, text.find('\0')));
        module.next.push_back(slot_at(at + next_offset));
    }
    module.head = slot_at(symbols["choices_actual"].first);
    return module;
}

// The slots the module's links visit from its head, at most one round more than there are nodes.
std::vector<int> chain_of(const Module &module)
{
    std::vector<int> chain;
    for (int slot = module.head; slot >= 0 && slot < node_count && chain.size() <= size_t(node_count);
         slot = module.next[slot])
        chain.push_back(slot);
    return chain;
}

// A derived answer, from the module's bytes and the quiz's expected text, without the key.
struct Answer {
    int position = -1;
    int slot = -1;
    std::vector<int> chain;
};

Answer module_answer()
{
    Module module = read_module();
    Answer answer;
    answer.chain = chain_of(module);
    std::string expected = expected_text();
    for (size_t p = 0; p < answer.chain.size(); p++)
        if (module.texts[answer.chain[p]] == expected) {
            answer.position = static_cast<int>(p);
            answer.slot = answer.chain[p];
        }
    return answer;
}

// The quiz key's walk: "position P: slot S at ADDRESS", in order.
struct Step {
    int position, slot;
    unsigned long long node;
};

std::vector<Step> walk_of(const std::string &out)
{
    std::vector<Step> steps;
    std::smatch m;
    for (const std::string &line : lines_of(out))
        if (std::regex_match(line, m, std::regex(R"(position (\d+): slot (-?\d+) at 0x([0-9a-f]+))")))
            steps.push_back({std::stoi(m[1]), std::stoi(m[2]), hex(m[3])});
    return steps;
}

TEST(Key, TheQuizKeyDerivesTheNumberTheQuizAccepts)
{
    std::string out = command_file_output("lintaver-key.gdb");
    std::smatch m = find(out, R"(expected text: ([\s\S]*?)\nSymbol "choices")");
    ASSERT_FALSE(m.empty());
    std::string expected = m[1];
    EXPECT_EQ(expected, expected_text());
    EXPECT_EQ(std::count(std::begin(quote_slots), std::end(quote_slots), expected), 1) << "not a quotation: " << expected;

    m = find(out, R"(answer: position (-?\d+), slot (-?\d+), node 0x([0-9a-f]+))");
    ASSERT_FALSE(m.empty());
    int answer = std::stoi(m[1]);
    ASSERT_TRUE(answer >= 0 && answer < node_count) << out;
    for (int position = 0; position < node_count; position++) {
        Reply reply = quiz(position);
        EXPECT_EQ(reply.correct, position == answer) << "position " << position << ": " << reply.text;
        if (position == answer)
            EXPECT_EQ(reply.text, expected);
    }
}

TEST(Key, TheQuizKeysChainIsTheOneTheModuleIsBuiltWith)
{
    // The walkthrough's walk prints the same slot column; both must agree with the module.
    struct Case {
        const char *file;
        const char *line;  // a walk line: position, slot, and the node's address or text
    };
    const Case cases[] = {
        {"lintaver-key.gdb", R"(position (\d+): slot (-?\d+) at 0x[0-9a-f]+)"},
        {"lintaver.gdb", R"(position (\d+), slot (-?\d+): .*)"},
    };
    Module module = read_module();
    std::vector<int> chain = chain_of(module);
    ASSERT_EQ(chain.size(), size_t(node_count)) << "the module's links do not reach every node once";
    for (const Case &c : cases) {
        std::vector<int> slots;
        std::smatch m;
        for (const std::string &line : lines_of(command_file_output(c.file)))
            if (std::regex_match(line, m, std::regex(c.line))) {
                EXPECT_EQ(std::stoi(m[1]), int(slots.size())) << c.file;
                slots.push_back(std::stoi(m[2]));
            }
        EXPECT_EQ(slots, chain) << c.file << " walks another chain than the module's relocations";
    }

    std::string out = command_file_output("lintaver-key.gdb");
    unsigned long long nodes = hex(find(out, R"(\nnodes at 0x([0-9a-f]+))")[1]);
    std::set<std::string> seen;
    for (const Step &step : walk_of(out)) {
        EXPECT_EQ((step.node - nodes) % node_size, 0u) << "position " << step.position << " is not at a record's start";
        EXPECT_EQ(int((step.node - nodes) / node_size), step.slot) << "position " << step.position;
        Reply reply = quiz(step.position);
        ASSERT_TRUE(step.slot >= 0 && step.slot < node_count);
        EXPECT_EQ(reply.text, module.texts[step.slot]) << "position " << step.position << ", slot " << step.slot;
        seen.insert(reply.text);
    }
    EXPECT_EQ(seen, std::set<std::string>(std::begin(quote_slots), std::end(quote_slots))) << "not every quotation once";

    std::smatch m = find(out, R"(answer: position (\d+), slot (-?\d+), node 0x([0-9a-f]+)\n(nodes(?: \+ (\d+))? in section))");
    ASSERT_FALSE(m.empty());
    int position = std::stoi(m[1]), slot = std::stoi(m[2]);
    ASSERT_TRUE(position >= 0 && position < node_count);
    EXPECT_EQ(slot, chain[position]);
    EXPECT_EQ(hex(m[3]) - nodes, slot * node_size);
    EXPECT_EQ(m[5].matched ? std::stoull(m[5]) : 0, slot * node_size) << "info symbol disagrees: " << m[4];
    Answer independent = module_answer();
    EXPECT_EQ(position, independent.position);
    EXPECT_EQ(slot, independent.slot);
}

TEST(Key, TheHeaderAndCountAgreeWithTheSymbolTableAndThePrompt)
{
    std::string out = command_file_output("lintaver-key.gdb");
    unsigned long long choices = hex(find(out, R"(Symbol "choices" is at 0x([0-9a-f]+))")[1]);
    unsigned long long held = hex(find(out, R"(choices holds 0x([0-9a-f]+))")[1]);
    unsigned long long header = hex(find(out, R"(header choices_actual at 0x([0-9a-f]+))")[1]);
    unsigned long long nodes = hex(find(out, R"(\nnodes at 0x([0-9a-f]+))")[1]);
    EXPECT_EQ(held, header) << "choices does not point to choices_actual";
    EXPECT_NE(out.find("choices_actual in section"), std::string::npos) << out;

    // The symbol table's values, moved by one load bias, a whole number of pages.
    std::map<std::string, unsigned long long> table;
    std::smatch m;
    for (const std::string &line : lines_of(output_of({"nm", built("lintaver")})))
        if (std::regex_match(line, m, std::regex(R"(([0-9a-f]+) [a-zA-Z] (choices|choices_actual|nodes))")))
            table[m[2]] = hex(m[1]);
    ASSERT_EQ(table.size(), 3u);
    unsigned long long bias = choices - table["choices"];
    EXPECT_EQ(bias % 4096, 0u);
    EXPECT_EQ(header - table["choices_actual"], bias);
    EXPECT_EQ(nodes - table["nodes"], bias);

    int count = std::stoi(find(out, R"(\ncount: (-?\d+))")[1]);
    EXPECT_EQ(std::stoi(find(out, R"(max_size returns (-?\d+))")[1]), count);
    EXPECT_EQ(std::stoi(find(out, R"(positions walked: (\d+))")[1]), count);
    EXPECT_EQ(count, node_count);
    std::string prompt = run({built("lintaver")}).out;
    EXPECT_EQ(std::stoi(find(prompt, R"(enter a number from 0 to (\d+): )")[1]), count);

    std::vector<Step> steps = walk_of(out);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(hex(find(out, R"(\nfirst: 0x([0-9a-f]+))")[1]), steps[0].node) << "first is not where the walk starts";
}

TEST(Key, ListGetShowsTheOffsetOfNextAndTheNodeSize)
{
    SKIP_WHEN_SANITIZED("AddressSanitizer adds shadow checks to list_get's code");
    std::string out = command_file_output("lintaver-key.gdb");
    // The index is compared with count at a displacement from the header in %rdi.
    std::smatch m = find(out, R"(cmp\s+%esi,0x([0-9a-f]+)\(%rdi\))");
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(hex(m[1]), 8u) << "the key reads count at 8";
    // The loop replaces a node's address with the pointer at next's displacement.
    m = find(out, R"(mov\s+0x([0-9a-f]+)\(%(r\w+)\),%\2\n)");
    ASSERT_FALSE(m.empty());
    unsigned long long next = hex(m[1]);
    EXPECT_EQ(next, next_offset) << "the key follows next at 256";

    std::set<unsigned long long> gaps;
    std::vector<Step> steps = walk_of(out);
    std::vector<unsigned long long> by_slot(node_count);
    for (const Step &step : steps)
        if (step.slot >= 0 && step.slot < node_count)
            by_slot[step.slot] = step.node;
    for (int slot = 1; slot < node_count; slot++)
        gaps.insert(by_slot[slot] - by_slot[slot - 1]);
    EXPECT_EQ(gaps, std::set<unsigned long long>{next + 8}) << "records are not next's offset plus a pointer apart";

    std::string symbols = output_of({"nm", "-S", built("lintobel")});
    m = find(symbols, R"([0-9a-f]+ ([0-9a-f]+) [dD] nodes\n)");
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(hex(m[1]), node_count * (next + 8));
}

TEST(Key, TheStackArrayIsTheStackPointer)
{
    SKIP_WHEN_SANITIZED("AddressSanitizer moves stack arrays to a fake stack");
    std::string out = command_file_output("zorvick1-key.gdb");
    std::smatch m = find(out, R"(arr at 0x([0-9a-f]+), \$sp at 0x([0-9a-f]+), arr - \$sp = (-?\d+) bytes)");
    ASSERT_FALSE(m.empty());
    unsigned long long arr = hex(m[1]), sp = hex(m[2]);
    EXPECT_EQ(arr, sp);
    EXPECT_EQ(std::stoll(m[3]), 0);
    EXPECT_EQ(region_of(mappings(out), arr), "[stack]");
    // The caller's arguments, as fill_seq's breakpoint shows them.
    EXPECT_EQ(hex(find(out, R"(\na = 0x([0-9a-f]+))")[1]), arr);
    EXPECT_EQ(hex(find(out, R"(\nrdi\s+0x([0-9a-f]+))")[1]), arr);
    EXPECT_EQ(hex(find(out, R"(\nrsi\s+0x([0-9a-f]+))")[1]), 4u);
}

// Where zorvick1-key.gdb says the canary is, relative to arr.
struct Canary {
    unsigned long long arr, sp, address, reference;
    long long past_start, past_end;
    std::string out;
};

Canary canary()
{
    Canary c{};
    c.out = command_file_output("zorvick1-key.gdb");
    std::smatch m = find(c.out, R"(arr at 0x([0-9a-f]+), \$sp at 0x([0-9a-f]+))");
    if (!m.empty())
        c.arr = hex(m[1]), c.sp = hex(m[2]);
    m = find(c.out, R"(canary at 0x([0-9a-f]+): (-?\d+) bytes past the start of arr, (-?\d+) past its end)");
    if (!m.empty())
        c.address = hex(m[1]), c.past_start = std::stoll(m[2]), c.past_end = std::stoll(m[3]);
    m = find(c.out, R"(reference value at 0x([0-9a-f]+): 0x[0-9a-f]+)");
    if (!m.empty())
        c.reference = hex(m[1]);
    return c;
}

// zorvick1 stopped in demo after the fill, then the given commands, then to its end.
std::string after_fill(const std::vector<std::string> &commands)
{
    std::vector<std::string> all = {"break fill_seq", "run", "finish", "delete"};
    all.insert(all.end(), commands.begin(), commands.end());
    all.push_back("continue");
    return gdb(built("zorvick1"), all);
}

TEST(Key, TheCanaryIsWhereTheKeySays)
{
    SKIP_WHEN_SANITIZED("AddressSanitizer moves stack arrays to a fake stack");
    Canary c = canary();
    EXPECT_NE(c.out.find("canary copies found: 1"), std::string::npos) << c.out;
    // The prologue's store of the value read from %fs:0x28 names the same place.
    std::smatch m = find(c.out, R"(mov\s+%fs:0x28,%(\w+)\n.*mov\s+%\1,0x([0-9a-f]+)\(%rsp\))");
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(c.address, c.sp + hex(m[2]));
    EXPECT_EQ(c.address - c.arr, static_cast<unsigned long long>(c.past_start));
    EXPECT_EQ(c.past_end, c.past_start - 16) << "arr holds four ints";
    EXPECT_EQ(region_of(mappings(c.out), c.reference), "[heap]") << "the static C library's thread block";
    EXPECT_NE(c.out.find("<__stack_chk_fail_local>"), std::string::npos) << c.out;

    // One byte changed at the canary kills the program; one changed in the padding below it does not.
    auto flip = [](long long offset) {
        std::string at = "((unsigned char *) &arr + " + std::to_string(offset) + ")";
        return after_fill({"set var *" + at + " = ~*" + at});
    };
    std::string smashed = flip(c.past_start + 1);
    EXPECT_NE(smashed.find("stack smashing detected"), std::string::npos) << smashed;
    EXPECT_NE(smashed.find("SIGABRT"), std::string::npos) << smashed;
    if (c.past_end > 0) {
        std::string padded = flip(c.past_start - 1);
        EXPECT_EQ(padded.find("stack smashing detected"), std::string::npos) << padded;
        EXPECT_NE(padded.find("exited normally"), std::string::npos) << padded;
    }
}

TEST(Key, TheStackOverrunIsCaughtFromTheCanaryOn)
{
    SKIP_WHEN_SANITIZED("AddressSanitizer moves stack arrays to a fake stack");
    std::string out = command_file_output("overrun.gdb", "zorvick1");
    EXPECT_NE(out.find("{2, 4, 6, 8, 10, 12, 14, 16}"), std::string::npos) << out;
    EXPECT_NE(out.find("*** stack smashing detected ***"), std::string::npos) << out;
    EXPECT_NE(out.find("SIGABRT"), std::string::npos) << out;

    // The first element that lands on the canary is its distance from arr in ints.
    Canary c = canary();
    int first = static_cast<int>(c.past_start / 4);
    struct Case {
        int n;
        bool caught;
    };
    const Case cases[] = {{4, false}, {first, false}, {first + 1, true}, {first + 2, true}};
    for (const Case &k : cases) {
        std::string result = after_fill({"call fill_seq(arr, " + std::to_string(k.n) + ")"});
        EXPECT_EQ(result.find("stack smashing detected") != std::string::npos, k.caught) << "n = " << k.n << ":\n"
                                                                                           << result;
    }
}

TEST(Key, TheHeapOverrunGoesUnnoticedWhereItHappens)
{
    SKIP_WHEN_SANITIZED("AddressSanitizer stops the overrun itself");
    // On a terminal, as a student runs it: the stack demo dies, the heap demo ends normally.
    struct Case {
        const char *program;
        bool dies;
    };
    for (const Case &c : {Case{"zorvick1", true}, Case{"zorvick2", false}}) {
        std::string out = command_file_output("overrun.gdb", c.program);
        EXPECT_EQ(out.find("stack smashing detected") != std::string::npos, c.dies) << c.program << ":\n" << out;
        EXPECT_EQ(out.find("SIGABRT") != std::string::npos, c.dies) << c.program << ":\n" << out;
        EXPECT_EQ(out.find("exited normally") != std::string::npos, !c.dies) << c.program << ":\n" << out;
        if (!c.dies)
            EXPECT_NE(out.find("Demo Complete"), std::string::npos) << out;
    }

    // The last two terms land side by side on the word after the block's usable bytes.
    std::string out = command_file_output("zorvick2-heap-overrun.gdb");
    unsigned long long usable = std::stoull(find(out, R"(usable bytes in the block: (\d+))")[1]);
    ASSERT_EQ(usable % 4, 0u);
    unsigned long long low = 2 * (usable / 4 + 1), high = 2 * (usable / 4 + 2);
    ASSERT_LT(usable / 4 + 1, 8u) << "the eight terms do not reach past the block";
    EXPECT_EQ(hex(find(out, R"(word after the block after: 0x([0-9a-f]+))")[1]), high << 32 | low);
    EXPECT_NE(hex(find(out, R"(word after the block before: 0x([0-9a-f]+))")[1]), high << 32 | low);
    std::smatch m = find(out, R"(stdout's buffer at 0x([0-9a-f]+), (\d+) bytes; arr at 0x([0-9a-f]+))");
    ASSERT_FALSE(m.empty());
    unsigned long long buffer_end = hex(m[1]) + std::stoull(m[2]), arr = hex(m[3]);
    EXPECT_TRUE(buffer_end <= arr && arr - buffer_end <= 32) << "the buffer is not the block before arr's";
    // Noticed only at the end, by free, not by the stack protector.
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(Temporary breakpoint \d+, [^\n]*fclose[\s\S]*\n#\d+\s+0x[0-9a-f]+ in main \(\))")))
        << "the program did not get back to main and on to fclose:\n" << out;
    EXPECT_EQ(out.find("stack smashing"), std::string::npos) << out;
    EXPECT_NE(out.find("corrupted size vs. prev_size"), std::string::npos) << out;
    // The slack past the 16 bytes asked for holds the terms after the fourth, up to the size word.
    m = find(out, R"(slack past the 16 bytes asked for: (\d+) bytes, holding 0x([0-9a-f]+))");
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(std::stoull(m[1]), usable - 16);
    if (usable - 16 == 8)
        EXPECT_EQ(hex(m[2]), 12ULL << 32 | 10) << "the slack is not the fifth and sixth terms";
    EXPECT_NE(out.find("SIGABRT"), std::string::npos) << out;
}

TEST(Key, TheStepsFileStopsWhereTheWorksheetSays)
{
    SKIP_WHEN_SANITIZED("AddressSanitizer's checks change the lines the steps stop at");
    std::string out = command_file_output("zorvick1-steps.gdb");
    // One line of output each, in the order the file makes them.
    const char *const stops[] = {
        R"(Breakpoint 1, demo \(\) at \./zorvick1\.cpp:37\n37\s+\{)",        // the canary's brace
        R"(fill_seq \(a=a@entry=0x[0-9a-f]+, n=n@entry=4\) at \./zorvick1\.cpp:11)",  // step into the call
        R"(1: \*a@4 = \{2, 4, )",                                            // two rounds shown
        R"(demo \(\) at \./zorvick1\.cpp:41)",                                 // until ran the loop out
        R"(stopped in round i = 2 with the array so far: \{2, 4, )",           // the condition
        R"(after ignoring two crossings, i = 2)",                             // the ignore count
        R"(breakpoint already hit 3 times)",
    };
    size_t from = 0;
    for (const char *stop : stops) {
        std::smatch m;
        std::string rest = out.substr(from);
        ASSERT_TRUE(std::regex_search(rest, m, std::regex(stop))) << "no " << stop << " after offset " << from << ":\n" << out;
        from += m.position(0) + m.length(0);
    }
}

TEST(Key, TheCoreFileKeepsTheAbortForLater)
{
    SKIP_WHEN_SANITIZED("AddressSanitizer moves stack arrays to a fake stack");
    std::string out = command_file_output("zorvick1-core.gdb");
    EXPECT_TRUE(fs::is_regular_file(command_file_result("zorvick1-core.gdb", "zorvick1", "scratch") / "zorvick1.core")) << out;
    EXPECT_NE(out.find("Program terminated with signal SIGABRT"), std::string::npos) << out;
    // demo's return address of the failed check lies at main's first byte; one byte back is demo.
    std::smatch m = find(out, R"(demo's frame at pc 0x([0-9a-f]+)\n(\w+) in section[^\n]*\n(\w+) \+ \d+ in section)");
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m[2], "main");
    EXPECT_EQ(m[3], "demo");
    EXPECT_EQ(hex(find(out, R"(core's demo frame at pc 0x([0-9a-f]+))")[1]), hex(m[1])) << "the core holds another state";
    std::string core = out.substr(out.find("Program terminated"));
    EXPECT_NE(core.find("in demo () at ./zorvick1.cpp"), std::string::npos) << core;
    EXPECT_NE(core.find("= {2, 4, 6, 8}"), std::string::npos) << "arr read from the core:\n" << core;
    // run on a core asks nothing and starts the program afresh, which then ends as usual.
    std::string after = core.substr(core.find("core's demo frame"));
    EXPECT_NE(after.find("exited normally"), std::string::npos) << after;
    EXPECT_NE(after.find("The program being debugged is not being run."), std::string::npos) << after;
}

TEST(Key, RecordingRunsFillSeqBackwardsAndPrintfAsTheProcessorAllows)
{
    SKIP_WHEN_SANITIZED("AddressSanitizer's instrumentation is not recorded the same way");
    std::string out = command_file_output("zorvick1-record.gdb");
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(in fill_seq \(a=a@entry=0x[0-9a-f]+, n=n@entry=4\) at \./zorvick1\.cpp:13)")))
        << out;
    EXPECT_NE(out.find("\ni = 4\n"), std::string::npos) << "reverse-step did not reach the finished loop:\n" << out;
    // The worksheet's steps: nothing to see on the closing line, i at the loop's head, then a store undone.
    EXPECT_LT(out.find("No locals."), out.find("\ni = 4\n")) << "the closing line shows locals:\n" << out;
    EXPECT_NE(out.find("after two reverse-steps: a = {2, 4, 6, 8}"), std::string::npos) << out;
    std::smatch m = find(out, R"(\n12\s+a\[i\] = 2 \* \(i \+ 1\);\nafter three reverse-steps: i = 3, a\[3\] = (-?\d+))");
    ASSERT_FALSE(m.empty());
    EXPECT_NE(std::stoi(m[1]), 8) << "the last store was not undone";
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(in demo \(\) at \./zorvick1\.cpp:40\n40\s+fill_seq\(arr, len\);)")))
        << "reverse-finish did not get back to the call:\n" << out;
    // The printf line: what this gdb gives on the C library's string code that this machine runs.
    ASSERT_FALSE(string_code().empty()) << "gdb saw no strchrnul run in zorvick1's printf";
    PrintfRecording expected = printf_recording();
    EXPECT_TRUE(std::regex_search(out, std::regex(expected.shape))) << "no " << expected.what << " in:\n" << out;
}

TEST(Key, TheWatchpointStopsAtEachStoreThatOverrunsTheBlock)
{
    SKIP_WHEN_SANITIZED("AddressSanitizer stops the overrun itself");
    std::string out = command_file_output("zorvick2-watch.gdb");
    std::smatch m = find(out, R"(usable bytes: (\d+); watched word at 0x([0-9a-f]+) holds 0x([0-9a-f]+))");
    ASSERT_FALSE(m.empty());
    unsigned long long usable = std::stoull(m[1]), before = hex(m[3]);
    ASSERT_TRUE(usable % 4 == 0 && usable / 4 + 2 <= 8) << "the eight terms do not reach past the block";
    unsigned long long low = 2 * (usable / 4 + 1), high = 2 * (usable / 4 + 2);
    // gdb stops after the store, when fill_seq's counter has moved on to the next term's index.
    struct Case {
        const char *label;
        unsigned long long word;
        int i;
    };
    const Case cases[] = {
        {"first", (before & ~0xffffffffULL) | low, int(usable / 4) + 1},
        {"second", high << 32 | low, int(usable / 4) + 2},
    };
    for (const Case &c : cases) {
        m = find(out, std::string(c.label) + R"( change: i = (\d+), word = 0x([0-9a-f]+))");
        ASSERT_FALSE(m.empty());
        EXPECT_EQ(std::stoi(m[1]), c.i) << c.label;
        EXPECT_EQ(hex(m[2]), c.word) << c.label;
    }
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(Old value = \d+\nNew value = \d+\nfill_seq \(a=a@entry=0x[0-9a-f]+, n=8, n@entry=4\))")))
        << "the watchpoint did not stop in fill_seq:\n" << out;
}

TEST(Key, TheThreadBlockComesFromTheCLibraryOrTheLoader)
{
    SKIP_WHEN_SANITIZED("the sanitized build links the demos dynamically");
    struct Case {
        const char *program;
        const char *set_up_in;  // where the arch_prctl call's pc lies
        const char *fs_in;      // the mapping that holds $fs_base ("" for an unnamed one)
    };
    const Case cases[] = {
        {"zorvick2", "zorvick2", "[heap]"},
        {"lintaver", "ld-linux-x86-64.so.2", ""},
    };
    for (const Case &c : cases) {
        std::string out = command_file_output("thread-block.gdb", c.program);
        std::vector<Mapping> maps = mappings(out);
        std::string at = region_of(maps, hex(find(out, R"(set up from pc 0x([0-9a-f]+))")[1]));
        EXPECT_TRUE(at.ends_with(std::string("/") + c.set_up_in)) << c.program << ": set up in " << at << ":\n" << out;
        EXPECT_EQ(region_of(maps, hex(find(out, R"(fs base: 0x([0-9a-f]+))")[1])), c.fs_in) << c.program << ":\n" << out;
    }
    for (const auto &[program, interpreter] : {std::pair{"zorvick2", false}, std::pair{"lintaver", true}})
        EXPECT_EQ(output_of({"readelf", "-l", built(program)}).find("Requesting program interpreter") != std::string::npos,
                  interpreter)
            << program;
}

TEST(Key, StepPassesOverGetItAndStepiEntersIt)
{
    std::string out = command_file_output("lintaver-step.gdb");
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(after step, pc 0x[0-9a-f]+ is in: main \+ \d+ in section)"))) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(after ([1-9]|[1-9]\d) stepi, pc 0x[0-9a-f]+ is in: get_it in section)"))) << out;
}

TEST(Key, AttachingFindsTheQuizInItsReadAndLeavesItPlaying)
{
    CommandFileRun a = command_file_run("lintaver-attach.gdb", "lintaver");
    if (a.out.find("ptrace: Operation not permitted") != std::string::npos)
        GTEST_SKIP() << "this machine forbids attaching: " << a.out;
    EXPECT_TRUE(std::regex_search(a.out, std::regex(R"(\n#\d+\s+(0x[0-9a-f]+ in )?read_index \([^\n]*\n#\d+\s+0x[0-9a-f]+ in main \(\))")))
        << a.out;
    EXPECT_NE(a.out.find("detached"), std::string::npos) << a.out;
    EXPECT_EQ(a.quiz_out, quiz_opening + "\n" + quiz_reply_at(-1)) << "the quiz did not go on as usual";
    EXPECT_EQ(a.quiz_status, 0);
}

TEST(Key, TheTuiOpensOnATerminalOnly)
{
    std::string screen = command_file_output("lintaver-tui.gdb");
    EXPECT_NE(screen.find("(has focus)"), std::string::npos) << "info win listed no window:\n" << screen;
    EXPECT_EQ(screen.find("Cannot enable the TUI"), std::string::npos) << screen;
    // The same file on a pipe, the one command file a test runs again: the contrast that makes it need a terminal.
    std::string piped = gdb(built("lintaver"), {}, instructor_file("lintaver-tui.gdb"));
    EXPECT_NE(piped.find("Cannot enable the TUI when output is not a terminal"), std::string::npos) << piped;
}

TEST(Key, TheHeapBlockLiesInHeapBelowTheImage)
{
    SKIP_WHEN_SANITIZED("the sanitized build links the demos dynamically");
    std::string out = command_file_output("zorvick2-key.gdb");
    std::vector<Mapping> maps = mappings(out);
    std::smatch m = find(out, R"(arr = 0x([0-9a-f]+), \$sp = 0x([0-9a-f]+))");
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(region_of(maps, hex(m[1])), "[heap]");
    EXPECT_EQ(region_of(maps, hex(m[2])), "[stack]");
    EXPECT_NE(out.find("{2, 4, 6, 8}"), std::string::npos) << out;
    EXPECT_EQ(out.find("%fs:0x28"), std::string::npos) << "zorvick2's demo has a canary:\n" << out;
    EXPECT_NE(command_file_output("zorvick1-key.gdb").find("%fs:0x28"), std::string::npos);

    // Static PIEs: [heap] below every range of the program file; the dynamic quiz: right after its own.
    struct Case {
        const char *file, *program;
        bool below;
    };
    const Case cases[] = {
        {"zorvick1-key.gdb", "zorvick1", true},
        {"zorvick2-key.gdb", "zorvick2", true},
        {"lintaver-key.gdb", "lintaver", false},
    };
    for (const Case &c : cases) {
        std::vector<Mapping> ranges = mappings(command_file_output(c.file, c.program));
        auto [low, high] = image_of(ranges, c.program);
        auto heap = std::find_if(ranges.begin(), ranges.end(), [](const Mapping &map) { return map.name == "[heap]"; });
        ASSERT_NE(heap, ranges.end()) << c.program;
        ASSERT_LT(low, high) << c.program << " has no mapping of its own";
        if (c.below)
            EXPECT_LT(heap->end, low) << c.program;
        else
            EXPECT_EQ(heap->start, high) << c.program;
    }
}

// The flags a header set, in the order the header line lists them.
std::string flags_of(const CommandFileNeeds &needs)
{
    std::string flags;
    for (auto [name, set] : {std::pair{"terminal", needs.terminal}, std::pair{"scratch", needs.scratch},
                             std::pair{"unsanitized", needs.unsanitized}, std::pair{"attach", needs.attach}})
        if (set)
            flags += flags.empty() ? name : std::string(" ") + name;
    return flags;
}

TEST(Key, CommandFileHeadersAreReadExactly)
{
    struct Case {
        const char *text, *programs, *flags;
        const char *refusal;  // a part of the reason, for a refused header
    };
    const Case cases[] = {
        {"# needs: program=lintaver\nset pagination off\n", "lintaver", "", ""},
        {"# What it shows.\n# needs: program=zorvick1,zorvick2 terminal unsanitized\n\n# Run it so.\nset pagination off\n",
         "zorvick1 zorvick2", "terminal unsanitized", ""},
        {"# needs: program=lintaver attach scratch\n", "lintaver", "scratch attach", ""},
        {"# A file without one.\nset pagination off\n", "", "", "has no line \"# needs:"},
        {"set pagination off\n# needs: program=lintaver\n", "", "", "has no line \"# needs:"},  // past the leading comment
        {"# needs: program=lintaver\n# needs: program=zorvick1\n", "", "", "has 2 lines \"# needs:\""},
        {"# needs: program=lintaver terminal terminal\n", "", "", "terminal is given twice"},
        {"# needs: program=lintaver tty\n", "", "", "\"tty\" is none of terminal, scratch, unsanitized, attach"},
        {"# needs: program=lintaver  terminal\n", "", "", "\"\" is none of"},
        {"# needs: program=lintaver \n", "", "", "\"\" is none of"},
        {"# needs: program=lintaver unsanitized\r\n", "", "", "\"unsanitized\\x0d\" is none of"},
        {"# needs: program=../lintaver\n", "", "", "\"../lintaver\" is no program name"},
        {"# needs: program=\n", "", "", "\"\" is no program name"},
        {"# needs: program=lintaver,lintaver\n", "", "", "program lintaver is named twice"},
        {"# needs: lintaver\n", "", "", "does not start with \"# needs: program=\""},
        {"# needs:program=lintaver\n", "", "", "does not start with"},
    };
    for (const Case &c : cases) {
        CommandFileNeeds needs = command_file_needs(c.text);
        std::string programs;
        for (const std::string &p : needs.programs)
            programs += programs.empty() ? p : " " + p;
        EXPECT_EQ(programs, c.programs) << c.text;
        if (*c.refusal) {
            EXPECT_NE(needs.error.find(c.refusal), std::string::npos) << c.text << "refused with: " << needs.error;
        } else {
            EXPECT_EQ(needs.error, "") << c.text;
            EXPECT_EQ(flags_of(needs), c.flags) << c.text;
        }
    }
}

// Every command file of the folder, on each program its header names, as the fixture ran it.
struct FileRun {
    std::string file, program;
    CommandFileNeeds needs;
};

std::vector<FileRun> runs_of_command_files()
{
    std::vector<FileRun> runs;
    for (const std::string &file : command_files()) {
        CommandFileNeeds needs = command_file_needs(read_file(instructor_file(file)));
        EXPECT_EQ(needs.error, "") << file;
        for (const std::string &program : needs.programs)
            runs.push_back({file, program, needs});
    }
    return runs;
}

TEST(Key, EveryInstructorCommandFileRunsWithoutAnError)
{
    int ran = 0;
    for (const FileRun &r : runs_of_command_files()) {
        if (KIT_SANITIZED && r.needs.unsanitized)
            continue;
        std::string out = command_file_output(r.file, r.program);
        ran++;
        EXPECT_FALSE(out.empty()) << r.file << " on " << r.program;
        EXPECT_EQ(out.find("Error in sourced command file"), std::string::npos) << r.file << " on " << r.program << ":\n"
                                                                                << out;
    }
    EXPECT_GT(ran, 0) << "no command file was run";
    // The outputs hold the answers: the folder is its owner's only.
    fs::perms others = fs::perms::group_all | fs::perms::others_all;
    EXPECT_EQ(fs::status(command_file_folder()).permissions() & others, fs::perms::none) << command_file_folder();
    fs::path out = command_file_result("lintaver-key.gdb", "lintaver", "out");
    EXPECT_EQ(fs::status(out).permissions() & (others | fs::perms::owner_exec), fs::perms::none) << out;
}

// As the fixture ran them, each with a quit after, no command file leaves a program for quit to ask about.
TEST(Key, EveryCommandFileEndsItsProgram)
{
    for (const FileRun &r : runs_of_command_files()) {
        if (KIT_SANITIZED && r.needs.unsanitized)
            continue;
        std::string out = command_file_output(r.file, r.program);
        EXPECT_EQ(out.find("A debugging session is active"), std::string::npos) << r.file << " on " << r.program
                                                                                 << " leaves its program:\n" << out;
    }
    // The students' command files, run as a student runs them: interactively, with a quit after.
    int students = 0;
    for (const auto &entry : fs::directory_iterator(source("docs/student"))) {
        if (entry.path().extension() != ".gdb")
            continue;
        students++;
        // Without -batch and with input not from a terminal, a question is printed and answered, not hidden.
        TempDir dir("kit-quit-");
        Launch how;
        how.cwd = dir.str();
        std::vector<std::string> argv = gdb_command(false);
        argv.insert(argv.end(), {"-q", "-x", entry.path().string(), "-ex", "quit", built("lintaver")});
        Outcome r = run(argv, how);
        std::string out = r.out + r.err;
        EXPECT_EQ(out.find("A debugging session is active"), std::string::npos) << entry.path() << " leaves its program:\n"
                                                                                 << out;
        EXPECT_EQ(out.find("Error in sourced command file"), std::string::npos) << entry.path() << ":\n" << out;
    }
    EXPECT_GT(students, 0);
}

TEST(Key, EveryCommandFileTurnsThePagerOffFirst)
{
    int files = 0;
    for (const auto &entry : fs::recursive_directory_iterator(source("docs"))) {
        if (entry.path().extension() != ".gdb")
            continue;
        files++;
        std::string first;
        for (const std::string &line : lines_of(read_file(entry.path())))
            if (!line.empty() && line[0] != '#') {
                first = line;
                break;
            }
        EXPECT_EQ(first, "set pagination off") << entry.path();
    }
    int instructors = 0;
    for (const auto &entry : fs::directory_iterator(source("docs/instructor/gdb")))
        instructors += entry.path().extension() == ".gdb";
    EXPECT_GT(files, instructors) << "the instructors' files and at least one student's";
}

TEST(Key, TheKeyNamesOnlyCommandFilesAndTestsThatExist)
{
    std::string text = read_file(source("docs/instructor/answer-key.md"));
    std::set<std::string> named, tests;
    for (const std::string &file : all_matches(text, R"([\w-]+\.gdb)"))
        named.insert(file);
    for (const std::string &file : named)
        EXPECT_TRUE(fs::exists(source("docs/instructor/gdb/" + file))) << "answer-key.md names a missing " << file;
    for (const std::string &file : command_files())
        if (file.find("-key") != std::string::npos || file.find("overrun") != std::string::npos)
            EXPECT_TRUE(named.count(file)) << "answer-key.md does not say what " << file << " answers";

    const testing::TestSuite *suite = nullptr;
    for (int i = 0; i < testing::UnitTest::GetInstance()->total_test_suite_count(); i++)
        if (std::string(testing::UnitTest::GetInstance()->GetTestSuite(i)->name()) == "Key")
            suite = testing::UnitTest::GetInstance()->GetTestSuite(i);
    ASSERT_NE(suite, nullptr);
    for (int i = 0; i < suite->total_test_count(); i++)
        tests.insert(suite->GetTestInfo(i)->name());
    for (const std::string &cited : all_matches(text, R"(Key\.(\w+))", 1))
        EXPECT_TRUE(tests.count(cited)) << "answer-key.md cites a test that does not exist: Key." << cited;
}

// The students' documents, as the handout lays them out: flat, beside the programs.
std::vector<fs::path> student_files(const std::string &extension)
{
    std::vector<fs::path> files;
    for (const auto &entry : fs::directory_iterator(source("docs/student")))
        if (entry.path().extension() == extension)
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// The ```gdb blocks of a markdown file, each as its lines.
std::vector<std::string> gdb_blocks(const fs::path &markdown)
{
    std::vector<std::string> blocks;
    std::string block;
    bool in_block = false;
    for (const std::string &line : lines_of(read_file(markdown))) {
        std::string bare = line.substr(std::min(line.find_first_not_of(' '), line.size()));
        if (bare.starts_with("```")) {
            if (in_block)
                blocks.push_back(block);
            in_block = !in_block && bare == "```gdb";
            block.clear();
            continue;
        }
        if (in_block)
            block += line + "\n";
    }
    return blocks;
}

// A folder laid out as the student handout: the deliverables, the program sources, the student docs.
void lay_out_handout(const fs::path &dir)
{
    for (const char *file : {"lintaver", "lintobel", "zorvick1", "zorvick2", "lintaver.cpp", "zorvick1.cpp", "zorvick2.cpp"})
        if (fs::exists(built(file)))
            fs::copy_file(built(file), dir / file);
    for (const auto &entry : fs::directory_iterator(source("docs/student")))
        fs::copy_file(entry.path(), dir / entry.path().filename());
}

// Lines showing the expected text other than as correct's own string (no <nodes+N>) or its source line.
std::vector<std::string> spoilers(const std::string &out, const std::string &expected)
{
    std::string first_line = expected.substr(0, expected.find('\n'));
    std::regex own_text(R"(^(\$\d+ = )?0x[0-9a-f]+:?\s+"[^<]*$)");
    std::regex source_line(R"(^\d+\s.*\bcorrect\b.*)");
    std::vector<std::string> found;
    for (const std::string &line : lines_of(out))
        if (line.find(first_line) != std::string::npos && !std::regex_match(line, own_text) &&
            !std::regex_match(line, source_line))
            found.push_back(line);
    return found;
}

// gdb started as the tests' gdb() runs it (batch, in folder cwd, no input), and not waited for.
std::unique_ptr<Process> start_gdb(const std::string &program, const std::vector<std::string> &commands,
                                   const std::string &cwd)
{
    std::vector<std::string> argv = gdb_command();
    for (const std::string &c : commands)
        argv.insert(argv.end(), {"-ex", c});
    argv.push_back(program);
    Launch how;
    how.cwd = cwd;
    return std::make_unique<Process>(argv, how);
}

// What it printed, failing the test where gdb says, as gdb() does, that it cannot call the program.
std::string finish_gdb(Process &p, const std::string &program)
{
    Outcome r = p.finish();
    expect_gdb_can_call(program, r.err);
    return r.out + r.err;
}

TEST(Student, CommandFilesAndGdbBlocksGiveNothingAway)
{
    std::string expected = expected_text();
    ASSERT_FALSE(expected.empty());
    TempDir dir("kit-handout-");
    lay_out_handout(dir.path());
    std::string quiz = (dir.path() / "lintaver").string();

    // A student's path through each document: its blocks in order, cold and in a stopped quiz.
    std::vector<std::pair<std::string, std::vector<std::string>>> sessions;
    int block_count = 0;
    for (const fs::path &markdown : student_files(".md")) {
        std::vector<std::string> sources;
        int n = 0;
        for (const std::string &block : gdb_blocks(markdown)) {
            fs::path file = dir.path() / (markdown.stem().string() + "-block-" + std::to_string(++n) + ".gdb.txt");
            std::ofstream(file) << block;
            sources.push_back("source " + file.string());
        }
        block_count += n;
        sessions.push_back({markdown.filename().string(), sources});
        std::vector<std::string> stopped = {"break main", "run < /dev/null > /dev/null"};
        stopped.insert(stopped.end(), sources.begin(), sources.end());
        sessions.push_back({markdown.filename().string() + " in a stopped quiz", stopped});
    }
    EXPECT_GT(block_count, 20) << "the student documents teach hardly any gdb";
    for (const fs::path &file : student_files(".gdb"))
        sessions.push_back({file.filename().string(), {"source " + (dir.path() / file.filename()).string()}});

    // Every session's gdb started first, then each finished in turn: they run side by side.
    std::vector<std::unique_ptr<Process>> started;
    for (const auto &session : sessions)
        started.push_back(start_gdb(quiz, session.second, dir.str()));
    for (size_t i = 0; i < sessions.size(); i++) {
        const std::string &name = sessions[i].first;
        std::string out = finish_gdb(*started[i], quiz);
        EXPECT_EQ(out.find("Correct!"), std::string::npos) << name << " makes the quiz say Correct!:\n" << out;
        for (const std::string &line : spoilers(out, expected))
            ADD_FAILURE() << name << " shows the expected text at a list position: " << line;
    }
}

TEST(Student, DocumentsWriteNoAnswerDown)
{
    Answer answer = module_answer();
    ASSERT_GE(answer.position, 0);
    ASSERT_EQ(answer.chain.size(), size_t(node_count));
    std::string n = std::to_string(answer.position), s = std::to_string(answer.slot);
    const std::string patterns[] = {
        R"(\b(position|enter|answer|answer is|number|type|input)\s+)" + n + R"(\b)",
        R"((<<<|echo)\s*)" + n + R"(\b)",
        R"(get_it\s*\(\s*)" + n + R"(\s*\))",
        R"(\bslot\s+)" + s + R"(\b)",
        R"(nodes\s*\[\s*)" + s + R"(\s*\])",
        R"(nodes\s*\+\s*)" + std::to_string(answer.slot * node_size) + R"(\b)",
    };
    std::vector<fs::path> files = student_files(".md");
    for (const fs::path &file : student_files(".gdb"))
        files.push_back(file);
    for (const fs::path &file : files) {
        std::string text = read_file(file);
        for (const std::string &pattern : patterns) {
            std::smatch m;
            EXPECT_FALSE(std::regex_search(text, m, std::regex(pattern, std::regex::icase)))
                << file.filename() << " gives an answer away: " << m[0];
        }
        // Any run of numbers that follows four links of the chain spells out its order.
        for (const std::string &found : all_matches(text, R"(\d+(?:\s*(?:,|;|->|→|\s)\s*\d+)+)")) {
            std::vector<int> numbers;
            for (const std::string &number : all_matches(found, R"(\d+)"))
                numbers.push_back(number.size() > 9 ? -1 : std::stoi(number));  // an address in decimal is no slot
            for (size_t i = 0; i + 4 <= answer.chain.size(); i++)
                EXPECT_EQ(std::search(numbers.begin(), numbers.end(), answer.chain.begin() + i, answer.chain.begin() + i + 4),
                          numbers.end())
                    << file.filename() << " lists the chain's order: " << found;
        }
    }
}

// The primer's samples. A line
//   <!-- sample: gdb ./PROGRAM[; after: COMMAND | COMMAND ...][; varies: VALUE ...] -->
// right before a ```gdb block (or "<!-- sample: shell[; varies: ...] -->" before a ```sh block)
// says that the next fenced block is what those commands print, typed into gdb on PROGRAM after
// the commands of "after:": its lines, in a row, somewhere in gdb's output. Runs of blanks match
// any, a line "..." stands for any lines, and each VALUE (an address, a pid, a path) stands for
// whatever the run prints there, the same wherever it stands again. A fenced block right after
// that one, preceded by "<!-- sample output with gdb N and later -->", is what gdb N and later
// print instead.
struct Sample {
    int line = 0;           // of the sample's own line in the file, from 1
    std::string program;    // empty for a shell command
    std::vector<std::string> after, commands, varies;
    std::vector<std::pair<int, std::string>> outputs;  // from which gdb major version on, what it prints
};

// A fenced block of a markdown file: its info string ("gdb", "sh", ""), lines, and the line before it.
struct Fence {
    int line;
    std::string info, text, before;
    bool adjacent;  // only blank lines between it and the fence before
};

std::vector<Fence> fences_of(const std::string &markdown)
{
    std::vector<Fence> fences;
    std::vector<std::string> lines = lines_of(markdown);
    bool blank_since = true;
    for (size_t i = 0; i < lines.size(); i++) {
        if (!lines[i].starts_with("```")) {
            blank_since = blank_since && lines[i].find_first_not_of(" \t") == std::string::npos;
            continue;
        }
        Fence f{int(i + 1), lines[i].substr(3), "", i > 0 ? lines[i - 1] : "", blank_since && !fences.empty()};
        while (++i < lines.size() && lines[i] != "```")
            f.text += lines[i] + "\n";
        fences.push_back(f);
        blank_since = true;
    }
    return fences;
}

std::vector<std::string> split_on(const std::string &text, const std::string &separator)
{
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t at; (at = text.find(separator, from)) != std::string::npos; from = at + separator.size())
        parts.push_back(text.substr(from, at - from));
    parts.push_back(text.substr(from));
    return parts;
}

// The samples of a markdown file; each line that cannot be read is reported to the test.
std::vector<Sample> samples_of(const std::string &markdown, const std::string &name)
{
    std::vector<Sample> samples;
    std::vector<Fence> fences = fences_of(markdown);
    std::smatch m;
    for (size_t i = 0; i < fences.size(); i++) {
        const Fence &f = fences[i];
        if (f.before.starts_with("<!-- sample output")) {
            ADD_FAILURE() << name << ":" << f.line - 1 << ": an output for another gdb, right after no sample's output";
            continue;
        }
        if (!f.before.starts_with("<!-- sample:")) {
            EXPECT_FALSE(f.info == "gdb" && i + 1 < fences.size() && fences[i + 1].info.empty() && fences[i + 1].adjacent)
                << name << ":" << f.line << ": a command block and its output block with no sample line before them";
            continue;
        }
        Sample s;
        s.line = f.line - 1;
        std::regex sample_line(R"(<!-- sample: (gdb \./([a-z][a-z0-9_]*)|shell)((?:; [^;]*)*) -->)");
        if (!std::regex_match(f.before, m, sample_line)) {
            ADD_FAILURE() << name << ":" << s.line << ": not a sample line: " << f.before;
            continue;
        }
        s.program = m[2];
        for (const std::string &field : split_on(m[3], "; ")) {
            if (field.starts_with("after: "))
                s.after = split_on(field.substr(7), " | ");
            else if (field.starts_with("varies: "))
                s.varies = split_on(field.substr(8), " ");
            else if (!field.empty())
                ADD_FAILURE() << name << ":" << s.line << ": neither after: nor varies: \"" << field << "\"";
        }
        EXPECT_EQ(f.info, s.program.empty() ? "sh" : "gdb") << name << ":" << s.line << ": the sample's commands";
        EXPECT_TRUE(!s.program.empty() || s.after.empty()) << name << ":" << s.line << ": after: is for gdb";
        s.commands = lines_of(f.text);
        if (i + 1 >= fences.size() || !fences[i + 1].info.empty()) {
            ADD_FAILURE() << name << ":" << s.line << ": no output block follows the sample's commands";
            continue;
        }
        s.outputs.push_back({0, fences[++i].text});
        while (i + 1 < fences.size() &&
               std::regex_match(fences[i + 1].before, m, std::regex(R"(<!-- sample output with gdb (\d+) and later -->)"))) {
            EXPECT_GT(std::stoi(m[1]), s.outputs.back().first) << name << ":" << fences[i + 1].line - 1;
            s.outputs.push_back({std::stoi(m[1]), fences[++i].text});
        }
        for (const std::string &value : s.varies)
            EXPECT_TRUE(std::any_of(s.outputs.begin(), s.outputs.end(),
                                    [&](const auto &o) { return o.second.find(value) != std::string::npos; }))
                << name << ":" << s.line << ": " << value << " varies, but no output block shows it";
        samples.push_back(s);
    }
    return samples;
}

// The output block for this gdb: the one of the highest version not above it.
const std::string &output_for(const Sample &s, int gdb_major)
{
    size_t chosen = 0;
    for (size_t i = 0; i < s.outputs.size(); i++)
        if (s.outputs[i].first <= gdb_major)
            chosen = i;
    return s.outputs[chosen].second;
}

bool word_character(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// An output block as a pattern for a run's output, which is searched with a line feed before it.
std::string pattern_of(const std::string &block, const std::vector<std::string> &varies)
{
    std::map<std::string, int> group;
    std::string pattern;
    for (const std::string &line : lines_of(block)) {
        if (line.find_first_not_of(" \t") != std::string::npos && line.substr(line.find_first_not_of(" \t")) == "...") {
            pattern += R"((?:\n[^\n]*)*?)";
            continue;
        }
        pattern += R"(\n)";
        for (size_t at = 0; at < line.size();) {
            auto value = std::find_if(varies.begin(), varies.end(), [&](const std::string &v) {
                return line.compare(at, v.size(), v) == 0 && (at == 0 || !word_character(line[at - 1])) &&
                       (at + v.size() == line.size() || !word_character(line[at + v.size()]));
            });
            if (value != varies.end()) {
                if (group.count(*value)) {
                    pattern += "\\" + std::to_string(group[*value]);
                } else {
                    int number = int(group.size()) + 1;
                    group[*value] = number;
                    bool decimal = std::all_of(value->begin(), value->end(), ::isdigit);
                    bool hex_digits = std::all_of(value->begin(), value->end(), ::isxdigit);
                    pattern += decimal                     ? "([0-9]+)"
                               : value->starts_with("0x") ? "(0x[0-9a-f]+)"
                               : hex_digits               ? "([0-9a-f]+)"
                               : value->starts_with("/")  ? "(/[^\\n]*?)"
                                                          : "([^\\n]+?)";
                }
                at += value->size();
            } else if (line[at] == ' ' || line[at] == '\t') {
                pattern += "[ \\t]+";
                at = std::min(line.find_first_not_of(" \t", at), line.size());
            } else {
                if (std::strchr(R"(\^$.|?*+()[]{}/)", line[at]))
                    pattern += '\\';
                pattern += line[at++];
            }
        }
        pattern += "[ \\t]*";
    }
    return pattern + R"((?=\n))";
}

bool shows(const std::string &output, const std::string &block, const std::vector<std::string> &varies)
{
    std::string text = "\n" + output + (output.ends_with("\n") ? "" : "\n");
    return std::regex_search(text, std::regex(pattern_of(block, varies)));
}

TEST(Student, ThePrimersSampleConventionIsReadAsWritten)
{
    const std::string md = "<!-- sample: gdb ./zorvick1; after: break demo | run; varies: 0x7ff0 -->\n"
                           "```gdb\nprint &arr\n```\n\ntext\n\n```\n$1 = (int *) 0x7ff0\n```\n\n"
                           "<!-- sample output with gdb 16 and later -->\n```\n$1 = 0x7ff0\n```\n"
                           "<!-- sample: shell -->\n```sh\nnm lintaver\n```\n```\nT main\n```\n";
    std::vector<Sample> samples = samples_of(md, "table");
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].program, "zorvick1");
    EXPECT_EQ(samples[0].after, (std::vector<std::string>{"break demo", "run"}));
    EXPECT_EQ(samples[0].commands, std::vector<std::string>{"print &arr"});
    EXPECT_EQ(output_for(samples[0], 13), "$1 = (int *) 0x7ff0\n");
    EXPECT_EQ(output_for(samples[0], 16), "$1 = 0x7ff0\n");
    EXPECT_EQ(output_for(samples[0], 17), "$1 = 0x7ff0\n");
    EXPECT_EQ(samples[1].program, "");
    // What is refused, at its line: so that no pair of blocks goes untested unnoticed.
    const std::pair<const char *, const char *> refused[] = {
        {"```gdb\nprint 1\n```\n\n```\n$1 = 1\n```\n", "no sample line before them"},
        {"<!-- sample: gdb zorvick1 -->\n```gdb\nprint 1\n```\n```\n$1 = 1\n```\n", "not a sample line"},
        {"<!-- sample: gdb ./zorvick1; before: run -->\n```gdb\nprint 1\n```\n```\n$1 = 1\n```\n", "neither after:"},
        {"<!-- sample: gdb ./zorvick1; varies: 0x10 -->\n```gdb\nprint 1\n```\n```\n$1 = 1\n```\n", "no output block shows it"},
        {"<!-- sample: gdb ./zorvick1 -->\n```gdb\nprint 1\n```\ntext\n", "no output block follows"},
        {"<!-- sample: shell -->\n```gdb\nprint 1\n```\n```\n$1 = 1\n```\n", "the sample's commands"},
        {"text\n<!-- sample output with gdb 16 and later -->\n```\n$1 = 1\n```\n", "right after no sample's output"},
    };
    for (const auto &[text, reason] : refused)
        EXPECT_NONFATAL_FAILURE(samples_of(text, "table"), reason);
    // What a block matches in a run's output: block, values that vary, output, shown or not.
    struct Case {
        const char *block;
        std::vector<std::string> varies;
        const char *output;
        bool shown;
    };
    const Case cases[] = {
        {"$1 = (int *) 0x7ff0\n", {"0x7ff0"}, "Run till exit\n$1 = (int *) 0x5555a0\nmore\n", true},
        {"$1 = (int *) 0x7ff0\n", {}, "$1 = (int *) 0x5555a0\n", false},                 // an address that does not vary
        {"$1 = (int *) 0x7ff0\n", {"0x7ff0"}, "$1 = (long *) 0x5555a0\n", false},         // another type
        {"a 0x10\nb 0x10\n", {"0x10"}, "a 0x7f\nb 0x7f\n", true},                          // the same value twice
        {"a 0x10\nb 0x10\n", {"0x10"}, "a 0x7f\nb 0x7e\n", false},
        {"x:\t2\t4\n", {}, "x:   2  4\n", true},                                          // blanks are blanks
        {"x:\t2\t4\n", {}, "x: 24\n", false},
        {"first\n ...\nlast\n", {}, "first\none\ntwo\nlast\n", true},                      // a line left out
        {"first\nlast\n", {}, "first\none\nlast\n", false},
        {"demo + 34 in /home/you/kit/z\n", {"34", "/home/you/kit"}, "demo + 5 in /my kit/z\n", true},
        {"demo + 34 in /home/you/kit/z\n", {"34", "/home/you/kit"}, "demo + 5x in /my kit/z\n", false},
        {"demo + 34 in /home/you/kit/z\n", {"34", "/home/you/kit"}, "demo + 5 in my/z\n", false},  // a path from /
        {"$1 = 4\n", {}, "$1 = 45\n", false},                                             // a whole line
        {"$1 = 4\n", {}, "x$1 = 4\n", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(shows(c.output, c.block, c.varies), c.shown) << c.block << "in:\n" << c.output;
}

int gdb_major()
{
    std::smatch m;
    std::string version = output_of({gdb_program(), "--version"});
    std::string first = version.substr(0, version.find('\n'));
    EXPECT_TRUE(std::regex_search(first, m, std::regex(R"((\d+)\.\d+[^ ]*$)"))) << first;
    return m.empty() ? 0 : std::stoi(m[1]);
}

// What a student sees for a sample, without gdb's prompts: each command as if typed (-ex runs as
// typed), a multi-line one (while ... end) from a file; the output after the commands of "after:".
std::string run_sample(const Sample &s, const TempDir &dir)
{
    if (s.program.empty()) {
        std::string script;
        for (const std::string &line : s.commands)
            script += line + "\n";
        Launch how;
        how.cwd = KIT_BUILD_DIR;
        Outcome r = run({"sh", "-c", script}, how);
        return r.out + r.err;
    }
    const std::string marker = "<<the sample's commands>>";
    std::vector<std::string> argv = gdb_command(false);
    argv.insert(argv.end(), {"-q", "-iex", "set style enabled off", "-iex", "set width 0", "-iex", "set pagination off"});
    for (const std::string &c : s.after)
        argv.insert(argv.end(), {"-ex", c});
    argv.insert(argv.end(), {"-ex", "echo " + marker + "\\n"});
    int depth = 0, files = 0;
    std::string nested;
    for (const std::string &c : s.commands) {
        std::string word = c.substr(0, c.find(' '));
        if (word == "while" || word == "if" || word == "define")
            depth++;
        if (depth == 0) {
            argv.insert(argv.end(), {"-ex", c});
            continue;
        }
        nested += c + "\n";
        if (word == "end" && --depth == 0) {
            std::string file = dir.str() + "/sample-" + std::to_string(s.line) + "-" + std::to_string(++files) + ".gdb";
            std::ofstream(file) << nested;
            argv.insert(argv.end(), {"-x", file});
            nested.clear();
        }
    }
    argv.insert(argv.end(), {"-ex", "set confirm off", "-ex", "quit", built(s.program)});
    Launch how;
    how.terminal = true;
    how.cwd = KIT_BUILD_DIR;
    std::string out = without_cr(run(argv, how).out);
    size_t at = out.find(marker + "\n");
    EXPECT_NE(at, std::string::npos) << out;
    return at == std::string::npos ? out : out.substr(at + marker.size() + 1);
}

TEST(Student, ThePrimersSampleOutputsAreWhatGdbPrints)
{
    SKIP_WHEN_SANITIZED("the primer shows the delivered builds");
    std::string primer = read_file(source("docs/student/primer.md"));
    std::vector<Sample> samples = samples_of(primer, "primer.md");
    EXPECT_GE(samples.size(), 12u) << "the primer has lost its samples";
    int major = gdb_major();
    TempDir dir("kit-primer-");
    for (const Sample &s : samples) {
        std::string out = run_sample(s, dir);
        const std::string &expected = output_for(s, major);
        EXPECT_TRUE(shows(out, expected, s.varies)) << "primer.md:" << s.line << ": gdb " << major << " on "
                                                    << (s.program.empty() ? "the shell" : s.program) << " does not print\n"
                                                    << expected << "but:\n" << out;
    }
}

TEST(Student, ThePrimersClaimsInProseAreWhatGdbDoes)
{
    SKIP_WHEN_SANITIZED("the primer shows the delivered builds");
    // What the primer says in sentences, each as commands and a pattern gdb's output must (or must not) match.
    struct Case {
        const char *program;
        std::vector<std::string> commands;
        const char *shape;
        bool shown = true;
    };
    const Case cases[] = {
        // A condition stops once, in the last round of demo's loop, and counts only that hit.
        {"zorvick1", {"break zorvick1.cpp:42 if i == 3", "run > /dev/null", "print i", "info breakpoints"},
         R"(\$1 = 3\n[\s\S]*breakpoint already hit 1 time\n)"},
        // A changed argument shows beside its entry value.
        {"zorvick1", {"break fill_seq", "run > /dev/null", "set var a = 0", "frame"},
         R"(fill_seq \(a=0x0, a@entry=0x[0-9a-f]+, n=n@entry=4\))"},
        // finish from a function without debug information shows no value.
        {"zorvick1", {"break puts", "run > /dev/null", "finish"},
         R"(in puts \(\)\nmain \(\) at \./zorvick1\.cpp:51\n(?![\s\S]*Value returned))"},
        {"zorvick1", {"break demo", "run > /dev/null", "finish"}, R"(Value returned is \$1 = true)"},
        // A quoted string is searched with its NUL: a prefix of the program's path is not found, the whole is.
        {"zorvick1", {"break main", "run > /dev/null", "set $s = *(char **) __libc_argv", "find $s, +200, \"zorvick\""},
         R"(Pattern not found\.)"},
        {"zorvick1", {"break main", "run > /dev/null", "set $s = *(char **) __libc_argv", "find $s, +200, \"zorvick1\""},
         R"(\d+ patterns? found\.)"},
        {"zorvick1", {"break main", "run > /dev/null", "set $s = *(char **) __libc_argv", "find $s, +200, 'z', 'o', 'r'"},
         R"(\d+ patterns? found\.)"},
        // puts and _IO_puts share one address, and gdb names it puts.
        {"zorvick1", {"info symbol _IO_puts"}, R"(^puts in section \.text)"},
    };
    for (const Case &c : cases) {
        std::string out = gdb(built(c.program), c.commands);
        EXPECT_EQ(std::regex_search(out, std::regex(c.shape, std::regex::multiline)), c.shown)
            << c.program << ": " << c.shape << (c.shown ? " not" : "") << " in:\n" << out;
    }
    // The quiz's load base under gdb is the one the primer names, the same for every symbol.
    std::string out = gdb(built("lintaver"), {"break main", "run < /dev/null > /dev/null", "print max_size", "print main"});
    std::string primer = read_file(source("docs/student/primer.md"));
    std::string symbols = output_of({"nm", built("lintaver")});
    for (const char *name : {"max_size", "main"}) {
        std::smatch m = find(out, std::string(R"(0x([0-9a-f]+) <)") + name + R"((\(\))?>)");
        std::smatch n = find(symbols, std::string(R"(([0-9a-f]+) T )") + name + "\n");
        ASSERT_FALSE(m.empty() || n.empty());
        EXPECT_EQ(hex(m[1]) - hex(n[1]), 0x555555554000ULL) << name;
    }
    EXPECT_NE(primer.find("here `0x555555554000`"), std::string::npos);
    // The brace stop the primer names in prose: "main () at ./lintaver.cpp:77" shows "77	{".
    std::smatch brace = find(primer, R"(`main \(\) at \./lintaver\.cpp:(\d+)` shows\s+`(\d+)\s+\{`)");
    ASSERT_FALSE(brace.empty());
    EXPECT_EQ(brace[1], brace[2]);
    std::string stop = gdb(built("lintaver"), {"break main", "run < /dev/null > /dev/null"});
    EXPECT_TRUE(std::regex_search(stop, std::regex("main \\(\\) at \\./lintaver\\.cpp:" + std::string(brace[1]) + "\n" +
                                                   std::string(brace[1]) + "\\s+\\{\n")))
        << "gdb stops elsewhere than the primer says:\n" << stop;
    // In the static demo, .text lies at its address in the file, .data at another offset.
    std::string sections = output_of({"readelf", "-S", "-W", built("zorvick1")});
    for (const auto &[section, equal] : {std::pair{"text", true}, std::pair{"data", false}}) {
        std::smatch m = find(sections, std::string(R"(\s\.)") + section + R"(\s+PROGBITS\s+([0-9a-f]+) ([0-9a-f]+) )");
        ASSERT_FALSE(m.empty());
        EXPECT_EQ(hex(m[1]) == hex(m[2]), equal) << section << ":\n" << sections;
    }
    // strings finds text in the module's code that is none: a run inside its .text section.
    std::string offsets = output_of({"strings", "-t", "x", built("lintobel")});
    std::string module_sections = output_of({"readelf", "-S", "-W", built("lintobel")});
    std::smatch t = find(module_sections, R"(\s\.text\s+PROGBITS\s+[0-9a-f]+ ([0-9a-f]+) ([0-9a-f]+) )");
    ASSERT_FALSE(t.empty());
    bool in_code = false;
    for (const std::string &line : lines_of(offsets)) {
        std::smatch r;
        if (std::regex_match(line, r, std::regex(R"(\s*([0-9a-f]+) (.*))")) && hex(r[1]) >= hex(t[1]) &&
            hex(r[1]) < hex(t[1]) + hex(t[2]) && std::regex_match(std::string(r[2]), std::regex(R"(x/\d+[a-z])")))
            in_code = true;
    }
    EXPECT_TRUE(in_code) << "no run in lintobel's code reads like a gdb command:\n" << offsets;
}

// The questions of a worksheet-shaped file: "A4.5" for item 5 under "### A4. ...".
std::vector<std::string> questions_of(const std::string &markdown)
{
    std::vector<std::string> found;
    std::string exercise;
    std::smatch m;
    for (const std::string &line : lines_of(markdown)) {
        if (std::regex_match(line, m, std::regex(R"(### ([A-D]\d+)\. .*)")))
            exercise = m[1];
        else if (line.starts_with("#"))
            exercise.clear();
        else if (!exercise.empty() && std::regex_match(line, m, std::regex(R"((\d+)\.(\s.*)?)")))
            found.push_back(exercise + "." + std::string(m[1]));
    }
    return found;
}

TEST(Student, EveryHintNamesAQuestionAndKeepsItsTextFoldedWithoutPadding)
{
    std::vector<std::string> asked = questions_of(read_file(source("docs/student/worksheet.md")));
    ASSERT_GT(asked.size(), 50u) << "the worksheet's questions were not found";
    EXPECT_EQ(questions_of(read_file(source("docs/student/answer-sheet.md"))),
              std::vector<std::string>(asked.begin(), std::find_if(asked.begin(), asked.end(), [](const std::string &q) {
                                           return q.starts_with("D");
                                       })))
        << "the answer sheet numbers other questions than the worksheet";
    std::set<std::string> questions(asked.begin(), asked.end());

    // Each hint: "### Q, hint N. Gives away: ...", then its folded text; ./hint shows one at a time, so no padding.
    std::vector<std::string> lines = lines_of(read_file(source("handout/hints.md")));
    std::map<std::string, int> stages;
    int hints = 0;
    std::smatch m;
    for (size_t at = 0; at < lines.size(); at++) {
        if (!lines[at].starts_with("### "))
            continue;
        hints++;
        ASSERT_TRUE(std::regex_match(lines[at], m, std::regex(R"(### ([A-D]\d+\.\d+), hint (\d+)\. Gives away: \S.*)")))
            << "a hint heading without its question, stage or what it gives away: " << lines[at];
        std::string question = m[1];
        EXPECT_TRUE(questions.count(question)) << lines[at] << ": the worksheet has no question " << question;
        EXPECT_EQ(std::stoi(m[2]), ++stages[question]) << lines[at] << ": stages out of order";
        size_t body = at + 1;
        while (body < lines.size() && lines[body].empty())
            body++;
        EXPECT_LE(body - at - 1, 1u) << lines[at] << ": blank padding, which ./hint makes needless (cat -s drops it)";
        ASSERT_LT(body, lines.size()) << lines[at];
        EXPECT_TRUE(lines[body].starts_with("<details>")) << lines[at] << ": its text is not folded";
        size_t end = body;
        while (end < lines.size() && lines[end] != "</details>" && !lines[end].starts_with("#"))
            end++;
        EXPECT_TRUE(end < lines.size() && lines[end] == "</details>") << lines[at] << ": its text does not end";
        EXPECT_GT(end - body, 2u) << lines[at] << ": no text";
    }
    EXPECT_GT(hints, 50);
}

TEST(Student, TheSessionFileRecordsWhatWasTypedAndItsReplies)
{
    TempDir dir("kit-session-");
    lay_out_handout(dir.path());
    gdb((dir.path() / "lintaver").string(), {"source session.gdb", "print 6 * 7"}, {}, dir.str());
    std::string log = read_file(dir.path() / "gdb-session.txt");
    EXPECT_NE(log.find("$1 = 42"), std::string::npos) << "gdb-session.txt:\n" << log;
}

TEST(Student, DocumentsStayFlatAndLinkOnlyBesideThemselves)
{
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(source("docs/student"))) {
        EXPECT_TRUE(entry.is_regular_file()) << entry.path() << ": the handout copies docs/student flat";
        names.insert(entry.path().filename().string());
    }
    EXPECT_TRUE(names.count("README.md"));
    // What the handout puts beside the documents.
    for (const char *file : {"lintaver", "lintobel", "zorvick1", "zorvick2", "lintaver.cpp", "zorvick1.cpp", "zorvick2.cpp"})
        names.insert(file);
    for (const fs::path &file : student_files(".md")) {
        std::string text = read_file(file);
        for (const std::string &target : all_matches(text, R"(\]\(([^)#]*)(#[^)]*)?\))", 1)) {
            if (target.empty() || target.starts_with("http"))
                continue;
            EXPECT_TRUE(names.count(target)) << file.filename() << " links to " << target << ", which is not beside it";
        }
        EXPECT_EQ(text.find("lintobel.cpp"), std::string::npos) << file.filename() << " names a source students lack";
        for (const char *instructors : {"instructor/", "answer-key", "walkthrough.md"})
            EXPECT_EQ(text.find(instructors), std::string::npos) << file.filename() << " points students to the key";
    }
}

} // namespace
