// kit_term, which reads a term's roster and checks its secret's file for configure, as a process:
// each roster of tests/rosters/ with the ids it gives or the line it is refused with, the secret
// files it refuses before anything is built, and the stamp that follows the secret's file.
#include "support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;

// Every test runs this program through run() and judges it by its exit status, standard output and
// standard error alone.
const std::string tool = built("tools/kit_term");

// The tail of a refusal, put straight after the quoted id, hence the leading space and closing
// newline. These strings are built at start-up in the order they stand here, so the pieces must
// stay above the table that joins them.
const std::string no_id = " is no student id (letters, digits, '.', '_' and '-', starting with a letter or digit)\n";
// One character over the limit of 64; the longest-id row holds the other side of that limit with
// exactly 64.
const std::string long_id(65, 'a');
const std::string as_text = "; where the roster or grades.csv passes through one, keep that column as text\n";

// A roster file of tests/rosters/, the ids it gives (one per line), and what is said on standard error.
struct Roster {
    // The bare name: the test puts tests/rosters/ before it and .txt after it.
    const char *file;
    int status;
    // Both are compared whole, so a row with an empty said also demands that the tool stays
    // silent. The messages name a line but no path, which lets them stand here as constants.
    std::string ids, said;
};

// A refused roster has status 1 and gives no ids at all, not even those above the bad line. Status
// 0 does not mean silence: the spreadsheet and heading rows give every id and a warning as well.
// Unprintable bytes are expected in escaped form: in escape-bytes the one ESC byte comes out as
// the four characters \x1b.
const Roster rosters[] = {
    {"bad-id",               1, "", "line 4: \"bad id\"" + no_id},
    {"slash",                1, "", "line 2: \"../x\"" + no_id},
    {"dot-dot",              1, "", "line 2: \"..\"" + no_id},
    {"dot",                  1, "", "line 1: \".\"" + no_id},
    {"duplicate",            1, "", "line 3: \"ada\" already stands on line 1\n"},
    {"case",                 1, "", "line 3: \"ada\" differs only by case from \"Ada\" on line 1, and the two would share their files on a disk that ignores case\n"},
    {"too-long",             1, "", "line 2: the id \"" + long_id + "\" has 65 characters, more than the 64 that a student's file names can hold\n"},
    {"empty",                1, "", "names no student\n"},
    {"line-after-bracket",   1, "", "line 3: \"bad id\"" + no_id},
    {"line-after-backslash", 1, "", "line 3: \"bad id\"" + no_id},
    {"escape-bytes",         1, "", "line 2: \"x\\x1b[31m\"" + no_id},
    {"bom-inside",           1, "", "line 2: \"\\xef\\xbb\\xbfbob\"" + no_id},
    {"nul-byte",             1, "", "line 2: \"b\\x00b\"" + no_id},
    {"backslash-ends-lines", 1, "", "line 2: \"bob.smith\\x5c\"" + no_id},
    {"archive-tar-gz",       1, "", "line 2: \"bob.tar.gz\" ends in .tar.gz, and kit-grade would take a hand-in of that name for an archive, not for this student\n"},
    {"archive-tgz",          1, "", "line 2: \"BOB.TGZ\" ends in .tgz, and kit-grade would take a hand-in of that name for an archive, not for this student\n"},
    {"archive-zip",          1, "", "line 2: \"bob.zip\" ends in .zip, and kit-grade would take a hand-in of that name for an archive, not for this student\n"},
    {"archive-tar",          1, "", "line 2: \"bob.tar\" ends in .tar, and kit-grade would take a hand-in of that name for an archive, not for this student\n"},
    {"bracket-in-comment",   0, "ada\nbob.smith\n", ""},
    {"backslash-comment",    0, "ada\nbob.smith\n", ""},
    {"byte-order-mark",      0, "ada\nbob\n", ""},
    {"crlf-and-any-bytes",   0, "ada\nbob.smith\n", ""},
    {"id-and-its-suffix",    0, "x\nx.key\nx.file\n", ""},
    {"longest-id",           0, std::string(64, 'a') + "\n", ""},
    {"no-final-newline",     0, "ada\nbob\n", ""},
    {"false-0",              0, "0\n", ""},
    {"false-n",              0, "n\n", ""},
    {"false-off",            0, "off\n", ""},
    {"false-notfound",       0, "NOTFOUND\n", ""},
    {"false-x-notfound",     0, "x-NOTFOUND\n", ""},
    {"spreadsheet",          0, "ada\n00123\n1e5\n2024-03-01\nsep2\n",
        "line 2: a spreadsheet reads \"00123\" as a number whose leading zeros are dropped" + as_text +
        "line 3: a spreadsheet reads \"1e5\" as a number in scientific notation" + as_text +
        "line 4: a spreadsheet reads \"2024-03-01\" as a date" + as_text +
        "line 5: a spreadsheet reads \"sep2\" as a date" + as_text},
    {"spreadsheet-more",     0, "marco12\nsept2\nMay-3\n12.5\n1.2.2025\n12345\n1234567890123456\n2.5E-3\nnov\ndecent1\n",
        "line 2: a spreadsheet reads \"sept2\" as a date" + as_text +
        "line 3: a spreadsheet reads \"May-3\" as a date" + as_text +
        "line 4: a spreadsheet reads \"12.5\" as a date" + as_text +
        "line 5: a spreadsheet reads \"1.2.2025\" as a date" + as_text +
        "line 7: a spreadsheet reads \"1234567890123456\" as a number rounded to fifteen digits" + as_text +
        "line 8: a spreadsheet reads \"2.5E-3\" as a number in scientific notation" + as_text},
    {"warnings",             0, "student_id\nada\n00123\n1e5\n",
        "line 1: \"student_id\" looks like a column's heading, not a student; if it is one, delete the line or make it a # comment\n"
        "line 3: a spreadsheet reads \"00123\" as a number whose leading zeros are dropped" + as_text +
        "line 4: a spreadsheet reads \"1e5\" as a number in scientific notation" + as_text},
    {"header",               0, "student_id\nada\nbob\n",
        "line 1: \"student_id\" looks like a column's heading, not a student; if it is one, delete the line or make it a # comment\n"},
    {"header-after-comment", 0, "Name\nada\n",
        "line 3: \"Name\" looks like a column's heading, not a student; if it is one, delete the line or make it a # comment\n"},
};

