// kit_variant, the instructors' layout generator, as a process: the layouts it has always given,
// the rules every variant obeys, how it reads a secret, its refusals, and a variant compiled
// from its layout and played.
#include "support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

const std::string tool = built("tools/kit_variant");

void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
}

struct Place {
    int slot, quotation;
};

// The numbers of a written layout, in position order: "{slot, quotation}," rows, nothing else.
std::vector<Place> places_in(const std::string &layout)
{
    std::vector<Place> places;
    std::regex row(R"(\n    \{(\d+), (\d+)\},)");
    for (std::sregex_iterator it(layout.begin(), layout.end(), row), end; it != end; ++it)
        places.push_back({std::stoi((*it)[1]), std::stoi((*it)[2])});
    return places;
}

struct Made {
    Outcome outcome;
    std::vector<Place> places;
    std::string key;
};

// Runs the tool on a secret file holding `secret`, in a folder of the caller's.
Made make_variant(const TempDir &dir, const std::string &secret, const std::string &id)
{
    std::string at = dir.str() + "/";
    write_file(at + "secret", secret);
    Made m{run({tool, at + "secret", id, at + "quote_layout.h", at + "key"}), {}, {}};
    if (m.outcome.status == 0) {
        m.places = places_in(read_file(at + "quote_layout.h"));
        m.key = read_file(at + "key");
    }
    return m;
}

// One field of every place, in position order.
std::vector<int> column(const std::vector<Place> &places, int Place::*field)
{
    std::vector<int> numbers;
    for (const Place &p : places)
        numbers.push_back(p.*field);
    return numbers;
}

// Numbers separated by blanks, as the key writes a chain.
std::string joined(const std::vector<int> &numbers)
{
    std::string text;
    for (int n : numbers)
        text += (text.empty() ? "" : " ") + std::to_string(n);
    return text;
}

std::string slots_of(const std::vector<Place> &places)
{
    return joined(column(places, &Place::slot));
}

std::string quotations_of(const std::vector<Place> &places)
{
    return joined(column(places, &Place::quotation));
}

// Layouts that terms already hold: a secret and id must give the same one for good, so that a
// running term can always be rebuilt and regraded.
struct Golden {
    std::string secret, id, slots, quotations, key;  // key: the position and slot of the answer
};

const Golden golden[] = {
    {"s",              "",          "0 4 1 12 2 9 11 10 7 6 3 14 8 5 13",  "12 3 5 8 6 0 9 1 11 2 10 4 14 7 13",  "1,4"},
    {"s",              "ada",       "0 11 3 8 5 10 1 9 2 6 14 7 4 12 13",  "14 11 13 12 9 2 4 5 3 7 1 6 0 10 8",  "8,2"},
    {"spring term, course staff only", "",
                                    "0 11 10 13 5 8 12 3 7 2 9 4 14 6 1",  "7 12 10 0 9 3 6 8 4 2 1 13 5 14 11",  "5,8"},
    {"spring term, course staff only", "carol_3",
                                    "0 11 10 14 12 8 9 6 4 13 7 2 3 5 1",  "11 3 5 12 13 4 14 6 2 0 7 8 1 10 9",  "1,11"},
    {std::string(100, 'a'), "",     "0 10 11 1 13 6 12 14 2 4 7 8 5 9 3",  "12 2 13 10 6 3 14 4 1 7 5 8 9 11 0",  "5,6"},
    {std::string(100, 'a'), "x",    "0 10 8 1 9 12 3 14 5 4 6 13 2 7 11",  "8 1 10 4 14 13 6 9 2 5 3 12 7 0 11",  "10,6"},
    {"two\nlines",     "ada",       "0 2 4 5 6 7 14 10 1 3 12 8 9 11 13",  "0 10 1 8 5 7 12 4 11 9 14 6 13 3 2",  "13,11"},
    {"two\nlines",     "x",         "0 12 4 8 13 10 1 11 2 14 5 7 3 9 6",  "7 4 3 10 9 2 8 11 6 5 14 12 13 0 1",  "2,4"},
};

