#include "support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

namespace {

constexpr int timeout_ms = 120'000;

[[noreturn]] void exec_child(const std::vector<std::string> &argv, const Launch &how, int in, int out, int err)
{
    signal(SIGPIPE, SIG_DFL);  // the test ignores it; the program must not inherit that
    dup2(in, 0);
    if (how.close_stdout)
        close(1);
    else if (!how.stdout_path.empty()) {
        int fd = open(how.stdout_path.c_str(), O_WRONLY);
        if (fd < 0)
            _exit(126);
        dup2(fd, 1);
    } else
        dup2(out, 1);
    dup2(err, 2);
    if (!how.cwd.empty() && chdir(how.cwd.c_str()) != 0)
        _exit(126);
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

long long now_ms()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000LL + t.tv_nsec / 1'000'000;
}

} // namespace

Outcome run(const std::vector<std::string> &argv, const Launch &how)
{
    signal(SIGPIPE, SIG_IGN);  // a program may exit before reading all of its input
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        throw std::runtime_error(std::string("pipe: ") + strerror(errno));
    pid_t pid = fork();
    if (pid == 0)
        exec_child(argv, how, in[0], out[1], err[1]);
    close(in[0]);
    close(out[1]);
    close(err[1]);

    Outcome result{};
    size_t written = 0;
    int to_child = in[1];
    if (how.input.empty()) {
        close(to_child);
        to_child = -1;
    } else
        fcntl(to_child, F_SETFL, O_NONBLOCK);
    int open_reads = 2;
    long long deadline = now_ms() + timeout_ms;
    while (open_reads > 0 && now_ms() < deadline) {
        pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {to_child, POLLOUT, 0}};
        if (poll(fds, 3, 1000) < 0 && errno != EINTR)
            break;
        std::string *sinks[2] = {&result.out, &result.err};
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[65536];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0)
                sinks[i]->append(buf, n);
            else {
                close(fds[i].fd);
                (i == 0 ? out[0] : err[0]) = -1;
                open_reads--;
            }
        }
        if (to_child >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = write(to_child, how.input.data() + written, how.input.size() - written);
            if (n > 0)
                written += n;
            if ((n < 0 && errno != EAGAIN) || written == how.input.size()) {
                close(to_child);
                to_child = -1;
            }
        }
    }
    if (to_child >= 0)
        close(to_child);
    for (int fd : {out[0], err[0]})
        if (fd >= 0)
            close(fd);
    if (open_reads > 0) {
        kill(pid, SIGKILL);
        ADD_FAILURE() << argv[0] << " did not finish within " << timeout_ms / 1000 << " s";
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return result;
}

std::string output_of(const std::vector<std::string> &argv, const std::string &cwd)
{
    Launch how;
    how.cwd = cwd;
    Outcome r = run(argv, how);
    if (r.status != 0) {
        std::string line;
        for (const std::string &a : argv)
            line += a + " ";
        ADD_FAILURE() << line << "ended with status " << r.status << ": " << r.err;
    }
    return r.out;
}

std::string gdb(const std::string &program, const std::vector<std::string> &commands, const std::string &script)
{
    std::vector<std::string> argv = {"gdb", "-nx", "-batch", "-ex", "set style enabled off"};
    for (const std::string &c : commands)
        argv.insert(argv.end(), {"-ex", c});
    if (!script.empty())
        argv.insert(argv.end(), {"-x", script});
    argv.push_back(program);
    Launch how;
    how.cwd = KIT_BUILD_DIR;
    Outcome r = run(argv, how);
    return r.out + r.err;
}

std::string built(const std::string &name)
{
    return std::string(KIT_BUILD_DIR) + "/" + name;
}

std::string source(const std::string &name)
{
    return std::string(KIT_SOURCE_DIR) + "/" + name;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

const std::string quiz_opening =
    "Complete this sentence by C++ creator Tovrin Dallesko:\n"
    "C makes it easy to shoot yourself in the foot; ...\n"
    "\n"
    "enter a number from 0 to 15: ";

std::string quiz_reply(long long shown, int slot)
{
    std::string text = slot == quiz_miss ? "Out of bounds" : quote_slots[slot];
    std::string verdict = slot == 3 ? "Correct!\n" : "Have a nice tall glass of ... NOPE.\n";
    return std::to_string(shown) + ": " + text + "\n\n" + verdict;
}

const int list_order[15] = {0, 13, 4, 5, 9, 6, 3, 1, 2, 8, 10, 12, 14, 11, 7};

const char *const quote_slots[15] = {
    "Within C++, there is a much smaller and cleaner language struggling to get out. (It is C.)",
    "So don't use C.",
    "Java prevents you from shooting yourself in the foot by cutting off all your fingers.",
    "C++ makes it harder, but when you do, it blows away your whole leg.",
    "This is why most programmers are such poor dancers.",
    "When Mavrus Koszter discovered this, he immediately bought stock in steel-footed boots.",
    "The only way to do good, efficient, and system-level and portable C++ ends up to limit\n"
    "yourself to all the things that are basically available in C.",
    "I made up the term \"object-oriented\", and I can tell you I did not have C++ in mind.",
    "C++ is a language strongly optimized for liars and people who go by guesswork and ignorance.",
    "C++ maintains the original spirit of C, that the programmer not the language is in charge.",
    "C++ is an octopus made by nailing extra legs onto a dog.",
    "But at least you don't need Skynet to compile it which is more than I can say for C++.",
    "When you\xE2\x80\x99re programming C++ no one can ever agree on which ten percent of the language is\n"
    "safe to use.",
    "C++ is just an abomination. Everything is wrong with it in every way.",
    "The major cause of complaints is C++'s undoubted success. As someone remarked:\n"
    "There are only two kinds of programming languages: those people always bitch about and those nobody uses.",
};
