// The answer key's command files must derive answers a second route confirms; student documents must give none away.
#include "support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The record layout the module is built with, the same in every variant of it.
constexpr unsigned long long node_size = 264;
constexpr unsigned long long next_offset = 256;
constexpr int node_count = std::size(quote_slots);


std::string instructor_file(const std::string &name) { return source("docs/instructor/gdb/" + name); }

std::string key(const std::string &file, const std::string &program)
{
    return gdb(built(program), {}, instructor_file(file));
}

// A pseudo-terminal ends every line with a carriage return before the line feed.
std::string without_cr(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// gdb in batch mode on a terminal, as a student runs it: stdio then buffers the program's output as on a screen.
std::string key_on_terminal(const std::string &file, const std::string &program)
{
    Launch how;
    how.terminal = true;
    how.cwd = KIT_BUILD_DIR;
    Outcome r = run({"gdb", "-nx", "-batch", "-ex", "set style enabled off", "-x", instructor_file(file), built(program)},
                    how);
    return without_cr(r.out + r.err);
}

// A command file run in a folder of the test's own, for the files that write there (a core, an input file).
std::string key_in(const TempDir &dir, const std::string &file, const std::string &program)
{
    return gdb(built(program), {}, instructor_file(file), dir.str());
}

// gdb attached to a quiz that waits at its prompt; the quiz then gets a number and must answer as usual.
struct Attached {
    std::string gdb_out, quiz_out;
    int quiz_status;
};

Attached attach_to_quiz(const std::vector<std::string> &gdb_args)
{
    Process quiz({built("lintaver")});
    std::string prompt = quiz.read_until(": ");
    EXPECT_NE(prompt.find("enter a number"), std::string::npos) << prompt;
    std::vector<std::string> argv = gdb_args;
    // The quiz's own pid, which the Process does not expose: its child under this test with that name.
    std::string pid = output_of({"pgrep", "-n", "-x", "-P", std::to_string(getpid()), "lintaver"});
    pid.erase(pid.find_last_not_of("\n") + 1);
    argv.insert(argv.end(), {"-p", pid});
    Outcome g = run(argv);
    quiz.write("-1\n");
    Outcome q = quiz.finish();
    return {g.out + g.err, q.out, q.status};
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
    std::string out = key("lintaver-key.gdb", "lintaver");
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
        for (const std::string &line : lines_of(key(c.file, "lintaver")))
            if (std::regex_match(line, m, std::regex(c.line))) {
                EXPECT_EQ(std::stoi(m[1]), int(slots.size())) << c.file;
                slots.push_back(std::stoi(m[2]));
            }
        EXPECT_EQ(slots, chain) << c.file << " walks another chain than the module's relocations";
    }

    std::string out = key("lintaver-key.gdb", "lintaver");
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
    std::string out = key("lintaver-key.gdb", "lintaver");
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
    std::string out = key("lintaver-key.gdb", "lintaver");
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
    std::string out = key("zorvick1-key.gdb", "zorvick1");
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
    c.out = key("zorvick1-key.gdb", "zorvick1");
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
    std::string out = key("overrun.gdb", "zorvick1");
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
        std::string out = key_on_terminal("overrun.gdb", c.program);
        EXPECT_EQ(out.find("stack smashing detected") != std::string::npos, c.dies) << c.program << ":\n" << out;
        EXPECT_EQ(out.find("SIGABRT") != std::string::npos, c.dies) << c.program << ":\n" << out;
        EXPECT_EQ(out.find("exited normally") != std::string::npos, !c.dies) << c.program << ":\n" << out;
        if (!c.dies)
            EXPECT_NE(out.find("Demo Complete"), std::string::npos) << out;
    }

    // The last two terms land side by side on the word after the block's usable bytes.
    std::string out = key("zorvick2-heap-overrun.gdb", "zorvick2");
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
    std::string out = key("zorvick1-steps.gdb", "zorvick1");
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
    TempDir dir("kit-core-");
    std::string out = key_in(dir, "zorvick1-core.gdb", "zorvick1");
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "zorvick1.core")) << out;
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

