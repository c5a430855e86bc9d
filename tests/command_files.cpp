// The fixture CommandFiles: every instructor command file run once for the whole suite, as its
// header says, into a private folder of the build tree whose outputs the cross-checks read.
#include "support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>

namespace {

namespace fs = std::filesystem;

std::system_error failure(const std::string &what)
{
    return {errno, std::generic_category(), what};
}

// The folders and files hold the answer key's outputs: the owner's only, from the start.
void make_private_folder(const fs::path &path)
{
    if (mkdir(path.c_str(), 0700) < 0 && errno != EEXIST)
        throw failure("mkdir " + path.string());
}

void write_private(const fs::path &path, const std::string &text)
{
    Fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (fd.get() < 0)
        throw failure("open " + path.string());
    for (size_t done = 0; done < text.size();) {
        ssize_t n = write(fd.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno != EINTR)
            throw failure("write " + path.string());
        done += n > 0 ? n : 0;
    }
}

// A pseudo-terminal ends every line with a carriage return before the line feed.
std::string without_cr(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// One run of a command file on a program: started, and finished later, so that all run side by side.
struct Started {
    std::string file, program;
    bool terminal = false;
    std::unique_ptr<Process> quiz;  // the program gdb attaches to, waiting at its prompt
    std::unique_ptr<Process> gdb;
};

// The pid of the newest child of this process that runs program: the one just started.
std::string pid_of_child(const std::string &program)
{
    std::string pid = output_of({"pgrep", "-n", "-x", "-P", std::to_string(getpid()), program.substr(0, 15)});
    pid.erase(pid.find_last_not_of("\n") + 1);
    return pid;
}

std::unique_ptr<Started> start(const std::string &file, const CommandFileNeeds &needs, const std::string &program)
{
    auto run = std::make_unique<Started>();
    run->file = file;
    run->program = program;
    run->terminal = needs.terminal;
    // Batch mode, with an explicit quit after: its question about a program left running is printed and answered.
    std::vector<std::string> argv = gdb_command();
    argv.insert(argv.end(), {"-x", source("docs/instructor/gdb/" + file), "-ex", "quit"});
    if (needs.attach) {
        run->quiz = std::make_unique<Process>(std::vector<std::string>{built(program)});
        std::string prompt = run->quiz->read_until(": ");
        EXPECT_TRUE(prompt.ends_with(": ")) << program << " did not wait at a prompt for " << file << ":\n" << prompt;
        argv.insert(argv.end(), {"-p", pid_of_child(program)});
    } else {
        argv.push_back(built(program));
    }
    Launch how;
    how.terminal = needs.terminal;
    how.cwd = KIT_BUILD_DIR;  // where the debug records' relative source paths lead
    // As long as KIT_TDESC_FORCE=1, so that machine_test's forced runs find the stack where this run did.
    if (getenv("KIT_TDESC_FORCE") == nullptr)
        how.env = {"KIT_TDESC_UNSET=1"};
    if (needs.scratch) {
        fs::path folder = command_file_result(file, program, "scratch");
        make_private_folder(folder);
        how.cwd = folder.string();
    }
    run->gdb = std::make_unique<Process>(argv, how);
    return run;
}

void finish(Started &run)
{
    Outcome g = run.gdb->finish();
    std::string out = run.terminal ? without_cr(g.out + g.err) : g.out + g.err;
    write_private(command_file_result(run.file, run.program, "out"), out);
    write_private(command_file_result(run.file, run.program, "status"), std::to_string(g.status) + "\n");
    if (run.quiz) {
        run.quiz->write("-1\n");  // the quiz must go on as if gdb had never been there
        Outcome q = run.quiz->finish();
        write_private(command_file_result(run.file, run.program, "quiz.out"), q.out);
        write_private(command_file_result(run.file, run.program, "quiz.status"), std::to_string(q.status) + "\n");
    }
}

TEST(CommandFiles, EachRunsOnceForTheSuite)
{
    std::error_code ec;
    fs::remove_all(command_file_folder(), ec);
    ASSERT_FALSE(ec) << command_file_folder() << ": " << ec.message();
    make_private_folder(command_file_folder());
    std::vector<std::string> files = command_files();
    ASSERT_FALSE(files.empty()) << "no command files in docs/instructor/gdb";

    std::vector<std::unique_ptr<Started>> runs;
    for (const std::string &file : files) {
        CommandFileNeeds needs = command_file_needs(read_file(source("docs/instructor/gdb/" + file)));
        if (!needs.error.empty()) {
            ADD_FAILURE() << "docs/instructor/gdb/" << file << " is not run: " << needs.error;
            continue;
        }
        for (const std::string &program : needs.programs) {
            make_private_folder(command_file_folder() / program);
            if (!fs::is_regular_file(built(program)))
                ADD_FAILURE() << file << " needs program=" << program << ", which the build does not make";
            else if (needs.unsanitized && KIT_SANITIZED)
                write_private(command_file_result(file, program, "skipped"),
                              "its header says unsanitized, and this is the sanitized build\n");
            else
                runs.push_back(start(file, needs, program));
        }
    }
    for (const auto &run : runs)
        finish(*run);
}

} // namespace