TEST(VariantTool, EverySecretAndIdGiveTheLayoutTheyHaveAlwaysGiven)
{
    TempDir dir;
    for (const Golden &g : golden) {
        Made m = make_variant(dir, g.secret, g.id);
        ASSERT_EQ(m.outcome.status, 0) << m.outcome.err;
        EXPECT_EQ(slots_of(m.places), g.slots) << "id \"" << g.id << "\"";
        EXPECT_EQ(quotations_of(m.places), g.quotations) << "id \"" << g.id << "\"";
        EXPECT_EQ(m.key, g.key + "," + g.slots + "\n") << "id \"" << g.id << "\"";
    }
}

// What every variant is, whatever its rules: fifteen places that reach each slot and hold each
// quotation once, the head in slot 0, and a key that names where the layout puts the answer.
std::string malformed(const Made &m)
{
    if (m.places.size() != 15)
        return "not fifteen places";
    std::vector<int> slots = column(m.places, &Place::slot), quotations = column(m.places, &Place::quotation), all(15);
    std::iota(all.begin(), all.end(), 0);
    if (!std::is_permutation(slots.begin(), slots.end(), all.begin()))
        return "the positions do not reach each slot once";
    if (!std::is_permutation(quotations.begin(), quotations.end(), all.begin()))
        return "the positions do not hold each quotation once";
    if (slots[0] != 0)
        return "the head left slot 0";
    int answer = std::find(quotations.begin(), quotations.end(), completing_quotation) - quotations.begin();
    if (m.key != std::to_string(answer) + "," + std::to_string(slots[answer]) + "," + slots_of(m.places) + "\n")
        return "the key is not the layout's: " + m.key;
    return "";
}

// Distinct secrets of many lengths, below, at and above HMAC's 64-byte block, with any byte values.
std::string nth_secret(int i)
{
    std::string secret(1 + (i * 37) % 150, '\0');
    for (size_t k = 0; k < secret.size(); k++)
        secret[k] = char(i * 131 + k * 17 + (k >> 3) + 1);
    if (secret.back() == '\n')
        secret.back() = 'x';
    return secret;
}

std::string listed(const std::set<int> &numbers)
{
    std::string text;
    for (int n : numbers)
        text += (text.empty() ? "" : " ") + std::to_string(n);
    return text;
}

std::set<int> from_1_to_14_but(int left_out)
{
    std::set<int> numbers;
    for (int n = 1; n < 15; n++)
        if (n != left_out)
            numbers.insert(n);
    return numbers;
}

// What 150 secrets give for one id, taken together: at each position past the head every slot but
// its own number turns up, the answer lands on every position and in every slot but 0 and the
// canonical ones, any quotation but the answer's leads, and no two secrets give one layout. A rule left out lets a
// forbidden value in; a rule too strict, or a draw that is not uniform, leaves an allowed one out.
// One test per id, so that ctest runs the three side by side.
class VariantRules : public testing::TestWithParam<const char *> {};

TEST_P(VariantRules, WhatManySecretsGiveTakesEveryAllowedValueAndNoOther)
{
    TempDir dir;
    const char *id = GetParam();
    std::vector<std::set<int>> slots_at(15);
    std::set<int> answer_positions, answer_slots, leading;
    std::set<std::string> layouts;
    constexpr int secrets = 150;
    for (int i = 0; i < secrets; i++) {
        Made m = make_variant(dir, nth_secret(i), id);
        ASSERT_EQ(m.outcome.status, 0) << m.outcome.err;
        ASSERT_EQ(malformed(m), "") << "secret " << i << ", id \"" << id << "\"";
        for (int p = 0; p < 15; p++)
            slots_at[p].insert(m.places[p].slot);
        int answer = std::stoi(m.key);
        answer_positions.insert(answer);
        answer_slots.insert(m.places[answer].slot);
        leading.insert(m.places[0].quotation);
        layouts.insert(slots_of(m.places) + "/" + quotations_of(m.places));
    }
    const Layout &canonical = canonical_layout();
    EXPECT_EQ(listed(slots_at[0]), "0");
    for (int p = 1; p < 15; p++)
        EXPECT_EQ(listed(slots_at[p]), listed(from_1_to_14_but(p))) << "the slots at position " << p;
    EXPECT_EQ(listed(answer_positions), listed(from_1_to_14_but(canonical.answer))) << "the answer's positions";
    EXPECT_EQ(listed(answer_slots), listed(from_1_to_14_but(canonical.slot[canonical.answer]))) << "the answer's slots";
    std::set<int> but_the_answers;
    for (int q = 0; q < 15; q++)
        if (q != completing_quotation)
            but_the_answers.insert(q);
    EXPECT_EQ(listed(leading), listed(but_the_answers)) << "the quotations at the head";
    EXPECT_EQ(layouts.size(), size_t(secrets)) << "two secrets give one layout";
}

