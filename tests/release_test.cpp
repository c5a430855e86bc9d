// What an instructor hands out: the installed kit, and debug records that lead gdb to the sources.
#include "support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

bool executable(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
}

TEST(Install, PutsTheProgramsInBinAndTheObjectInLib)
{
    TempDir dir("kit-install-");
    std::string prefix = dir.str();
    output_of({KIT_CMAKE, "--install", KIT_BUILD_DIR, "--prefix", prefix});
    for (const char *program : {"lintaver", "zorvick1", "zorvick2"})
        EXPECT_TRUE(executable(prefix + "/bin/" + program)) << program;
    EXPECT_EQ(run({"cmp", built("lintobel"), prefix + "/lib/lintobel"}).status, 0) << "lib/lintobel";

    Launch how;
    how.input = "6\n";
    Outcome r = run({prefix + "/bin/lintaver"}, how);
    EXPECT_NE(r.out.find("\nCorrect!\n"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(run({prefix + "/bin/zorvick2"}).out, run({built("zorvick2")}).out);
}

TEST(Debugger, StartedInTheBuildDirectoryListsTheSources)
{
    struct Case {
        const char *program;
        const char *function;
        const char *line;  // a line of that function's source
    };
    const Case cases[] = {
        {"lintaver", "main", "int res = read_index(&index);"},
        {"zorvick1", "demo", "int arr[len];"},
        {"zorvick2", "demo", "free(arr);"},
    };
    for (const Case &c : cases) {
        std::string out = gdb(built(c.program), {std::string("list ") + c.function, "list"});
        EXPECT_NE(out.find(c.line), std::string::npos) << c.program << ":\n" << out;
        EXPECT_EQ(out.find("No such file"), std::string::npos) << c.program << ":\n" << out;
    }
}

} // namespace
