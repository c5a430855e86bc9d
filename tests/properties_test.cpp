// The delivered files' properties, read with readelf, nm, objdump and gdb.
#include "support.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace {

// Held as a constant, not tested with #if, so the branches that depend on it are compiled in both
// kinds of build.
constexpr bool sanitized = KIT_SANITIZED;
const char *const linked_differently = "the sanitized build links dynamically and adds runtime symbols";

// Searches line by line, so ^ and $ in a pattern mean the ends of one output line. A line gives at
// most its first match, and lines without one are skipped. Order and repeats are kept, so
// comparing the result with a vector also checks how often something occurs.
std::vector<std::string> matches(const std::string &text, const std::string &pattern, int group = 1)
{
    std::vector<std::string> found;
    std::regex re(pattern);
    for (const std::string &line : lines_of(text)) {
        std::smatch m;
        if (std::regex_search(line, m, re))
            found.push_back(m[group]);
    }
    return found;
}

std::string elf_type(const std::string &file)
{
    // From "Type: DYN (Position-Independent Executable file)" the \w+ takes "DYN" and stops at the
    // space. Output without such a line gives "", which fails the caller's comparison instead of
    // indexing an empty vector.
    auto types = matches(output_of({"readelf", "-h", file}), R"(^\s*Type:\s+(\w+))");
    return types.empty() ? "" : types[0];
}

std::string dynamic(const std::string &file) { return output_of({"readelf", "-d", "-W", file}); }
std::string program_headers(const std::string &file) { return output_of({"readelf", "-l", "-W", file}); }

TEST(Properties, ElfTypes)
{
    EXPECT_EQ(elf_type(built("lintobel")), "REL");
    for (const char *program : {"lintaver", "zorvick1", "zorvick2"}) {
        EXPECT_EQ(elf_type(built(program)), "DYN") << program;
        // DYN alone proves too little, since shared libraries have that type as well; the PIE flag
        // in the dynamic section tells the two apart.
        EXPECT_NE(dynamic(built(program)).find("Flags: PIE"), std::string::npos) << program << " is no PIE";
        std::string header = output_of({"readelf", "-h", "-W", built(program)});
        EXPECT_NE(header.find("Advanced Micro Devices X86-64"), std::string::npos) << program;
    }
}

TEST(Properties, TheQuizLinksDynamicallyAgainstLibcAlone)
{
    SKIP_WHEN_SANITIZED(linked_differently);
    std::string file = built("lintaver");
    // Each NEEDED entry is one library the loader must find, its name in brackets. Comparing the
    // whole list means that a further one, such as the C++ runtime, fails the test.
    EXPECT_EQ(matches(dynamic(file), R"(\(NEEDED\).*\[(.*)\])"), std::vector<std::string>{"libc.so.6"});
    EXPECT_NE(program_headers(file).find("INTERP"), std::string::npos);
}

TEST(Properties, TheSanitizedBuildCarriesTheSanitizerRuntimes)
{
    if (!sanitized)
        GTEST_SKIP() << "only the sanitized build links them";
    for (const char *program : {"lintaver", "zorvick1", "zorvick2", "tests/quiz_driver"}) {
        // Group 1 would be the full file name with its version; group 2 is the bare "asan" or
        // "ubsan", so a new library version changes nothing. Other libraries don't match and are
        // ignored, but these two must come in this order.
        auto needed = matches(dynamic(built(program)), R"(\(NEEDED\).*\[(lib(asan|ubsan)\.so.*)\])", 2);
        EXPECT_EQ(needed, (std::vector<std::string>{"asan", "ubsan"})) << program;
    }
}