TEST(TermInputs, EveryRosterGivesItsIdsOrIsRefusedWithItsLine)
{
    // Counting guards against a roster file added without a row, which the loop over the rows
    // would never notice.
    size_t files = 0;
    for (const auto &e : fs::directory_iterator(source("tests/rosters")))
        files += e.path().extension() == ".txt";
    // Equal counts prove the match only together with the check below that each row's file exists,
    // and as long as no two rows name the same file.
    EXPECT_EQ(files, std::size(rosters)) << "a roster in tests/rosters/ has no row here, or a row no file";
    for (const Roster &r : rosters) {
        std::string file = source("tests/rosters/") + r.file + ".txt";
        ASSERT_TRUE(fs::is_regular_file(file)) << file;
        Outcome o = run({tool, "--roster", file});
        EXPECT_EQ(o.status, r.status) << r.file << ": " << o.err;
        EXPECT_EQ(o.out, r.ids) << r.file;
        EXPECT_EQ(o.err, r.said) << r.file;
        // This looks at what the tool really wrote, whatever the row expects: newline and the
        // printable range 32 to 126 pass, while ESC, NUL, DEL and bytes from 128 up fail.
        for (unsigned char c : o.err)
            EXPECT_TRUE(c == '\n' || (c >= 32 && c < 127)) << r.file << ": a byte of the roster reaches the terminal";
    }
}

// Makes the file or overwrites it in place, and throws when it can't, so that a test never goes on
// with a half-made input.
void write_bytes(const std::string &path, const std::string &bytes, mode_t mode)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    // Flushing brings a failed write to light here; a failed open is caught as well, since the
    // stream then stays in its failed state.
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
    out.close();
    // Set after the writing, so that a file of mode 0400 can still be filled, and by chmod, so
    // that the umask takes no bits away: the row with mode 644 needs exactly those bits.
    if (chmod(path.c_str(), mode) != 0)
        throw std::runtime_error("cannot chmod " + path + ": " + strerror(errno));
}

// What a secret's file is made as: its bytes and mode, or a FIFO or a folder; and what kit_term says.
enum class Kind { file, fifo, folder, absent };
struct Secret {
    const char *name;
    Kind kind;
    // Used for Kind::file alone; the other kinds leave it empty.
    std::string bytes;
    mode_t mode;
    int status;
    std::string said;
};

const std::string regular = ", not a file: it is read whole, so it must be a regular file\n";
// The size limit is tried from both sides: 65536 bytes, which is 64 * 1024, pass and 65537 do not.
// A lone newline counts as empty, because taking off one trailing newline leaves nothing. The file
// of mode 644 is accepted with a warning, so its status stays 0.
const Secret secrets[] = {
    {"a-line",         Kind::file,   "spring term\n",              0600, 0, ""},
    {"no-newline",     Kind::file,   "spring term",                0400, 0, ""},
    {"the-largest",    Kind::file,   std::string(65536, 's'),      0600, 0, ""},
    {"shared",         Kind::file,   "spring term\n",              0644, 0, "can be read by its group or by others (mode 644); make it yours alone: chmod 600\n"},
    {"empty",          Kind::file,   "",                           0600, 1, "is empty: its bytes, less one trailing newline, are the secret\n"},
    {"a-newline",      Kind::file,   "\n",                         0600, 1, "is empty: its bytes, less one trailing newline, are the secret\n"},
    {"over-64-kib",    Kind::file,   std::string(65537, 's'),      0600, 1, "is longer than 64 KiB, which no secret needs\n"},
    {"a-fifo",         Kind::fifo,   "",                           0600, 1, "is a FIFO" + regular},
    {"a-folder",       Kind::folder, "",                           0700, 1, "is no file\n"},
    {"absent",         Kind::absent, "",                           0600, 1, "is no file\n"},
};

