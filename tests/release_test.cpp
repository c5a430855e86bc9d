// What an instructor hands out: the installed kit, and debug records that lead gdb to the sources.
#include "support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace {

bool executable(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
}

// The tree installed: this build's, or the one KIT_INSTALLED_TREE names (configured for another prefix).
std::string installed_tree()
{
    const char *tree = getenv("KIT_INSTALLED_TREE");
    return tree != nullptr ? tree : KIT_BUILD_DIR;
}

// The tree's configured directories, in the order tests/CMakeLists.txt writes them.
struct InstallDirs {
    std::string bin, lib, source, doc;
};

InstallDirs install_dirs()
{
    std::vector<std::string> lines = lines_of(read_file(installed_tree() + "/tests/install-dirs.txt"));
    if (lines.size() != 4) {
        ADD_FAILURE() << installed_tree() << "/tests/install-dirs.txt does not name four directories";
        lines.resize(4);
    }
    return {lines[0], lines[1], lines[2], lines[3]};
}

// Installs under DESTDIR, so that the directories are exactly the ones configured.
class Installed : public testing::Test {
protected:
    void SetUp() override
    {
        // A term's tree refuses (the scenario Roster.ATermsPreset... proves it): its quiz is the term's own.
        if (KIT_VARIANT_BUILD)
            GTEST_SKIP() << "a term's tree installs nothing";
        output_of({"env", "DESTDIR=" + root.str(), KIT_CMAKE, "--install", tree});
    }
    std::string at(const std::string &dir, const std::string &name = {}) const
    {
        return root.str() + dir + (name.empty() ? "" : "/" + name);
    }
    std::string in_tree(const std::string &name) const { return tree + "/" + name; }

    const std::string tree = installed_tree();
    const InstallDirs dirs = install_dirs();
    TempDir root{"kit-install-"};
};

TEST_F(Installed, PutsEachFileInItsConfiguredDirectoryAndNothingElse)
{
    if (student_docs().empty())
        GTEST_SKIP() << "the list of student docs comes from git, and this checkout has no history";
    std::set<std::string> expected;
    for (const char *program : {"lintaver", "zorvick1", "zorvick2"}) {
        EXPECT_TRUE(executable(at(dirs.bin, program))) << program;
        expected.insert(at(dirs.bin, program));
    }
    EXPECT_EQ(read_file(at(dirs.lib, "lintobel")), read_file(in_tree("lintobel")));
    expected.insert(at(dirs.lib, "lintobel"));
    for (const char *name : {"lintaver.cpp", "zorvick1.cpp", "zorvick2.cpp"}) {
        EXPECT_EQ(read_file(at(dirs.source, name)), read_file(source(std::string("src/") + name))) << name;
        expected.insert(at(dirs.source, name));
    }
    // The student docs, but for the handout's README: the installed kit's own says what it is.
    for (const std::filesystem::path &doc : student_docs()) {
        std::string name = doc.filename().string();
        if (name != "README.md")
            EXPECT_EQ(read_file(at(dirs.doc, name)), read_file(doc.string())) << name;
        expected.insert(at(dirs.doc, name));
    }
    EXPECT_EQ(read_file(at(dirs.doc, "README.md")), read_file(in_tree("handout/installed-README.md")));
    // The handout, to unpack and work in as its README says, with ./check, ./record and ./hint.
    EXPECT_EQ(read_file(at(dirs.source, KIT_HANDOUT_TOP ".tar.gz")), read_file(in_tree(KIT_HANDOUT_TOP ".tar.gz")));
    expected.insert(at(dirs.source, KIT_HANDOUT_TOP ".tar.gz"));
    std::set<std::string> installed;
    for (const auto &e : std::filesystem::recursive_directory_iterator(root.path()))
        if (!e.is_directory())
            installed.insert(e.path().string());
    EXPECT_EQ(installed, expected) << "lintobel.cpp, or anything else, must not be installed";
}

TEST_F(Installed, TheProgramsRunAsBuilt)
{
    Launch how;
    how.input = std::to_string(layout().answer) + "\n";
    Outcome r = run({at(dirs.bin, "lintaver")}, how);
    EXPECT_NE(r.out.find("\nCorrect!\n"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.status, 0);
    for (const char *demo : {"zorvick1", "zorvick2"})
        EXPECT_EQ(run({at(dirs.bin, demo)}).out, run({in_tree(demo)}).out) << demo;
}

TEST_F(Installed, GdbListsTheInstalledProgramsSourcesWithOneDirectoryOption)
{
    for (const SourceLine &c : source_lines) {
        std::string program = at(dirs.bin, c.program);
        std::string list = std::string("list ") + c.function;
        std::string without = gdb(program, {list}, "", root.str());
        EXPECT_NE(without.find("No such file"), std::string::npos) << "found without the option?\n" << without;
        Launch how;
        how.cwd = root.str();
        Outcome r = run({"gdb", "-nx", "-batch", "-d", at(dirs.source), "-ex", list, "-ex", "list", program}, how);
        std::string with = r.out + r.err;  // the option the README and the student README give
        expect_listed(with, c);
    }
}

// The student README sends calls on an AMX machine to the handout folder: an installed kit has no
// target description (PutsEachFileInItsConfiguredDirectoryAndNothingElse: nor record, hint or check),
// and its session.gdb, started as the README shows, says so.
TEST_F(Installed, ItsSessionSaysWhereTheTargetDescriptionIsMissing)
{
    TempDir work("kit-installed-work-");
    Launch how;
    how.cwd = work.str();
    how.env = {"KIT_TDESC_FORCE=1"};  // as on a processor with AMX and gdb 13, whatever this machine is
    Outcome r = run({gdb_program(), "-nx", "-batch", "-d", at(dirs.source), "-x", at(dirs.doc, "session.gdb"),
                     at(dirs.bin, "lintaver")},
                    how);
    std::string out = r.out + r.err;
    EXPECT_NE(out.find("kit: gdb needs the kit's target description here, but x86-64-kit.xml is not in this folder"),
              std::string::npos)
        << out;
}

TEST(Debugger, StartedInTheBuildDirectoryListsTheSources)
{
    for (const SourceLine &c : source_lines) {
        expect_listed(gdb(built(c.program), {std::string("list ") + c.function, "list"}), c);
    }
}

} // namespace