TEST(Properties, TheDemosAreStaticPiesWithTheCLibraryInside)
{
    SKIP_WHEN_SANITIZED(linked_differently);
    for (const char *program : {"zorvick1", "zorvick2"}) {
        std::string file = built(program);
        // A static PIE is still of type DYN and still has a dynamic section. What marks it as
        // static is that it asks for no loader (INTERP) and no library (NEEDED).
        EXPECT_EQ(program_headers(file).find("INTERP"), std::string::npos) << program;
        EXPECT_TRUE(matches(dynamic(file), R"(\((NEEDED)\))").empty()) << program;
        // The letter before a name is nm's symbol class: T or t for code, W for weak, i for an
        // indirect function, any of which counts as defined. The space before the name and the
        // newline after it keep vprintf or a longer name from passing as printf.
        std::string symbols = output_of({"nm", "--defined-only", file});
        for (const char *name : {"printf", "puts", "malloc", "free", "__libc_start_main"})
            EXPECT_TRUE(std::regex_search(symbols, std::regex(std::string(" [TtWi] ") + name + "\n")))
                << program << " lacks " << name;
    }
}

// The compile units that carry debug records: the source's name, the folder it was compiled
// in, and the flags it recorded.
struct Unit {
    // A field stays empty when the unit has no such attribute in the dump.
    std::string name, comp_dir, producer;
};

// Reads the dump as a stream of entries: a DW_TAG_ line opens an entry, and the attribute lines
// after it belong to that entry until the next tag.
std::vector<Unit> compile_units(const std::string &file)
{
    std::vector<Unit> units;
    bool in_unit = false;
    for (const std::string &line : lines_of(output_of({"readelf", "--debug-dump=info", "-W", file}))) {
        if (line.find("DW_TAG_") != std::string::npos) {
            // The first child entry ends the unit's own attributes. Without this, the DW_AT_name
            // of each function or variable would overwrite the source's name.
            in_unit = line.find("DW_TAG_compile_unit") != std::string::npos;
            if (in_unit)
                units.emplace_back();
        }
        std::smatch m;
        // The greedy .* runs to the last ": " on the line, so "DW_AT_name : (indirect string,
        // offset: 0x1f): ./lintaver.cpp" gives "./lintaver.cpp" and not the offset. in_unit is
        // true only once a Unit was added, so units.back() below exists.
        if (!in_unit || !std::regex_search(line, m, std::regex(R"((DW_AT_\w+)\s*:.*: (.*)$)")))
            continue;
        if (m[1] == "DW_AT_producer")
            units.back().producer = m[2];
        else if (m[1] == "DW_AT_name")
            units.back().name = m[2];
        else if (m[1] == "DW_AT_comp_dir")
            units.back().comp_dir = m[2];
    }
    return units;
}