INSTANTIATE_TEST_SUITE_P(VariantTool, VariantRules, testing::Values("", "s2402117", "carol_3"));

// Which secrets the tool takes to be the same: the file's bytes, less one trailing line feed.
struct SameSecret {
    std::string a, b;
    bool same;
};

const SameSecret same_secrets[] = {
    {"term",       "term\n",    true},   // what an editor saves
    {"term\n",     "term\n\n",  false},  // only one line feed goes
    {"term",       "term\r\n",  false},  // a carriage return is a byte of the secret
    {"term",       " term",     false},
    {"term",       "Term",      false},
    {"te\0rm"s,    "te",        false},  // a NUL byte is a byte too
    {"\n\nterm",   "term",      false},
};

TEST(VariantTool, TheSecretIsTheFilesBytesLessOneTrailingLineFeed)
{
    TempDir dir;
    for (const SameSecret &c : same_secrets) {
        Made first = make_variant(dir, c.a, "ada"), second = make_variant(dir, c.b, "ada");
        ASSERT_EQ(first.outcome.status, 0) << first.outcome.err;
        ASSERT_EQ(second.outcome.status, 0) << second.outcome.err;
        EXPECT_EQ(slots_of(first.places) == slots_of(second.places) &&
                      quotations_of(first.places) == quotations_of(second.places),
                  c.same)
            << '"' << c.a << "\" and \"" << c.b << '"';
    }
}

