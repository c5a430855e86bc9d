// What the suites share: running the delivered programs and the binary tools as real
// processes, and the texts and list order the programs must show.
#pragma once

#include "quotations.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct Launch {
    std::string input;        // written to standard input, which is then closed (by finish(), for a Process)
    std::string stdout_path;  // when set, standard output is opened on this file instead of a pipe
    bool close_stdout = false;
    std::string cwd;
    std::optional<std::string> argv0;  // when set, what the program sees as argv[0]; it is still run from argv[0]'s path
    bool merge_stderr = false;         // standard error joins the pipe of `out`, so the streams' order shows there
    bool terminal = false;             // standard input, output and error on a pseudo-terminal, whose screen is `out`
    std::vector<std::string> env;      // NAME=value set, or NAME removed, in the program's environment
};

struct Outcome {
    std::string out;
    std::string err;
    int status;  // the exit status, or 128 + the signal that ended the process
};

// A file descriptor that closes itself.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd &&other) noexcept : fd_(other.release()) {}
    Fd &operator=(Fd &&other) noexcept;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    int release();
    void reset();

private:
    int fd_ = -1;
};

// A started program. Its end, normal or not (an ASSERT that returns early), kills the program if
// it is still running, reaps it and closes its descriptors. A failed system call, or a program
// that cannot be started, throws std::system_error (in the destructor: adds a test failure).
class Process {
public:
    explicit Process(const std::vector<std::string> &argv, const Launch &how = {});
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    // Sends text to standard input (on a terminal: types it), waiting at most wait_ms for the program to take it.
    void write(const std::string &text, int wait_ms = 30'000);

    // Standard output so far, read until it holds text (at or after byte `from`), the output ends, or wait_ms pass.
    std::string read_until(const std::string &text, int wait_ms = 30'000, size_t from = 0);

    // Sends the rest of the input, ends it, and collects all output and the status. A program
    // still running after wait_ms is killed and reported as a test failure.
    Outcome finish(int wait_ms = 120'000);

private:
    class Child {
    public:
        pid_t pid = -1;
        ~Child();
        bool reap_by(std::chrono::steady_clock::time_point deadline);
        void kill_and_reap();
        int status() const;

    private:
        bool reaped_ = false;
        int wstatus_ = 0;
    };

    bool pump(const std::function<bool()> &done, std::chrono::steady_clock::time_point deadline);
    void send();
    void receive(Fd &from, std::string &into);

    std::string name_;
    std::string pending_;  // input the program has not taken yet
    bool closing_ = false;  // end the input once pending_ is sent
    Outcome result_{};
    Fd in_, out_, err_;
    Child child_;  // last, so that it is killed and reaped before the descriptors close
};

Outcome run(const std::vector<std::string> &argv, const Launch &how = {});

// A started program's output so far, read until text shows at or after byte `from`; a failure of
// the test when it does not show within wait_ms, so that nothing is typed on a screen not yet there.
std::string read_up_to(Process &p, const std::string &text, int wait_ms, size_t from = 0);
// One line typed at a prompt, ended by the carriage return a terminal sends, and the reply read up
// to `until`; a failure of the test, naming the line, when it does not show within 30 s.
std::string type_line(Process &p, const std::string &line, const std::string &until = "(gdb) ");

// The standard output of a tool that must succeed; a failure is reported to the test.
std::string output_of(const std::vector<std::string> &argv, const std::string &cwd = {});

// The gdb the tests run: the KIT_GDB cache variable, which configure finds on the PATH. Programs the
// tests start that run `gdb` themselves (./record, ./check) find the same one first on their PATH.
const std::string &gdb_program();

// Whether the tests apply the kit's target description to every gdb they start: where gdb before 16
// runs on a processor with AMX (it cannot call a program's functions there otherwise), or where the
// environment holds KIT_TDESC_FORCE (so that the route is proven on any machine).
bool processor_has_amx();
bool tdesc_applied();
// Whether /proc/cpuinfo's flags name this one (avx, avx2, amx_tile, ...).
bool processor_has(const std::string &flag);

// The start of every gdb command line the tests run: that gdb, no init files, batch mode (unless
// not), no styling, and the kit's target description where the tests apply it.
std::vector<std::string> gdb_command(bool batch = true);

// Fails the test, quoting gdb, where gdb's standard error says it cannot call the program's functions.
void expect_gdb_can_call(const std::string &program, const std::string &gdb_err);

// The vector code the C library runs here, as glibc picks it after the processor and GLIBC_TUNABLES
// (which gdb passes on to the program): "evex" (AVX-512), "avx2" or "sse2", the suffix of the
// strchrnul that zorvick1's printf calls ("avx2_rtm" too), read by gdb once for the test program.
// string_code_of runs a program by gdb's command `run`; both are empty when no strchrnul ran.
const std::string &string_code();
std::string string_code_of(const std::string &program, const std::string &run);

// What gdb prints for `record full`, then `next` over zorvick1's printf line (line 42), with this
// gdb and this string code, as a regex over standard output followed by standard error. gdb stops
// at the first instruction its recorder does not know, AVX-512's (EVEX, 0x62, which it first
// takes for `bound`) with gdb 13 to 16 and AVX2's (VEX, 0xc5) before gdb 16, or records the line
// and stops at the loop's head (line 41). `what` says which, for messages.
struct PrintfRecording {
    std::string shape;
    std::string what;
};
PrintfRecording printf_recording();

// gdb in batch mode on a program, started by default in the build directory, where the debug
// records' relative source paths lead: the commands given, then those of the script, if any.
std::string gdb(const std::string &program, const std::vector<std::string> &commands, const std::string &script = {},
                const std::string &cwd = KIT_BUILD_DIR);

// A new folder under the temporary directory (TMPDIR if set), removed with its contents at the
// end of the scope, even when the test fails.
class TempDir {
public:
    explicit TempDir(const std::string &prefix = "kit-");
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    ~TempDir();
    const std::filesystem::path &path() const { return path_; }
    std::string str() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

// Where the build put a deliverable or a test program, and where the sources are.
std::string built(const std::string &name);
std::string source(const std::string &name);

// For checks that hold only for the delivered builds, not for the sanitized one.
#define SKIP_WHEN_SANITIZED(why) \
    if (KIT_SANITIZED)           \
    GTEST_SKIP() << why

std::vector<std::string> lines_of(const std::string &text);

// The student docs that git tracks: what the handout and the install must hold, and all that they
// may, whatever else lies in the folder (an editor's swap or backup file, a draft). Empty without git.
std::vector<std::filesystem::path> student_docs();

// A file's bytes. A file that cannot be read is reported to the test, and reads as empty.
std::string read_file(const std::string &path);

// What a command file of docs/instructor/gdb/ needs, from the one line of its leading comment
// "# needs: program=NAME[,NAME...] [terminal] [scratch] [unsanitized] [attach]". A header that
// is missing, given twice or not read exactly leaves programs empty and says why in error.
struct CommandFileNeeds {
    std::vector<std::string> programs;  // the built programs it is run on, each once
    bool terminal = false;              // gdb on a pseudo-terminal
    bool scratch = false;               // run in an empty folder of its own, since it writes files
    bool unsanitized = false;           // not run in the sanitized build
    bool attach = false;                // gdb attached to the program waiting at its prompt
    std::string error;
};
CommandFileNeeds command_file_needs(const std::string &text);

// The command files the CommandFiles fixture runs: every .gdb file of docs/instructor/gdb/, sorted by name.
std::vector<std::string> command_files();

// The folder of the build tree where the fixture keeps its runs, private to the user: they hold the answers.
std::filesystem::path command_file_folder();
// Where the fixture keeps a run of FILE on PROGRAM: "out" (standard output, then standard error),
// "status", "quiz.out" and "quiz.status" (the program attached to), "scratch" (the folder it ran
// in) or "skipped" (why it did not run).
std::filesystem::path command_file_result(const std::string &file, const std::string &program, const std::string &what);

// The fixture's one run of a command file: what gdb printed and its status; and, attached, the program's.
struct CommandFileRun {
    std::string out;
    int status = -1;
    std::string quiz_out;
    int quiz_status = -1;
};
CommandFileRun command_file_run(const std::string &file, const std::string &program);
// What gdb printed for a file whose header names one program, or on the program given.
std::string command_file_output(const std::string &file);
std::string command_file_output(const std::string &file, const std::string &program);

// The address ranges that gdb's `info proc mappings` printed, and the name of the one that
// holds an address ("?" when none does).
struct Mapping {
    unsigned long long start, end;
    std::string name;
};
std::vector<Mapping> mappings(const std::string &gdb_output);
std::string region_of(const std::vector<Mapping> &maps, unsigned long long address);
unsigned long long hex(const std::string &digits);

// A line of each program's source, in the function whose listing shows it; and the check that
// a gdb listing found the source file and shows that line.
struct SourceLine {
    const char *program;
    const char *function;
    const char *line;
};
extern const SourceLine source_lines[3];
void expect_listed(const std::string &gdb_output, const SourceLine &s);

// The quotations, numbered by their slot in the canonical table; and the one that completes the
// quiz's sentence. Both come from the module's own header, which the compiler reads.
static constexpr auto &quote_slots = quotations;
constexpr const char *expected_quotation = quotations[completing_quotation];

// The build under test: the very layout that its module compiles (the canonical one, or a
// variant's), which the variant tests check against raw memory and against the quiz itself.
struct Layout {
    int source_slot[15];  // by storage slot: the index into quote_slots of the text it holds
    int slot[15];         // by list position: the storage slot it reaches
    int answer;           // the list position whose text completes the sentence
    const char *text_at(int position) const { return quote_slots[source_slot[slot[position]]]; }
};
const Layout &layout();
const Layout &canonical_layout();

// What the quiz writes before it reads: the opening lines and the prompt.
extern const std::string quiz_opening;

// What the quiz writes after the prompt's line feed when the number shown is looked up at a
// storage slot, or misses (quiz_miss); and when the input holds no number.
constexpr int quiz_miss = -1;
std::string quiz_reply(long long shown, int slot);
// The same for the build under test, when the number shown is the position looked up.
std::string quiz_reply_at(long long shown);
inline constexpr const char *quiz_no_number = "No, no: enter a NUMBER\n";  // constant: static tables use it