TEST(Properties, DebugRecordsComeFromEveryProgramSourceAndNotFromTheModule)
{
    struct Case {
        std::string file;
        std::string unit;  // the one source of ours with debug records, named beside the program
    };
    const Case cases[] = {
        {"lintaver", "./lintaver.cpp"},
        {"zorvick1", "./zorvick1.cpp"},
        {"zorvick2", "./zorvick2.cpp"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> ours;
        std::string producer;
        // Lists all four sources, not just the expected one, so that a lintobel.cpp unit inside
        // lintaver shows up as an extra entry and fails the comparison below. Units from other
        // sources are passed over.
        std::regex our_source(R"(^(.*/)?((lintaver|lintobel|zorvick1|zorvick2)\.cpp)$)");
        for (const Unit &unit : compile_units(built(c.file))) {
            std::smatch m;
            if (std::regex_search(unit.name, m, our_source)) {
                ours.push_back(unit.name);
                producer = unit.producer;
                // What gdb joins to the name to find the source: "." under every generator.
                EXPECT_EQ(unit.comp_dir, ".") << c.file;
            }
        }
        EXPECT_EQ(ours, std::vector<std::string>{c.unit}) << c.file;
        // Splitting the producer string into words makes the flags compare whole: "-g" is not
        // satisfied by the start of a longer option.
        std::set<std::string> recorded;
        std::istringstream words(producer);
        for (std::string w; words >> w;)
            recorded.insert(w);
        for (const char *flag : {"-Og", "-g", "-march=x86-64", "-mtune=generic", "-fstack-protector-strong", "-fPIE"})
            EXPECT_TRUE(recorded.count(flag)) << c.file << " was not compiled with " << flag << ": " << producer;
        // rfind with position 0 tests only the start of the word. "-O2" starts with "-O" and
        // fails, "-Og" is let through, and words that start otherwise are not concerned.
        for (const std::string &w : recorded)
            EXPECT_TRUE(w.rfind("-O", 0) != 0 || w == "-Og") << c.file << " records " << w << ": " << producer;
    }
    std::string sections = output_of({"readelf", "-S", "-W", built("lintobel")});
    EXPECT_EQ(sections.find(".debug"), std::string::npos) << "lintobel carries debug records:\n" << sections;
}

TEST(Properties, NoDeliverableNamesAPathOfTheMachineItWasBuiltOn)
{
    SKIP_WHEN_SANITIZED("AddressSanitizer records each source's absolute path");
    for (const char *file : {"lintaver", "lintobel", "zorvick1", "zorvick2"}) {
        std::ifstream in(built(file), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A file that can't be opened reads as empty, and an empty string contains no path, so
        // without this stop the checks below would pass on nothing.
        ASSERT_FALSE(bytes.empty()) << file;
        for (const std::string &path : {std::string(KIT_SOURCE_DIR), std::string(KIT_BUILD_DIR)})
            EXPECT_EQ(bytes.find(path), std::string::npos) << file << " names " << path;
    }
}

struct Section {
    std::string name;
    std::string flags;
};

// Section index to name and flags, as readelf -S lists them.
std::map<std::string, Section> sections_of(const std::string &file)
{
    // Keyed by the index as text, because the symbol table's section column is also captured as
    // text and looked up here unconverted.
    std::map<std::string, Section> sections;
    // The columns are number, name, type, address, offset, size, entry size and flags. The flags
    // group may be empty, so sections without flags are listed too.
    std::regex row(R"(^\s*\[\s*(\d+)\]\s+(\S+)\s+\S+\s+[0-9a-f]+\s+[0-9a-f]+\s+[0-9a-f]+\s+[0-9a-f]+\s+([A-Za-z]*)\s)");
    for (const std::string &line : lines_of(output_of({"readelf", "-S", "-W", file}))) {
        std::smatch m;
        if (std::regex_search(line, m, row))
            sections[m[1]] = {m[2], m[3]};
    }
    return sections;
}

TEST(Properties, LintobelDefinesExactlyTheSixNamesAndNeedsNothing)
{
    SKIP_WHEN_SANITIZED(linked_differently);
    std::string file = built("lintobel");
    // Even one undefined symbol would tie the module to something outside it; a stack canary, for
    // example, brings in __stack_chk_fail.
    EXPECT_EQ(output_of({"nm", "--undefined-only", file}), "");
    std::set<std::string> globals;
    for (const std::string &line : lines_of(output_of({"nm", "-g", "--defined-only", file})))
        globals.insert(line.substr(line.find(' ') + 1));
    EXPECT_EQ(globals, (std::set<std::string>{"T get_it", "T list_get", "T max_size", "D choices", "D choices_actual",
                                              "D nodes"}));

    auto sections = sections_of(file);
    struct Expected {
        std::string name;
        std::string type;
        std::string section_prefix;
        std::string flags;
        // In bytes; -1 means that the size is not checked, as for the functions, whose length
        // depends on the generated code.
        int size;
    };
    const Expected symbols[] = {
        {"max_size", "FUNC", ".text", "AX", -1},      {"list_get", "FUNC", ".text", "AX", -1},
        {"get_it", "FUNC", ".text", "AX", -1},        {"nodes", "OBJECT", ".data", "WA", 15 * 264},
        {"choices_actual", "OBJECT", ".data", "WA", 16}, {"choices", "OBJECT", ".data", "WA", 8},
    };
    std::string table = output_of({"readelf", "-s", "-W", file});
    for (const Expected &e : symbols) {
        std::smatch m;
        // Captures size, type and section index. The newline after the name matters: without it
        // "choices" would also match the row of choices_actual. For nodes the size must read 15 *
        // 264 = 3960.
        std::regex row(R"(:\s+[0-9a-f]+\s+(\d+)\s+(\w+)\s+GLOBAL\s+DEFAULT\s+(\d+) )" + e.name + "\n");
        ASSERT_TRUE(std::regex_search(table, m, row)) << e.name << " in\n" << table;
        EXPECT_EQ(m[2], e.type) << e.name;
        // An index missing from the map yields an empty Section, whose empty name then fails the
        // prefix check.
        const Section &s = sections[m[3]];
        // Only the prefix is compared, so a section such as .text.get_it or .data.rel.local is
        // accepted as well.
        EXPECT_EQ(s.name.rfind(e.section_prefix, 0), 0u) << e.name << " lies in " << s.name;
        EXPECT_EQ(s.flags.find(e.flags), 0u) << e.name << " lies in " << s.name << " (" << s.flags << ")";
        if (e.size >= 0)
            EXPECT_EQ(std::stoi(m[1]), e.size) << e.name;
    }

    std::string rodata;
    for (auto &[index, s] : sections) {
        // Initialisers that run before main leave sections such as .init_array, so their absence
        // shows that the globals are filled in at build time.
        EXPECT_EQ(s.name.find("init"), std::string::npos) << "start-up code or data: " << s.name;
        EXPECT_EQ(s.name.find("ctors"), std::string::npos) << "start-up code or data: " << s.name;
        if (s.name.rfind(".rodata", 0) == 0)
            rodata += output_of({"readelf", "-p", s.name, file});
    }
    // Covers the strings of every .rodata section together. A second message, or the same one
    // stored twice, makes the list longer and fails.
    EXPECT_EQ(matches(rodata, R"(^\s*\[\s*[0-9a-f]+\]\s+(.*)$)"), std::vector<std::string>{"Out of bounds"});
}

TEST(Properties, TheDemosDefineTheirThreeFunctionsUndecorated)
{
    for (const char *program : {"zorvick1", "zorvick2"}) {
        std::string symbols = output_of({"nm", "--defined-only", built(program)});
        // A capital T marks a function visible to the linker; a static one would be listed with a
        // small t and not be found.
        for (const char *name : {"main", "demo", "fill_seq"})
            EXPECT_NE(symbols.find(std::string(" T ") + name + "\n"), std::string::npos) << program << ": " << name;
        EXPECT_EQ(symbols.find("_Z"), std::string::npos) << program << " has C++-decorated names";
    }
    std::string quiz = output_of({"nm", "--defined-only", built("lintaver")});
    for (const char *name : {" T main\n", " T max_size\n", " T list_get\n", " T get_it\n", " D correct\n",
                             " D choices\n", " D choices_actual\n", " D nodes\n"})
        EXPECT_NE(quiz.find(name), std::string::npos) << "lintaver lacks" << name;
}

bool has_canary(const std::string &file, const std::string &function)
{
    std::string code = output_of({"objdump", "-d", "--no-show-raw-insn", "--disassemble=" + function, file});
    // Without this check a misspelt or inlined function would give no code at all and pass for one
    // without a canary.
    EXPECT_NE(code.find("<" + function + ">:"), std::string::npos) << function << " not found in " << file;
    // On x86-64 Linux the canary's reference value lies at offset 0x28 from the fs register, so a
    // function that sets or checks a canary reads this address.
    return code.find("%fs:0x28") != std::string::npos;
}

TEST(Properties, OnlyFunctionsWithALocalArrayOrAddressCarryACanary)
{
    SKIP_WHEN_SANITIZED(linked_differently);
    struct Case {
        const char *file;
        const char *function;
        bool canary;
    };
    // The rule of -fstack-protector-strong, case by case. The two demo functions differ because
    // zorvick1 has its array on the stack while zorvick2 only holds a pointer to its four ints.
    const Case cases[] = {
        {"lintaver", "main", true},      {"lintaver", "max_size", false}, {"lintaver", "list_get", false},
        {"lintaver", "get_it", false},   {"lintobel", "list_get", false}, {"lintobel", "get_it", false},
        {"zorvick1", "demo", true},      {"zorvick1", "fill_seq", false}, {"zorvick1", "main", false},
        {"zorvick2", "demo", false},     {"zorvick2", "fill_seq", false}, {"zorvick2", "main", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(has_canary(built(c.file), c.function), c.canary) << c.file << " " << c.function;
}

TEST(Debugger, SeesTheQuizGlobalsButNoListRecords)
{
    // gdb numbers the values it prints, so correct becomes $1 and index $2; the two ptype commands
    // fail and take no number.
    std::string out = gdb(built("lintaver"), {"ptype struct choice_node", "ptype struct choice_list", "break main",
                                              "run < /dev/null > /dev/null", "print correct", "print index"});
    EXPECT_NE(out.find("No struct type named choice_node."), std::string::npos) << out;
    EXPECT_NE(out.find("No struct type named choice_list."), std::string::npos) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(\$1 = 0x[0-9a-f]+ "C\+\+ makes it harder, but when you do, it )"
                                                  R"(blows away your whole leg.")")))
        << out;
    // At the start of main the variable may hold anything or have no location yet, so any number
    // or "optimized out" will do. What counts is that the debugger knows the name.
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(\$2 = (-?\d+|<optimized out>))"))) << out;
}

TEST(Debugger, AfterFillSeqReturnsTheArrayHoldsTheEvenTerms)
{
    struct Case {
        const char *program;
        const char *expression;  // the array as demo names it
    };
    const Case cases[] = {{"zorvick1", "arr"}, {"zorvick2", "*arr@4"}};
    for (const Case &c : cases) {
        // The parameter a is out of scope once finish has returned to demo, so its address is kept
        // in $a first. The numbers $1 and $2 below hold only while fill_seq returns no value,
        // since finish would record one.
        std::string out = gdb(built(c.program), {"break fill_seq", "run > /dev/null", "set $a = a", "finish",
                                                 "print *$a@4", std::string("print ") + c.expression});
        EXPECT_NE(out.find("$1 = {2, 4, 6, 8}"), std::string::npos) << c.program << ":\n" << out;
        // Under AddressSanitizer the local array moves to a fake stack that the debug records cannot follow.
        if (!sanitized)
            EXPECT_NE(out.find("$2 = {2, 4, 6, 8}"), std::string::npos) << c.program << ":\n" << out;
    }
}

// Without libc's own debug info, which a student's machine need not have, `step` from main to
// the quiz's end stops in the quiz's source alone, never in a header of libc's that was not
// handed out (getchar and putchar are inlined from one).
TEST(Debugger, StepFromMainToTheEndStopsOnlyInTheQuizsSource)
{
    SKIP_WHEN_SANITIZED("the sanitizer runtime's interceptors carry line information of their own");
    TempDir dir;
    std::string input = dir.str() + "/input";
    // Leading blanks, a plus sign and a trailing letter send the steps through the helpers that
    // read the number, and the input must still count as the right answer.
    std::ofstream(input) << "  +" << layout().answer << "x\n";
    // Turns off downloads and points gdb at a folder with no debug files, so the result doesn't
    // depend on whether the machine has debug info for libc installed.
    std::vector<std::string> commands = {"set debuginfod enabled off", "set debug-file-directory " + dir.str(),
                                         "break main", "run < '" + input + "' > /dev/null"};
    // Must be enough steps to reach the end of the program; with too few, close_stdout would be
    // missing from the set compared below.
    commands.insert(commands.end(), 80, "step");
    std::string out = gdb(built("lintaver"), commands);
    std::set<std::string> functions;
    std::smatch m;
    for (const std::string &line : lines_of(out)) {
        EXPECT_EQ(line.find("/usr/include"), std::string::npos) << line << "\n" << out;
        // gdb prints this form when a step lands in another function, and only the source line
        // when it stays in the same one. The first stop begins with "Breakpoint 1," and doesn't
        // match, so main is recorded when a step returns to it.
        if (std::regex_search(line, m, std::regex(R"(^(\w+) \(.*\) at (\S+):\d+$)"))) {
            EXPECT_EQ(m[2], "./lintaver.cpp") << line;
            functions.insert(m[1]);
        }
    }
    EXPECT_EQ(functions, (std::set<std::string>{"main", "read_index", "is_blank", "is_digit", "close_stdout"})) << out;
    // The program's own output goes to /dev/null, so this text can only be the source line that
    // gdb shows on stopping there.
    EXPECT_NE(out.find("puts(\"Correct!\");"), std::string::npos) << "the steps never reached the verdict:\n" << out;
}

} // namespace