TEST(Key, RecordingRunsFillSeqBackwardsButNotPrintf)
{
    SKIP_WHEN_SANITIZED("AddressSanitizer's instrumentation is not recorded the same way");
    std::string out = key("zorvick1-record.gdb", "zorvick1");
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
    EXPECT_NE(out.find("Process record does not support instruction"), std::string::npos) << out;
}

TEST(Key, TheWatchpointStopsAtEachStoreThatOverrunsTheBlock)
{
    SKIP_WHEN_SANITIZED("AddressSanitizer stops the overrun itself");
    std::string out = key("zorvick2-watch.gdb", "zorvick2");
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
        std::string out = key("thread-block.gdb", c.program);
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
    TempDir dir("kit-step-");
    std::string out = key_in(dir, "lintaver-step.gdb", "lintaver");
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(after step, pc 0x[0-9a-f]+ is in: main \+ \d+ in section)"))) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(after ([1-9]|[1-9]\d) stepi, pc 0x[0-9a-f]+ is in: get_it in section)"))) << out;
}

TEST(Key, AttachingFindsTheQuizInItsReadAndLeavesItPlaying)
{
    Attached a = attach_to_quiz({"gdb", "-nx", "-batch", "-x", instructor_file("lintaver-attach.gdb")});
    if (a.gdb_out.find("ptrace: Operation not permitted") != std::string::npos)
        GTEST_SKIP() << "this machine forbids attaching: " << a.gdb_out;
    EXPECT_TRUE(std::regex_search(a.gdb_out, std::regex(R"(\n#\d+\s+(0x[0-9a-f]+ in )?read_index \([^\n]*\n#\d+\s+0x[0-9a-f]+ in main \(\))")))
        << a.gdb_out;
    EXPECT_NE(a.gdb_out.find("detached"), std::string::npos) << a.gdb_out;
    EXPECT_EQ(a.quiz_out, quiz_opening + "\n" + quiz_reply_at(-1)) << "the quiz did not go on as usual";
    EXPECT_EQ(a.quiz_status, 0);
}

TEST(Key, TheTuiOpensOnATerminalOnly)
{
    std::string screen = key_on_terminal("lintaver-tui.gdb", "lintaver");
    EXPECT_NE(screen.find("(has focus)"), std::string::npos) << "info win listed no window:\n" << screen;
    EXPECT_EQ(screen.find("Cannot enable the TUI"), std::string::npos) << screen;
    std::string piped = key("lintaver-tui.gdb", "lintaver");
    EXPECT_NE(piped.find("Cannot enable the TUI when output is not a terminal"), std::string::npos) << piped;
}

