// kit_variant, the instructors' variant generator, as a process: its digests against published
// vectors, the rules every variant obeys, its refusals, and a variant quiz built and played.
#include "support.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string tool = built("tools/kit_variant");
const std::string module_source = source("src/lintobel.cpp");
const std::string quiz_source = source("src/lintaver.cpp");
constexpr int canonical_answer = 6;  // the position the delivered quiz accepts, reaching slot 3

// A folder of its own for each test, removed with its contents even when an ASSERT returns early.
struct Scratch {
    fs::path dir;
    Scratch()
    {
        std::string name = (fs::temp_directory_path() / "kit-variant-XXXXXX").string();
        if (mkdtemp(name.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed for " + name);
        dir = name;
    }
    ~Scratch()
    {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    std::string at(const std::string &name) const { return (dir / name).string(); }
};

void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
}

// ---- The digests ----

struct DigestCase {
    std::string message;
    std::string digest;
};

// FIPS 180-4's examples: the empty message, one block, two blocks, and a million bytes.
const DigestCase sha256_cases[] = {
    {"",                                                         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc",                                                      "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(1'000'000, 'a'),                                "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

struct HmacCase {
    std::string key;
    std::string message;
    std::string mac;
};

// RFC 4231 cases 1, 2 and 6: a short key, a text key, and a key longer than a block, hashed first.
const HmacCase hmac_cases[] = {
    {std::string(20, '\x0b'),  "Hi There",                                             "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
    {"Jefe",                   "what do ya want for nothing?",                         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
    {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First", "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
};

TEST(VariantTool, Sha256MatchesTheFipsVectors)
{
    Scratch s;
    for (const DigestCase &c : sha256_cases) {
        write_file(s.at("message"), c.message);
        EXPECT_EQ(output_of({tool, "--sha256", s.at("message")}), c.digest + "\n") << c.message.size() << " bytes";
    }
}

TEST(VariantTool, HmacSha256MatchesRfc4231)
{
    Scratch s;
    for (const HmacCase &c : hmac_cases) {
        write_file(s.at("key"), c.key);
        write_file(s.at("message"), c.message);
        EXPECT_EQ(output_of({tool, "--hmac-sha256", s.at("key"), s.at("message")}), c.mac + "\n") << c.message;
    }
}

// ---- Reading a variant ----

struct Row {
    int slot;
    int source_slot;
};

// OUT_LAYOUT read strictly: fifteen lines "position,slot,source_slot" in position order; empty if malformed.
std::vector<Row> parse_layout(const std::string &text)
{
    std::vector<Row> rows;
    std::vector<std::string> lines = lines_of(text);
    if (lines.size() != 15 || text.back() != '\n')
        return {};
    for (int p = 0; p < 15; p++) {
        int position, slot, source_slot, used = 0;
        if (sscanf(lines[p].c_str(), "%d,%d,%d%n", &position, &slot, &source_slot, &used) != 3 ||
            used != int(lines[p].size()) || position != p)
            return {};
        rows.push_back({slot, source_slot});
    }
    return rows;
}

// The table's text in a module: the lines after `choice_node nodes[15] = {` up to its `};` line.
struct Parts {
    std::string before, table, after;
};

Parts split_at_table(const std::string &module)
{
    size_t open = module.find("choice_node nodes[15] = {");
    size_t begin = module.find('\n', open) + 1;
    size_t end = module.find("\n};\n", begin) + 1;
    if (open == std::string::npos || begin == 0 || end == 0)
        return {};
    return {module.substr(0, begin), module.substr(begin, end - begin), module.substr(end)};
}

struct Entry {
    int position;                       // as its comment gives it
    std::vector<std::string> literals;  // raw, quotes included
    int next;                           // -1 for nullptr
};

// The entries `/* P */ {"..." "...", &nodes[K]},` in storage order, whatever the line breaks.
std::vector<Entry> parse_table(const std::string &table)
{
    static const std::regex entry(R"(/\* (\d+) \*/ \{((?:"(?:[^"\\\n]|\\.)*"\s*)+),\s*(?:&nodes\[(\d+)\]|nullptr)\},)");
    static const std::regex literal(R"("(?:[^"\\\n]|\\.)*")");
    std::vector<Entry> entries;
    for (auto m = std::sregex_iterator(table.begin(), table.end(), entry); m != std::sregex_iterator(); ++m) {
        Entry e{std::stoi((*m)[1]), {}, (*m)[3].matched ? std::stoi((*m)[3]) : -1};
        std::string literals = (*m)[2];
        for (auto l = std::sregex_iterator(literals.begin(), literals.end(), literal); l != std::sregex_iterator(); ++l)
            e.literals.push_back(l->str());
        entries.push_back(e);
    }
    return entries;
}

const std::string correct_text = quote_slots[list_order[canonical_answer]];

// Every rule a variant obeys, checked on its three files; the first one broken, or "".
std::string broken_rule(const std::string &module, const std::string &variant, const std::string &key,
                        const std::string &layout)
{
    std::vector<Row> rows = parse_layout(layout);
    if (rows.empty())
        return "malformed layout: " + layout;
    std::vector<int> slots, sources;
    for (const Row &r : rows) {
        slots.push_back(r.slot);
        sources.push_back(r.source_slot);
    }
    std::vector<int> all(15);
    std::iota(all.begin(), all.end(), 0);
    if (!std::is_permutation(slots.begin(), slots.end(), all.begin()))
        return "the positions do not reach each slot once";
    if (!std::is_permutation(sources.begin(), sources.end(), all.begin()))
        return "the positions do not hold each text once";
    if (rows[0].slot != 0)
        return "the head left slot 0";
    for (int p = 1; p < 15; p++)
        if (rows[p].slot == p)
            return "position " + std::to_string(p) + " sits in its own slot";

    int answer = -1, answer_slot = -1, used = 0;
    if (sscanf(key.c_str(), "%d,%d\n%n", &answer, &answer_slot, &used) != 2 || used != int(key.size()) ||
        key.back() != '\n' || answer < 0 || answer >= 15)
        return "malformed key: " + key;
    if (rows[answer].slot != answer_slot)
        return "the key's slot is not the layout's";
    if (quote_slots[rows[answer].source_slot] != correct_text)
        return "the key's position does not hold the quiz's correct text";
    if (answer == 0 || answer == canonical_answer || answer_slot == list_order[canonical_answer])
        return "the answer stays where it is guessable: " + key;

    Parts m = split_at_table(module), v = split_at_table(variant);
    if (v.table.empty() || m.before != v.before || m.after != v.after)
        return "the variant differs from the module outside the table";
    std::vector<Entry> original = parse_table(m.table), generated = parse_table(v.table);
    if (original.size() != 15 || generated.size() != 15)
        return "the table does not read as fifteen entries";
    for (int p = 0; p < 15; p++) {
        const Entry &e = generated[rows[p].slot];
        int next = p == 14 ? -1 : rows[p + 1].slot;
        if (e.position != p || e.next != next || e.literals != original[rows[p].source_slot].literals)
            return "slot " + std::to_string(rows[p].slot) + " does not hold what the layout says of position " +
                   std::to_string(p);
    }
    return "";
}

// Runs the tool on the delivered sources with a secret and an id; the outputs land in `out`.
Outcome make_variant(const Scratch &s, const std::string &secret, const std::string &id, const std::string &out = "")
{
    write_file(s.at("secret"), secret);
    return run({tool, module_source, quiz_source, s.at("secret"), id, s.at(out + "variant.cpp"), s.at(out + "key.csv"),
                s.at(out + "layout.csv")});
}

// Distinct secrets of many lengths, below, at and above the 64-byte block, with any byte values.
std::string nth_secret(int i)
{
    std::string secret(1 + (i * 37) % 150, '\0');
    for (size_t k = 0; k < secret.size(); k++)
        secret[k] = char(i * 131 + k * 17 + (k >> 3));
    return secret;
}

const std::string ids[] = {"", "s2402117", "Zo\xC3\xAB Brandt"};

TEST(VariantTool, EveryVariantObeysTheRules)
{
    Scratch s;
    std::string module = read_file(module_source);
    ASSERT_EQ(parse_table(split_at_table(module).table).size(), 15u) << "this test cannot read the module's table";
    std::set<std::string> layouts;
    std::set<int> answers, answer_slots, leading_texts;
    int runs = 0;
    for (int i = 0; i < 200; i++)
        for (const std::string &id : ids) {
            Outcome r = make_variant(s, nth_secret(i), id);
            ASSERT_EQ(r.status, 0) << r.err;
            std::string key = read_file(s.at("key.csv")), layout = read_file(s.at("layout.csv"));
            ASSERT_EQ(broken_rule(module, read_file(s.at("variant.cpp")), key, layout), "")
                << "secret " << i << ", id '" << id << "'";
            std::vector<Row> rows = parse_layout(layout);
            answers.insert(std::stoi(key));
            answer_slots.insert(std::stoi(key.substr(key.find(',') + 1)));
            leading_texts.insert(rows[0].source_slot);
            layouts.insert(layout);
            runs++;
        }
    // Every (secret, id) pair has its own layout; a weak or ignored input would repeat some.
    EXPECT_EQ(layouts.size(), size_t(runs));
    // The answer reaches every allowed position and slot, and any text but it may lead: nothing is pinned by mistake.
    EXPECT_EQ(answers, (std::set<int>{1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14}));
    EXPECT_EQ(answer_slots, (std::set<int>{1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
    EXPECT_EQ(leading_texts, (std::set<int>{0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
}

TEST(VariantTool, TheSameSecretAndIdGiveTheSameFiles)
{
    Scratch s;
    fs::create_directory(s.at("a"));
    fs::create_directory(s.at("b"));
    ASSERT_EQ(make_variant(s, "term 2025 autumn", "s2402117", "a/").status, 0);
    ASSERT_EQ(make_variant(s, "term 2025 autumn", "s2402117", "b/").status, 0);
    for (const char *file : {"variant.cpp", "key.csv", "layout.csv"})
        EXPECT_EQ(read_file(s.at(std::string("a/") + file)), read_file(s.at(std::string("b/") + file))) << file;
}

struct Pair {
    std::string secret, id;
};

// Each pair differs from the first in the secret or the id only, by as little as one byte.
const Pair pairs[] = {
    {"term 2025 autumn", "s2402117"},
    {"term 2025 autumn", "s2402118"},
    {"term 2025 autumn", ""},
    {"term 2025 autumN", "s2402117"},
    {"term 2025 autumn ", "s2402117"},
};

TEST(VariantTool, AnotherIdOrSecretGivesAnotherLayout)
{
    Scratch s;
    std::set<std::string> layouts;
    for (const Pair &p : pairs) {
        ASSERT_EQ(make_variant(s, p.secret, p.id).status, 0);
        layouts.insert(read_file(s.at("layout.csv")));
    }
    EXPECT_EQ(layouts.size(), std::size(pairs));
}

// The derivation rebuilt from the tool's HMAC, block by block: HMAC-SHA256(secret, id || 0x00 ||
// 32-bit big-endian counter), one byte per draw, rejection sampling, then Fisher-Yates.
struct Stream {
    const Scratch &s;
    std::string id;
    uint32_t counter = 0;
    std::string block;
    size_t used = 0;

    int byte()
    {
        if (used == block.size()) {
            std::string message = id + '\0';
            for (int shift = 24; shift >= 0; shift -= 8)
                message += char(counter >> shift);
            counter++;
            write_file(s.at("message"), message);
            std::string hex = output_of({tool, "--hmac-sha256", s.at("secret"), s.at("message")});
            block.clear();
            for (size_t k = 0; k + 1 < hex.size(); k += 2)
                block += char(std::stoi(hex.substr(k, 2), nullptr, 16));
            used = 0;
        }
        return static_cast<unsigned char>(block[used++]);
    }

    int below(int n)
    {
        for (;;)
            if (int b = byte(); b < 256 - 256 % n)
                return b % n;
    }
};

std::string expected_layout(const Scratch &s, const std::string &id)
{
    Stream stream{s, id};
    for (;;) {
        std::array<int, 15> slot, text;
        std::iota(slot.begin(), slot.end(), 0);
        std::iota(text.begin(), text.end(), 0);
        for (int i = 14; i >= 2; i--)
            std::swap(slot[i], slot[1 + stream.below(i)]);
        for (int i = 14; i >= 1; i--)
            std::swap(text[i], text[stream.below(i + 1)]);
        int answer = std::find(text.begin(), text.end(), list_order[canonical_answer]) - text.begin();
        bool deranged = true;
        for (int p = 1; p < 15; p++)
            deranged = deranged && slot[p] != p;
        if (!deranged || answer == 0 || answer == canonical_answer || slot[answer] == list_order[canonical_answer])
            continue;
        std::string layout;
        for (int p = 0; p < 15; p++)
            layout += std::to_string(p) + "," + std::to_string(slot[p]) + "," + std::to_string(text[p]) + "\n";
        return layout;
    }
}

TEST(VariantTool, TheLayoutIsTheDocumentedDerivation)
{
    Scratch s;
    for (const Pair &p : pairs) {
        ASSERT_EQ(make_variant(s, p.secret, p.id).status, 0);
        EXPECT_EQ(read_file(s.at("layout.csv")), expected_layout(s, p.id)) << "id '" << p.id << "'";
    }
}

struct Spelling {
    std::string literals;  // what `correct` is initialised with in the quiz
    int source_slot;       // the module's slot that holds those bytes
};

// The quiz may spell a text with other escapes and splits than the module: only the bytes count.
const Spelling spellings[] = {
    {R"("C++ makes it \x68\141rder, but when you do, " "it blows away your whole leg.")",                             3},
    {R"("The only way to do good, efficient, and system-level and portable C++ ends up to limit\012yourself to all the things that are basically available in C.")", 6},
    {R"("I made up the term \"obj\145ct-oriented\", and I can tell you I did not have C++ in mind.")",                7},
    {R"("When you\u2019re programming C++ no one can ever agree on which ten percent of the language is\n" "safe to use.")", 12},
    {R"("When you\xE2\x80\x99re programming C++ no one can ever agree on which ten percent of the language is\x0asafe to use.")", 12},
};

TEST(VariantTool, TheCorrectTextIsFoundByItsBytes)
{
    Scratch s;
    std::string quiz = read_file(quiz_source);
    const std::string initialiser = "\"C++ makes it harder, but when you do, it blows away your whole leg.\"";
    size_t at = quiz.find(initialiser);
    ASSERT_NE(at, std::string::npos) << "the quiz changed, this test needs a new initialiser";
    write_file(s.at("secret"), "term 2025 autumn");
    for (const Spelling &c : spellings) {
        write_file(s.at("quiz.cpp"), std::string(quiz).replace(at, initialiser.size(), c.literals));
        Outcome r = run({tool, module_source, s.at("quiz.cpp"), s.at("secret"), "s2402117", s.at("variant.cpp"),
                         s.at("key.csv"), s.at("layout.csv")});
        ASSERT_EQ(r.status, 0) << c.literals << ": " << r.err;
        std::vector<Row> rows = parse_layout(read_file(s.at("layout.csv")));
        ASSERT_EQ(rows.size(), 15u);
        int answer = std::stoi(read_file(s.at("key.csv")));
        EXPECT_EQ(rows[answer].source_slot, c.source_slot) << c.literals;
        EXPECT_NE(answer, canonical_answer) << c.literals;
    }
}

// Without a secret the build describes the module as it stands: the canonical answer, every text in its own slot.
TEST(VariantTool, TheCanonicalModuleIsDescribedAsItStands)
{
    Scratch s;
    output_of({tool, "--canonical", module_source, quiz_source, s.at("key.csv"), s.at("layout.csv")});
    std::string layout;
    for (int p = 0; p < 15; p++)
        layout += std::to_string(p) + "," + std::to_string(list_order[p]) + "," + std::to_string(list_order[p]) + "\n";
    EXPECT_EQ(read_file(s.at("key.csv")), "6,3\n");
    EXPECT_EQ(read_file(s.at("layout.csv")), layout);
}

// ---- Refusals ----

enum Input { module_file, quiz_file, secret_file };

struct BadEdit {
    const char *what;
    Input file;
    std::string from, to;  // the first `from` becomes `to`; an empty `from` replaces the whole file
};

const BadEdit bad_edits[] = {
    {"a table of 14 entries",         module_file, "    /* 7 */ {\"So don't use C.\", &nodes[2]},\n", ""},
    {"a chain that ends early",       module_file, "&nodes[13]},",              "&nodes[2]},"},
    {"a chain that loops",            module_file, "nullptr},",                 "&nodes[0]},"},
    {"a duplicate text",              module_file, "\"So don't use C.\"",       "\"C++ is an octopus made by nailing extra legs onto a dog.\""},
    {"a text too long for its field", module_file, "\"So don't use C.\"",       "\"" + std::string(256, 'x') + "\""},
    {"an unknown escape",             module_file, "So don't",                  "So don\\q't"},
    {"a position the chain belies",   module_file, "/* 7 */",                   "/* 9 */"},
    {"no table",                      module_file, "nodes[15] = {",             "nodes[15]{"},
    {"`correct` in no entry",         quiz_file,   "your whole leg.\"",         "your leg.\""},
    {"no `correct` at all",           quiz_file,   "*correct =",                "*right ="},
    {"an empty secret",               secret_file, "",                          ""},
};

struct BadPath {
    const char *what;
    size_t arg;        // which argument is replaced
    std::string path;  // relative to the scratch folder; empty stays empty
};

const BadPath bad_paths[] = {
    {"a missing module",             1, "missing.cpp"},
    {"a missing quiz",               2, "missing.cpp"},
    {"a missing secret",             3, "missing.bin"},
    {"a secret that is a folder",    3, "out"},
    {"no folder for OUT_LAYOUT",     7, "nowhere/layout.csv"},
    {"OUT_SOURCE over the module",   5, "module.cpp"},
    {"OUT_KEY on OUT_SOURCE",        6, "out/variant.cpp"},
    {"an empty OUT_SOURCE",          5, ""},
};

// The inputs copied into the scratch folder, edited; outputs go to its empty folder out/.
std::vector<std::string> refused_run_args(const Scratch &s)
{
    fs::create_directory(s.at("out"));
    return {tool, s.at("module.cpp"), s.at("quiz.cpp"), s.at("secret.bin"), "s2402117",
            s.at("out/variant.cpp"), s.at("out/key.csv"), s.at("out/layout.csv")};
}

// A refusal: status 1, one line on stderr, nothing written, and the inputs as they were.
void expect_refused(const Scratch &s, const std::vector<std::string> &argv, const std::string &what)
{
    std::string module = read_file(s.at("module.cpp"));
    Outcome r = run(argv);
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_TRUE(!r.err.empty() && r.err.back() == '\n' && std::count(r.err.begin(), r.err.end(), '\n') == 1)
        << what << ": " << r.err;
    EXPECT_TRUE(fs::is_empty(s.at("out"))) << what;
    EXPECT_EQ(std::distance(fs::directory_iterator(s.dir), fs::directory_iterator()), 4) << what;
    EXPECT_EQ(read_file(s.at("module.cpp")), module) << what;
}

TEST(VariantTool, BadInputsAreRefusedWithoutOutput)
{
    for (const BadEdit &c : bad_edits) {
        Scratch s;
        std::string files[] = {read_file(module_source), read_file(quiz_source), "a secret"};
        std::string &edited = files[c.file];
        size_t at = edited.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.what << ": the sources changed, this case needs a new edit";
        edited = c.from.empty() ? c.to : edited.replace(at, c.from.size(), c.to);
        write_file(s.at("module.cpp"), files[module_file]);
        write_file(s.at("quiz.cpp"), files[quiz_file]);
        write_file(s.at("secret.bin"), files[secret_file]);
        expect_refused(s, refused_run_args(s), c.what);
        if (c.file != secret_file)
            expect_refused(s, {tool, "--canonical", s.at("module.cpp"), s.at("quiz.cpp"), s.at("out/key.csv"),
                               s.at("out/layout.csv")}, std::string("--canonical with ") + c.what);
    }
    for (const BadPath &c : bad_paths) {
        Scratch s;
        write_file(s.at("module.cpp"), read_file(module_source));
        write_file(s.at("quiz.cpp"), read_file(quiz_source));
        write_file(s.at("secret.bin"), "a secret");
        std::vector<std::string> argv = refused_run_args(s);
        argv[c.arg] = c.path.empty() ? "" : s.at(c.path);
        expect_refused(s, argv, c.what);
    }
}

// A run that fails at its last output leaves files from an earlier run as they were, and no temporary file.
TEST(VariantTool, ARefusalLeavesEarlierOutputsAlone)
{
    Scratch s;
    fs::create_directory(s.at("out"));
    write_file(s.at("out/variant.cpp"), "earlier source");
    write_file(s.at("out/key.csv"), "earlier key");
    write_file(s.at("secret"), "term 2025 autumn");
    Outcome r = run({tool, module_source, quiz_source, s.at("secret"), "s2402117", s.at("out/variant.cpp"),
                     s.at("out/key.csv"), s.at("nowhere/layout.csv")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(s.at("out/variant.cpp")), "earlier source");
    EXPECT_EQ(read_file(s.at("out/key.csv")), "earlier key");
    EXPECT_EQ(std::distance(fs::directory_iterator(s.at("out")), fs::directory_iterator()), 2);
}

struct UsageCase {
    std::vector<std::string> args;
    int status;
};

const UsageCase usage_cases[] = {
    {{},                                                           2},
    {{"m", "q", "s", "id", "out.cpp", "key.csv"},                  2},
    {{"m", "q", "s", "id", "out.cpp", "key.csv", "layout", "more"}, 2},
    {{"--sha256"},                                                 2},
    {{"--sha256", "a", "b"},                                       2},
    {{"--hmac-sha256", "key"},                                     2},
    {{"--canonical", "m", "q", "key.csv"},                         2},
    {{"--canonical", "m", "q", "key.csv", "layout.csv", "more"},   2},
};

TEST(VariantTool, AWrongArgumentCountGetsTheUsage)
{
    Scratch s;
    for (const UsageCase &c : usage_cases) {
        std::vector<std::string> argv = {tool};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Launch how;
        how.cwd = s.dir.string();
        Outcome r = run(argv, how);
        EXPECT_EQ(r.status, c.status) << c.args.size() << " arguments";
        EXPECT_EQ(r.err.rfind("usage: kit_variant MODULE_SOURCE", 0), 0u) << r.err;
        EXPECT_TRUE(fs::is_empty(s.dir));
    }
}

// ---- A variant built and played ----

TEST(VariantTool, AVariantQuizAcceptsOnlyItsKey)
{
    Scratch s;
    ASSERT_EQ(make_variant(s, "term 2025 autumn", "s2402117").status, 0);
    std::vector<Row> rows = parse_layout(read_file(s.at("layout.csv")));
    ASSERT_EQ(rows.size(), 15u);
    int answer = std::stoi(read_file(s.at("key.csv")));

    Outcome compiled = run({"g++", "-std=c++20", "-g", "-c", s.at("variant.cpp"), "-o", s.at("variant.o")});
    ASSERT_EQ(compiled.status, 0) << compiled.err;
    Outcome linked = run({"g++", "-std=c++20", "-g", quiz_source, s.at("variant.o"), "-o", s.at("quiz")});
    ASSERT_EQ(linked.status, 0) << linked.err;

    Launch how;
    how.input = std::to_string(answer) + "\n";
    EXPECT_NE(run({s.at("quiz")}, how).out.find("\nCorrect!\n"), std::string::npos);
    how.input = std::to_string(canonical_answer) + "\n";
    EXPECT_EQ(run({s.at("quiz")}, how).out.find("Correct!"), std::string::npos);
    // Each position shows the text the layout gives it, and only the key's is judged right.
    for (int p = 0; p < 15; p++) {
        how.input = std::to_string(p) + "\n";
        Outcome r = run({s.at("quiz")}, how);
        EXPECT_EQ(r.out, quiz_opening + "\n" + quiz_reply(p, rows[p].source_slot)) << "position " << p;
    }

    // gdb, reading the running program's memory, finds the head and links the layout describes.
    std::vector<std::string> commands = {"break main", "run < /dev/null > /dev/null",
                                         "print (int)(choices_actual.first - &nodes[0])"};
    for (int slot = 0; slot < 15; slot++)
        commands.push_back("print nodes[" + std::to_string(slot) + "].next == 0 ? -1 : (int)(nodes[" +
                           std::to_string(slot) + "].next - &nodes[0])");
    std::string expected = "$1 = 0\n";
    for (int slot = 0; slot < 15; slot++) {
        int p = std::find_if(rows.begin(), rows.end(), [&](const Row &r) { return r.slot == slot; }) - rows.begin();
        expected += "$" + std::to_string(slot + 2) + " = " + std::to_string(p == 14 ? -1 : rows[p + 1].slot) + "\n";
    }
    std::string out = gdb(s.at("quiz"), commands);
    EXPECT_NE(out.find(expected), std::string::npos) << out;
}

} // namespace