TEST(VariantTool, ItsOutputsAreTheOwnersAloneWhateverTheUmask)
{
    TempDir dir;
    mode_t saved = umask(0);  // the tool inherits it
    Made m = make_variant(dir, "term", "ada");
    umask(saved);
    ASSERT_EQ(m.outcome.status, 0) << m.outcome.err;
    for (const char *name : {"quote_layout.h", "key"}) {
        struct stat st;
        ASSERT_EQ(stat((dir.str() + "/" + name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
    }
}

struct Refusal {
    const char *name;
    std::string secret;          // written to the secret file, unless the case names another path
    const char *secret_path;     // relative to the folder; "" for the file written
    const char *out_folder;      // where the outputs go, relative to the folder
    int status;
    const char *message;         // what stands in the one line on standard error
};

const Refusal refusals[] = {
    {"empty",        "",                        "",        "out",     1, "is empty"},
    {"one newline",  "\n",                      "",        "out",     1, "is empty"},
    {"missing",      "term",                    "nothing", "out",     1, "cannot open the secret file"},
    {"a folder",     "term",                    "out",     "out",     1, "cannot read the secret file"},
    {"a FIFO",       "term",                    "fifo",    "out",     1, "is no regular file"},
    {"too long",     std::string(65537, 's'),   "",        "out",     1, "longer than 64 KiB"},
    {"no folder",    "term",                    "",        "nowhere", 1, "cannot create a file beside"},
};

TEST(VariantTool, BadInputsAreRefusedWithOneLineAndNoOutput)
{
    for (const Refusal &c : refusals) {
        TempDir dir;
        std::string at = dir.str() + "/";
        fs::create_directory(at + "out");
        ASSERT_EQ(mkfifo((at + "fifo").c_str(), 0600), 0) << "mkfifo: " << strerror(errno);  // nobody writes it
        write_file(at + "secret", c.secret);
        std::string secret = at + (*c.secret_path ? c.secret_path : "secret");
        std::string out = at + c.out_folder + "/";
        Outcome r = run({tool, secret, "ada", out + "quote_layout.h", out + "key"});
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
        EXPECT_TRUE(fs::is_empty(at + "out")) << c.name << " left files behind";
    }
}

// The answer key: the header, then a row per STUDENT=KEY_FILE in the order given, the key file's
// line as it stands; a key file that cannot be read leaves no answer key.
TEST(VariantTool, TheAnswerKeyHasARowPerStudentInTheirOrder)
{
    TempDir dir;
    std::string at = dir.str() + "/";
    write_file(at + "ada.key", "8,2,0 11 3 8 5 10 1 9 2 6 14 7 4 12 13\n");
    write_file(at + "bob.key", "1,4,0 4 1 12 2 9 11 10 7 6 3 14 8 5 13\n");
    struct Case {
        std::vector<std::string> rows;
        int status;
        std::string csv;  // the answer key written, or "" for none
    };
    const std::string header = "student,position,slot,chain\n";
    const Case cases[] = {
        {{"bob=" + at + "bob.key", "ada=" + at + "ada.key"}, 0,
         header + "bob,1,4,0 4 1 12 2 9 11 10 7 6 3 14 8 5 13\nada,8,2,0 11 3 8 5 10 1 9 2 6 14 7 4 12 13\n"},
        {{"=" + at + "ada.key"},                            0, header + ",8,2,0 11 3 8 5 10 1 9 2 6 14 7 4 12 13\n"},
        {{"ada=" + at + "ada.key", "bob=" + at + "none"},   1, ""},
        {{"ada"},                                           1, ""},
    };
    for (const Case &c : cases) {
        std::string out = at + "answer-key.csv";
        fs::remove(out);
        std::vector<std::string> argv = {tool, "--answer-key", out};
        argv.insert(argv.end(), c.rows.begin(), c.rows.end());
        Outcome r = run(argv);
        EXPECT_EQ(r.status, c.status) << c.rows[0] << ": " << r.err;
        if (c.csv.empty()) {
            EXPECT_FALSE(fs::exists(out)) << c.rows[0];
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            continue;
        }
        EXPECT_EQ(read_file(out), c.csv);
        struct stat st;
        ASSERT_EQ(stat(out.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "the answer key is the instructor's alone";
    }
}

TEST(VariantTool, AWrongArgumentCountGetsTheUsage)
{
    const std::vector<std::vector<std::string>> calls = {
        {}, {"secret", "id", "layout"}, {"secret", "id", "layout", "key", "more"}, {"--canonical"},
        {"--canonical", "key", "more"}, {"--other", "id", "layout", "key"}, {"--answer-key", "out"},
    };
    TempDir dir;
    for (const auto &args : calls) {
        std::vector<std::string> argv = {tool};
        argv.insert(argv.end(), args.begin(), args.end());
        Launch how;
        how.cwd = dir.str();
        Outcome r = run(argv, how);
        EXPECT_EQ(r.status, 2) << args.size() << " arguments";
        EXPECT_EQ(r.err.rfind("usage: kit_variant SECRET_FILE", 0), 0u) << r.err;
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }
}

TEST(VariantTool, TheCanonicalKeyIsTheCanonicalLayouts)
{
    TempDir dir;
    ASSERT_EQ(run({tool, "--canonical", dir.str() + "/key"}).status, 0);
    const Layout &canonical = canonical_layout();
    std::string chain = joined({std::begin(canonical.slot), std::end(canonical.slot)});
    EXPECT_EQ(read_file(dir.str() + "/key"),
              std::to_string(canonical.answer) + "," + std::to_string(canonical.slot[canonical.answer]) + "," + chain + "\n");
}

// A layout from the tool compiles into a module whose quiz shows each position's quotation and
// judges exactly the key's position right, and whose memory gdb walks as the layout says.
TEST(VariantTool, AVariantCompiledFromItsLayoutAcceptsOnlyItsKey)
{
    TempDir dir;
    Made m = make_variant(dir, "term 2025 autumn", "s2402117");
    ASSERT_EQ(m.outcome.status, 0) << m.outcome.err;
    ASSERT_EQ(m.places.size(), 15u);
    int answer = std::stoi(m.key);
    std::string at = dir.str() + "/";
    Outcome compiled = run({"g++", "-std=c++20", "-Og", "-g", "-c", "-I", dir.str(), source("src/lintobel.cpp"), "-o",
                            at + "variant.o"});
    ASSERT_EQ(compiled.status, 0) << compiled.err;
    Outcome linked = run({"g++", "-std=c++20", "-g", source("src/lintaver.cpp"), at + "variant.o", "-o", at + "quiz"});
    ASSERT_EQ(linked.status, 0) << linked.err;

    Launch how;
    for (int p = 0; p < 15; p++) {
        how.input = std::to_string(p) + "\n";
        Outcome r = run({at + "quiz"}, how);
        EXPECT_EQ(r.out, quiz_opening + "\n" + quiz_reply(p, m.places[p].quotation)) << "position " << p;
        EXPECT_EQ(r.out.find("\nCorrect!\n") != std::string::npos, p == answer) << "position " << p;
    }

    std::vector<std::string> commands = {"break main", "run < /dev/null > /dev/null",
                                         "print (int)(choices_actual.first - &nodes[0])"};
    for (int slot = 0; slot < 15; slot++)
        commands.push_back("print nodes[" + std::to_string(slot) + "].next == 0 ? -1 : (int)(nodes[" +
                           std::to_string(slot) + "].next - &nodes[0])");
    std::string expected = "$1 = 0\n";
    for (int slot = 0; slot < 15; slot++) {
        int p = std::find_if(m.places.begin(), m.places.end(), [&](const Place &x) { return x.slot == slot; }) -
                m.places.begin();
        expected += "$" + std::to_string(slot + 2) + " = " + std::to_string(p == 14 ? -1 : m.places[p + 1].slot) + "\n";
    }
    std::string out = gdb(at + "quiz", commands);
    EXPECT_NE(out.find(expected), std::string::npos) << out;
}

// The module refuses, at compile time, a layout that is no permutation or moves the head.
struct BadLayout {
    const char *name;
    const char *rows;
    const char *message;
};

const BadLayout bad_layouts[] = {
    {"a slot twice",      "{0,0},{1,1},{1,2},{3,3},{4,4},{5,5},{6,6},{7,7},{8,8},{9,9},{10,10},{11,11},{12,12},{13,13},{14,14}",
                          "place every node and every quotation once"},
    {"a quotation twice", "{0,0},{1,1},{2,1},{3,3},{4,4},{5,5},{6,6},{7,7},{8,8},{9,9},{10,10},{11,11},{12,12},{13,13},{14,14}",
                          "place every node and every quotation once"},
    {"a slot past 14",    "{0,0},{1,1},{2,2},{3,3},{4,4},{5,5},{6,6},{7,7},{8,8},{9,9},{10,10},{11,11},{12,12},{13,13},{15,14}",
                          "place every node and every quotation once"},
    {"the head moved",    "{1,0},{0,1},{2,2},{3,3},{4,4},{5,5},{6,6},{7,7},{8,8},{9,9},{10,10},{11,11},{12,12},{13,13},{14,14}",
                          "the list's head must stay in slot 0"},
};

TEST(VariantTool, TheModuleRefusesALayoutThatIsNoPermutation)
{
    for (const BadLayout &c : bad_layouts) {
        TempDir dir;
        write_file(dir.str() + "/quote_layout.h",
                   std::string("constexpr quote_place quote_layout[quotation_count] = {") + c.rows + "};\n");
        Outcome r = run({"g++", "-std=c++20", "-fsyntax-only", "-I", dir.str(), source("src/lintobel.cpp")});
        EXPECT_NE(r.status, 0) << c.name;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ":\n" << r.err;
    }
}

} // namespace