TEST(TermInputs, ASecretsFileIsCheckedBeforeAnythingIsBuilt)
{
    TempDir dir;
    for (const Secret &s : secrets) {
        std::string path = dir.str() + "/" + s.name;
        // Kind::absent matches none of these branches, so its path is never made.
        if (s.kind == Kind::file)
            write_bytes(path, s.bytes, s.mode);
        else if (s.kind == Kind::fifo)
            ASSERT_EQ(mkfifo(path.c_str(), s.mode), 0) << strerror(errno);
        else if (s.kind == Kind::folder)
            ASSERT_EQ(mkdir(path.c_str(), s.mode), 0) << strerror(errno);
        Outcome o = run({tool, "--secret", path});  // a FIFO would block a reader that opened it for reading alone
        if (s.kind == Kind::fifo) {
            // The roster is read under the same rule, so the FIFO must be refused there in the
            // very same words.
            Outcome as_roster = run({tool, "--roster", path});
            EXPECT_EQ(as_roster.status, 1);
            EXPECT_EQ(as_roster.err, s.said) << "a FIFO as the roster";
        }
        EXPECT_EQ(o.status, s.status) << s.name << ": " << o.err;
        EXPECT_EQ(o.err, s.said) << s.name;
        // Holds for accepted secrets too: warnings belong on standard error.
        EXPECT_EQ(o.out, "") << s.name << ": the secret's check printed something";
    }
}

// The stamp changes when the secret's bytes do, even written in place with the old date, and
// only then: an unchanged secret leaves the stamp's file alone, so nothing is derived again.
TEST(TermInputs, TheSecretsStampChangesWithTheFileAndOnlyThen)
{
    TempDir dir;
    std::string secret = dir.str() + "/secret", stamp = dir.str() + "/stamp";
    write_bytes(secret, "first\n", 0600);
    ASSERT_EQ(run({tool, "--stamp", secret, stamp}).status, 0);
    std::string first = read_file(stamp);
    EXPECT_EQ(first.find("first"), std::string::npos) << "the stamp holds the secret";
    struct stat before;
    ASSERT_EQ(stat(stamp.c_str(), &before), 0);
    // The mask drops the file type bits and leaves the permissions.
    EXPECT_EQ(before.st_mode & 0777, 0600u);
    // Gives the clock time to move on, so that a stamp written again would carry another
    // modification time.
    usleep(20'000);
    ASSERT_EQ(run({tool, "--stamp", secret, stamp}).status, 0);
    struct stat again;
    ASSERT_EQ(stat(stamp.c_str(), &again), 0);
    // A new inode would betray a stamp replaced by a new file; the time below would betray one
    // rewritten in place.
    EXPECT_EQ(again.st_ino, before.st_ino) << "an unchanged secret rewrote the stamp";
    EXPECT_EQ(again.st_mtim.tv_nsec, before.st_mtim.tv_nsec) << "an unchanged secret rewrote the stamp";

    struct stat dated;
    // The dates must be taken before the next write changes them.
    ASSERT_EQ(stat(secret.c_str(), &dated), 0);
    // As long as "first\n", six bytes, so that neither size nor modification time gives the change
    // away once the old dates are back.
    write_bytes(secret, "other\n", 0600);
    // utimensat takes the access time first, then the modification time.
    const struct timespec old_times[2] = {dated.st_atim, dated.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, secret.c_str(), old_times, 0), 0) << strerror(errno);
    ASSERT_EQ(run({tool, "--stamp", secret, stamp}).status, 0);
    EXPECT_NE(read_file(stamp), first) << "a secret rewritten with its old date kept its stamp";
}

TEST(TermInputs, AWrongCallGetsTheUsage)
{
    // No argument, an option without its file, --stamp without its second path, and an unknown
    // option. The first element spells out its type because the bare braces after it give the
    // compiler none to deduce.
    for (const std::vector<std::string> &argv : {std::vector<std::string>{tool}, {tool, "--roster"}, {tool, "--stamp", "x"}, {tool, "-x", "y"}}) {
        Outcome o = run(argv);
        // Status 2 keeps a wrong call apart from a refused input, which gives 1.
        EXPECT_EQ(o.status, 2);
        EXPECT_NE(o.err.find("usage: kit_term --roster FILE"), std::string::npos) << o.err;
    }
}

} // namespace