TEST(Key, TheHeapBlockLiesInHeapBelowTheImage)
{
    SKIP_WHEN_SANITIZED("the sanitized build links the demos dynamically");
    std::string out = key("zorvick2-key.gdb", "zorvick2");
    std::vector<Mapping> maps = mappings(out);
    std::smatch m = find(out, R"(arr = 0x([0-9a-f]+), \$sp = 0x([0-9a-f]+))");
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(region_of(maps, hex(m[1])), "[heap]");
    EXPECT_EQ(region_of(maps, hex(m[2])), "[stack]");
    EXPECT_NE(out.find("{2, 4, 6, 8}"), std::string::npos) << out;
    EXPECT_EQ(out.find("%fs:0x28"), std::string::npos) << "zorvick2's demo has a canary:\n" << out;
    EXPECT_NE(key("zorvick1-key.gdb", "zorvick1").find("%fs:0x28"), std::string::npos);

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
        std::vector<Mapping> ranges = mappings(key(c.file, c.program));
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

// Every instructor command file, and the programs it is run on by this suite or the walkthrough's.
enum class Needs { nothing, terminal, attach };
struct CommandFile {
    std::string file, program;
    bool sanitized_too;  // false where AddressSanitizer's fake stack or its own overrun checks change the story
    Needs needs = Needs::nothing;
};
const CommandFile command_files[] = {
    {"lintaver.gdb", "lintaver", true},
    {"zorvick1.gdb", "zorvick1", false},
    {"zorvick2.gdb", "zorvick2", true},
    {"lintaver-key.gdb", "lintaver", true},
    {"zorvick1-key.gdb", "zorvick1", false},
    {"zorvick2-key.gdb", "zorvick2", true},
    {"overrun.gdb", "zorvick1", false},
    {"overrun.gdb", "zorvick2", false},
    {"zorvick2-heap-overrun.gdb", "zorvick2", false},
    {"zorvick1-steps.gdb", "zorvick1", false},
    {"zorvick1-core.gdb", "zorvick1", false},
    {"zorvick1-record.gdb", "zorvick1", false},
    {"zorvick2-watch.gdb", "zorvick2", false},
    {"thread-block.gdb", "zorvick2", false},
    {"thread-block.gdb", "lintaver", true},
    {"lintaver-step.gdb", "lintaver", true},
    {"lintaver-tui.gdb", "lintaver", true, Needs::terminal},
    {"lintaver-attach.gdb", "lintaver", true, Needs::attach},
};

TEST(Key, EveryInstructorCommandFileRunsWithoutAnError)
{
    std::set<std::string> listed, present;
    for (const CommandFile &c : command_files) {
        listed.insert(c.file);
        if (KIT_SANITIZED && !c.sanitized_too)
            continue;
        std::string out;
        TempDir dir("kit-key-");
        if (c.needs == Needs::attach)
            out = attach_to_quiz({"gdb", "-nx", "-batch", "-x", instructor_file(c.file)}).gdb_out;
        else if (c.needs == Needs::terminal)
            out = key_on_terminal(c.file, c.program);
        else
            out = key_in(dir, c.file, c.program);
        EXPECT_EQ(out.find("Error in sourced command file"), std::string::npos) << c.file << " on " << c.program
                                                                                << ":\n" << out;
    }
    for (const auto &entry : fs::directory_iterator(source("docs/instructor/gdb")))
        present.insert(entry.path().filename().string());
    EXPECT_EQ(listed, present) << "a command file that no test runs, or a test of a missing file";
}

// Run as an instructor runs them, interactively with a quit after, no command file leaves a program for quit to ask about.
TEST(Key, EveryCommandFileEndsItsProgram)
{
    std::vector<CommandFile> files(std::begin(command_files), std::end(command_files));
    for (const auto &entry : fs::directory_iterator(source("docs/student")))
        if (entry.path().extension() == ".gdb")
            files.push_back({entry.path().string(), "lintaver", true});
    for (const CommandFile &c : files) {
        if (KIT_SANITIZED && !c.sanitized_too)
            continue;
        std::string path = fs::path(c.file).is_absolute() ? c.file : instructor_file(c.file);
        // Without -batch and with input not from a terminal, a question is printed and answered, not hidden.
        std::vector<std::string> argv = {"gdb", "-q", "-nx", "-ex", "set style enabled off", "-x", path};
        std::string out;
        TempDir dir("kit-quit-");
        if (c.needs == Needs::attach) {
            argv.insert(argv.end(), {"-ex", "quit"});
            out = attach_to_quiz(argv).gdb_out;
        } else {
            argv.insert(argv.end(), {"-ex", "quit", built(c.program)});
            Launch how;
            how.cwd = dir.str();
            how.terminal = c.needs == Needs::terminal;
            Outcome r = run(argv, how);
            out = without_cr(r.out + r.err);
        }
        EXPECT_EQ(out.find("A debugging session is active"), std::string::npos) << c.file << " on " << c.program
                                                                                 << " leaves its program:\n" << out;
        EXPECT_EQ(out.find("Error in sourced command file"), std::string::npos) << c.file << ":\n" << out;
    }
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
    std::set<std::string> instructors;
    for (const CommandFile &c : command_files)
        instructors.insert(c.file);
    EXPECT_GT(files, int(instructors.size())) << "the instructors' files and at least one student's";
}

TEST(Key, TheKeyNamesOnlyCommandFilesAndTestsThatExist)
{
    std::string text = read_file(source("docs/instructor/answer-key.md"));
    std::set<std::string> named, tests;
    for (const std::string &file : all_matches(text, R"([\w-]+\.gdb)"))
        named.insert(file);
    for (const std::string &file : named)
        EXPECT_TRUE(fs::exists(source("docs/instructor/gdb/" + file))) << "answer-key.md names a missing " << file;
    for (const CommandFile &c : command_files)
        if (c.file.find("-key") != std::string::npos || c.file.find("overrun") != std::string::npos)
            EXPECT_TRUE(named.count(c.file)) << "answer-key.md does not say what " << c.file << " answers";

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

    for (const auto &[name, commands] : sessions) {
        std::string out = gdb(quiz, commands, {}, dir.str());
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

TEST(Student, ThePrimersSampleOutputsAreWhatGdbPrints)
{
    SKIP_WHEN_SANITIZED("the primer shows the delivered builds");
    // Each sample, as a pattern that both the primer's text and gdb's output for the commands must match.
    struct Case {
        const char *program;
        std::vector<std::string> commands;
        const char *shape;
        const char *script = "";  // a command file after the commands, for what -ex cannot give (a loop)
    };
    const std::vector<std::string> in_demo = {"break fill_seq", "run > /dev/null", "finish"};
    auto after = [](std::vector<std::string> first, const std::vector<std::string> &then) {
        first.insert(first.end(), then.begin(), then.end());
        return first;
    };
    const Case cases[] = {
        {"zorvick1", {"break fill_seq", "run > /dev/null"},
         R"(Breakpoint 1, fill_seq \(a=a@entry=0x[0-9a-f]+, n=n@entry=4\) at \./zorvick1\.cpp:11\n11\s+for \(int i = 0; i < n; i\+\+\))"},
        {"zorvick1", after(in_demo, {"print arr", "print arr[1]", "print &arr[1]", "print sizeof arr"}),
         R"(\$1 = \{2, 4, 6, 8\}\n\$2 = 4\n\$3 = \(int \*\) 0x[0-9a-f]+\n\$4 = 16)"},
        {"zorvick1", after(in_demo, {"whatis arr", "ptype fill_seq"}), R"(type = int \[4\]\ntype = void \(int \*, int\))"},
        {"zorvick1", after(in_demo, {"x/4dw arr", "x/4xw arr", "x/2gx arr"}),
         R"(0x[0-9a-f]+:\s+2\s+4\s+6\s+8\n0x[0-9a-f]+:\s+0x00000002\s+0x00000004\s+0x00000006\s+0x00000008\n)"
         R"(0x[0-9a-f]+:\s+0x0000000400000002\s+0x0000000800000006)"},
        {"zorvick1", after(in_demo, {"info symbol $pc"}), R"(demo \+ \d+ in section \.text of /.+/zorvick1)"},
        {"zorvick1", {"break zorvick1.cpp:42 if i == 3", "info breakpoints"},
         R"(1\s+breakpoint\s+keep y\s+0x[0-9a-f]+ in demo\(\) at \./zorvick1\.cpp:42\n\s+stop only if i == 3)"},
        {"lintaver", {"break *read_index", "run < /dev/null > /dev/null", "info frame"},
         R"(Stack level 0, frame at 0x[0-9a-f]+:\n rip = 0x[0-9a-f]+ in read_index \(\./lintaver\.cpp:30\); saved rip = 0x[0-9a-f]+\n)"
         R"( called by frame at 0x[0-9a-f]+)"},
        {"lintaver", {"break *read_index", "run < /dev/null > /dev/null", "info registers rdi", "info args"},
         R"(rdi\s+0x([0-9a-f]+)\s+\d+\nindex = 0x\1\n)"},
        {"zorvick1", {"break puts", "run > /dev/null", "finish", "print $rax", "p/a $rax"},
         R"(main \(\) at \./zorvick1\.cpp:51\n51\s+int status = demo\(\) \? 0 : 1;\n\$1 = 21\n\$2 = 0x15\n)"},
        {"zorvick1", after(in_demo, {"find /w arr, +16, 6", "print $_", "find /w arr, +16, 7"}),
         R"(0x([0-9a-f]+)\n1 pattern found\.\n\$1 = \(void \*\) 0x\1\nPattern not found\.)"},
        {"zorvick1", {"catch syscall exit_group", "run > /dev/null", "backtrace"},
         R"(Catchpoint 1 \(syscall 'exit_group' \[231\]\)\n\nCatchpoint 1 \(call to syscall exit_group\), 0x[0-9a-f]+ in _Exit \(\)\n)"
         R"(#0  0x[0-9a-f]+ in _Exit \(\)\n(#\d  0x[0-9a-f]+ in \w+ \(\)\n)+#\d  0x[0-9a-f]+ in _start \(\))"},
        {"zorvick1", in_demo, R"(arr\[0\] at 0x[0-9a-f]+ holds 2\narr\[1\] at 0x[0-9a-f]+ holds 4\n)",
         "set $i = 0\nwhile $i < 4\n  printf \"arr[%d] at %p holds %d\\n\", $i, &arr[$i], arr[$i]\n  set $i = $i + 1\nend\n"},
        {"zorvick1", {"show disable-randomization"}, R"(Disabling randomization of debuggee's virtual address space is on\.)"},
        {"zorvick1", {"break main", "run > /dev/null", "print getpid", "print getpid()"},
         R"(\$1 = \{<text variable, no debug info>\} 0x[0-9a-f]+ <getpid>\n)"
         R"('getpid' has unknown return type; cast the call to its declared return type)"},
        {"lintaver", {"break main", "run < /dev/null > /dev/null"}, R"(main \(\) at \./lintaver\.cpp:\d+\n\d+\s+\{\n)"},
    };
    std::string primer = read_file(source("docs/student/primer.md"));
    TempDir dir("kit-primer-");
    for (const Case &c : cases) {
        std::regex shape(c.shape);
        std::string script;
        if (*c.script) {
            script = dir.str() + "/sample.gdb";
            std::ofstream(script) << c.script;
        }
        std::string out = gdb(built(c.program), c.commands, script);
        EXPECT_TRUE(std::regex_search(out, shape)) << c.program << ": gdb does not print " << c.shape << ":\n" << out;
        EXPECT_TRUE(std::regex_search(primer, shape) || std::string(c.shape).find("main \\(\\) at") != std::string::npos)
            << "the primer does not show " << c.shape;
    }
    // The primer names the brace stop in prose: "main () at ./lintaver.cpp:77" shows "77	{".
    EXPECT_TRUE(std::regex_search(primer, std::regex(R"(`main \(\) at \./lintaver\.cpp:(\d+)` shows\s+`\1\s+\{`)"))) << "brace stop";
    std::string symbols = output_of({"nm", built("lintaver")});
    std::regex nm_shape(R"([0-9a-f]{16} T main\n[0-9a-f]{16} T max_size\n)");
    EXPECT_TRUE(std::regex_search(symbols, nm_shape)) << symbols;
    EXPECT_TRUE(std::regex_search(primer, nm_shape));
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
        {"zorvick1", {"break puts", "run > /dev/null", "finish"}, R"(Value returned)", false},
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

TEST(Student, EveryHintNamesAQuestionAndKeepsItsTextBelowTheScreen)
{
    std::vector<std::string> asked = questions_of(read_file(source("docs/student/worksheet.md")));
    ASSERT_GT(asked.size(), 50u) << "the worksheet's questions were not found";
    EXPECT_EQ(questions_of(read_file(source("docs/student/answer-sheet.md"))),
              std::vector<std::string>(asked.begin(), std::find_if(asked.begin(), asked.end(), [](const std::string &q) {
                                           return q.starts_with("D");
                                       })))
        << "the answer sheet numbers other questions than the worksheet";
    std::set<std::string> questions(asked.begin(), asked.end());

    // Each hint: "### Q, hint N. Gives away: ...", a screen of empty lines, then its folded text.
    constexpr size_t screen = 40;
    std::vector<std::string> lines = lines_of(read_file(source("docs/student/hints.md")));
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
        EXPECT_GE(body - at - 1, screen) << lines[at] << ": its text shows on the same screen";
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
