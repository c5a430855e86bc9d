// What the suites share: running the delivered programs and the binary tools as real
// processes, and the texts and list order the programs must show.
#pragma once

#include <string>
#include <vector>

struct Launch {
    std::string input;        // written to standard input, which is then closed
    std::string stdout_path;  // when set, standard output is opened on this file instead of a pipe
    bool close_stdout = false;
    std::string cwd;
};

struct Outcome {
    std::string out;
    std::string err;
    int status;  // the exit status, or 128 + the signal that ended the process
};

Outcome run(const std::vector<std::string> &argv, const Launch &how = {});

// The standard output of a tool that must succeed; a failure is reported to the test.
std::string output_of(const std::vector<std::string> &argv, const std::string &cwd = {});

// gdb in batch mode on a program, started in the build directory, where the debug records'
// relative source paths lead: the commands given, then those of the script, if any.
std::string gdb(const std::string &program, const std::vector<std::string> &commands, const std::string &script = {});

// Where the build put a deliverable or a test program, and where the sources are.
std::string built(const std::string &name);
std::string source(const std::string &name);

// For checks that hold only for the delivered builds, not for the sanitized one.
#define SKIP_WHEN_SANITIZED(why) \
    if (KIT_SANITIZED)           \
    GTEST_SKIP() << why

std::vector<std::string> lines_of(const std::string &text);

// The quotations by storage slot, and the slot that each list position reaches.
extern const char *const quote_slots[15];
extern const int list_order[15];

// What the quiz writes before it reads: the opening lines and the prompt.
extern const std::string quiz_opening;

// What the quiz writes after the prompt's line feed when the number shown is looked up at a
// storage slot, or misses (quiz_miss); and when the input holds no number.
constexpr int quiz_miss = -1;
std::string quiz_reply(long long shown, int slot);
inline constexpr const char *quiz_no_number = "No, no: enter a NUMBER\n";  // constant: static tables use it
