/*
 * Starts programs for the tests on pipes or a pseudo-terminal, exchanges text with them under
 * deadlines, and builds the gdb helpers and the expected quiz texts on top. A Process forks in its
 * constructor, which returns once the program has really been executed; write and read_until then
 * drive it through pump, and finish closes its input, drains its output and reaps it. finish comes
 * last, since it closes the streams. Failed system calls are mostly thrown as std::system_error,
 * while a program that misbehaves is recorded as a test failure and the helper still returns what
 * it has.
 */
#include "support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

// Reads errno when called, so it has to follow the failed system call before anything else can
// change errno.
std::system_error failure(const std::string &what)
{
    return {errno, std::generic_category(), what};
}

// Hands the result back when it is not negative, so calls can be nested, as the flag helpers below
// do.
int check(int result, const char *what)
{
    if (result < 0)
        throw failure(what);
    return result;
}

// The first of the pair is the read end, the second the write end. Close-on-exec keeps both out of
// other programs started meanwhile: a stray copy of a write end would hold back the end of file
// that a reader waits for.
std::pair<Fd, Fd> make_pipe()
{
    int ends[2];
    check(pipe2(ends, O_CLOEXEC), "pipe2");
    return {Fd(ends[0]), Fd(ends[1])};
}

// F_SETFL replaces the whole set of flags, so the present ones are read first and kept.
void add_status_flag(int fd, int flag)
{
    check(fcntl(fd, F_SETFL, check(fcntl(fd, F_GETFL), "fcntl F_GETFL") | flag), "fcntl F_SETFL");
}

// Needed for the descriptors from openpty, which does not set the flag itself.
void close_on_exec(int fd)
{
    check(fcntl(fd, F_SETFD, check(fcntl(fd, F_GETFD), "fcntl F_GETFD") | FD_CLOEXEC), "fcntl F_SETFD");
}

// Never negative, because poll takes a negative timeout as "wait for ever". Fractions are cut off,
// so 0.4 ms left counts as 0, which pump treats as the deadline.
int ms_until(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// The child's set-up steps, named in the error that it passes back to the test.
enum Step { restore_sigpipe, take_terminal, redirect, open_stdout, change_directory, execute };
// Indexed by Step, so the order must stay that of the enum.
const char *const step_names[] = {"restore SIGPIPE", "take the terminal", "redirect", "open standard output",
                                  "change directory", "execute"};

// Everything the child needs, made ready before the fork so that the child only makes system calls.
struct ChildPlan {
    // The pointers here are borrowed from strings and vectors in Process's constructor, which must
    // stay unchanged until the fork. The file to execute is separate from args[0], which a launch
    // may replace.
    const char *file;
    std::vector<char *> args;
    bool terminal, close_stdout;
    const char *stdout_path, *cwd;  // null when not set
    char *const *envp;
    // The first three are used only without a terminal, tty only with one; report is the write end
    // of the pipe that carries a set-up failure back.
    int in, out, err, tty, report;
};

// Sends the step and errno as two ints, taking errno before write can change it. It leaves by
// _exit, because exit would run the test's exit handlers and flush its copied stdio buffers a
// second time.
[[noreturn]] void child_failed(int report, Step step)
{
    int message[2] = {step, errno};
    (void)!write(report, message, sizeof message);  // nothing is left to report a failure to
    _exit(127);
}

// Runs in the child only, and the order matters. The standard streams are set up first, so that
// closing or replacing standard output acts on the final descriptor 1. The directory changes last:
// a relative stdout_path is resolved in the test's directory, but a relative program path
// containing a slash in the new one.
[[noreturn]] void become(const ChildPlan &p)
{
    if (signal(SIGPIPE, SIG_DFL) == SIG_ERR)  // the test ignores it; the program must not inherit that
        child_failed(p.report, restore_sigpipe);
    // login_tty starts a new session, makes the terminal its controlling one and puts it on
    // descriptors 0, 1 and 2.
    if (p.terminal && login_tty(p.tty) < 0)
        child_failed(p.report, take_terminal);
    // Copies made by dup2 do not inherit close-on-exec, so 0, 1 and 2 survive the exec while the
    // originals close.
    if (!p.terminal && (dup2(p.in, 0) < 0 || dup2(p.out, 1) < 0 || dup2(p.err, 2) < 0))
        child_failed(p.report, redirect);
    if (p.close_stdout && close(1) < 0)
        child_failed(p.report, redirect);
    if (p.stdout_path) {
        int fd = open(p.stdout_path, O_WRONLY | O_CLOEXEC);
        if (fd < 0 || dup2(fd, 1) < 0)
            child_failed(p.report, open_stdout);
    }
    if (p.cwd && chdir(p.cwd) < 0)
        child_failed(p.report, change_directory);
    // Comes back only on failure. On success the exec closes the report pipe, and that is the
    // parent's sign that the program started.
    execvpe(p.file, p.args.data(), p.envp);
    child_failed(p.report, execute);
}

// The Debian package of each outside tool the tests start, named when one cannot be started.
struct ToolPackage {
    const char *tool, *package;
};
constexpr ToolPackage tool_packages[] = {
    {"valgrind", "valgrind"}, {"script", "bsdutils"},    {"scriptreplay", "bsdutils"}, {"chromium", "chromium"},
    {"lesspipe", "less"},     {"gdb", "gdb"},            {"readelf", "binutils"},      {"nm", "binutils"},
    {"objdump", "binutils"},  {"tar", "tar"},            {"gzip", "gzip"},             {"zgrep", "gzip"},
    {"strace", "strace"},
};

// Looks up the last path component: "/usr/bin/nm" gives "nm" and so " (install Debian's
// binutils)". Without a slash, npos + 1 wraps to 0 and the whole name is used. An unlisted program
// adds nothing to the message.
std::string package_of(const std::string &program)
{
    std::string name = program.substr(program.rfind('/') + 1);
    for (const ToolPackage &t : tool_packages)
        if (name == t.tool)
            return std::string(" (install Debian's ") + t.package + ")";
    return "";
}

// The test's own environment with the launch's changes: NAME=value replaces NAME, a bare NAME removes it.
std::vector<std::string> environment_with(const std::vector<std::string> &changes)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; e++)
        env.emplace_back(*e);
    for (const std::string &change : changes) {
        std::string name = change.substr(0, change.find('='));
        // The comparison includes the equals sign, so a change to TERM removes "TERM=..." but
        // leaves "TERMINFO=..." alone.
        std::erase_if(env, [&](const std::string &e) { return e.compare(0, name.size() + 1, name + "=") == 0; });
        // "NAME=" contains an equals sign and therefore sets an empty value; only a bare name
        // removes the variable.
        if (change.find('=') != std::string::npos)
            env.push_back(change);
    }
    return env;
}

// Every program the tests start finds the tests' gdb first on its PATH (a folder that configure
// made, holding only a link named gdb to it).
const bool gdb_first_on_path = [] {
    // Runs during static initialization, before any test starts a program. With PATH unset or
    // empty no colon is added, since an empty entry would mean the current directory.
    const char *path = getenv("PATH");
    std::string value = std::string(KIT_GDB_DIR) + (path && *path ? std::string(":") + path : "");
    return setenv("PATH", value.c_str(), 1) == 0;
}();

} // namespace

// Closes the descriptor held so far before taking over the other's. Without the check, a self-move
// would close the very descriptor it is meant to keep.
Fd &Fd::operator=(Fd &&other) noexcept
{
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

// Gives up ownership without closing; the caller must now close the descriptor.
int Fd::release()
{
    return std::exchange(fd_, -1);
}

void Fd::reset()
{
    // The member is set to -1 before close is called, so a second reset does nothing even when
    // close has failed.
    if (fd_ >= 0 && close(std::exchange(fd_, -1)) < 0)
        ADD_FAILURE() << "close: " << strerror(errno);
}

// Returns only after the program has been executed and throws if any step before that failed. The
// launch's input is merely queued here; it is sent once write, read_until or finish runs pump. An
// empty argv throws from at(0).
Process::Process(const std::vector<std::string> &argv, const Launch &how) : name_(argv.at(0)), pending_(how.input)
{
    if (signal(SIGPIPE, SIG_IGN) == SIG_ERR)  // a program may exit before reading all of its input
        throw failure("signal");
    Fd child_in, child_out, child_err, tty;
    if (how.terminal) {
        int master, slave;
        check(openpty(&master, &slave, nullptr, nullptr, nullptr), "openpty");
        out_ = Fd(master);
        tty = Fd(slave);
        close_on_exec(master);
        close_on_exec(slave);
        // The master is duplicated so that in_ and out_ each own a descriptor and can be closed
        // separately.
        in_ = Fd(check(fcntl(master, F_DUPFD_CLOEXEC, 0), "fcntl F_DUPFD_CLOEXEC"));
    } else {
        std::tie(child_in, in_) = make_pipe();
        std::tie(out_, child_out) = make_pipe();
        // With merged streams err_ gets no pipe, and the child's descriptor 2 shares the pipe of
        // descriptor 1, which keeps the two in the order written.
        if (!how.merge_stderr)
            std::tie(err_, child_err) = make_pipe();
    }
    auto [report_read, report_write] = make_pipe();

    std::vector<std::string> args = argv;
    // Changes only the name that the program sees; the file executed is still argv[0].
    if (how.argv0)
        args[0] = *how.argv0;
    std::vector<std::string> env = environment_with(how.env);
    std::vector<char *> envp;
    // These point into the strings of env, so env must not change from here on.
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    ChildPlan plan{.file = argv[0].c_str(),
                   .args = {},
                   .terminal = how.terminal,
                   .close_stdout = how.close_stdout,
                   .stdout_path = how.stdout_path.empty() ? nullptr : how.stdout_path.c_str(),
                   .cwd = how.cwd.empty() ? nullptr : how.cwd.c_str(),
                   .envp = envp.data(),
                   .in = child_in.get(),
                   .out = child_out.get(),
                   .err = how.merge_stderr ? child_out.get() : child_err.get(),
                   .tty = tty.get(),
                   .report = report_write.get()};
    for (std::string &a : args)
        plan.args.push_back(a.data());
    plan.args.push_back(nullptr);

    child_.pid = check(fork(), "fork");
    if (child_.pid == 0)
        become(plan);
    // The parent's copy of the write end has to go first, or the read below would never see end of
    // file.
    report_write.reset();
    int message[2];
    ssize_t n;
    // Zero bytes mean that the exec succeeded and closed the child's end; otherwise the failed
    // step and its errno arrive together.
    while ((n = read(report_read.get(), message, sizeof message)) < 0 && errno == EINTR) {
    }
    check(static_cast<int>(n), "read");
    // Process's destructor does not run when its constructor throws, but the member child_ is
    // already complete, and its destructor reaps the failed child.
    if (n != 0)
        throw std::system_error(message[1], std::generic_category(),
                                "cannot start " + name_ + ": " + step_names[message[0]] +
                                    (message[0] == execute ? package_of(name_) : ""));
    // The parent's ends must not block: writing a large input while the program is itself stuck
    // writing a full output pipe would leave both waiting for ever.
    for (Fd *fd : {&in_, &out_, &err_})
        if (fd->get() >= 0)
            add_status_flag(fd->get(), O_NONBLOCK);
}

Process::Child::~Child()
{
    kill_and_reap();
}

// Does nothing without a child or once it is reaped. kill with pid 0 or -1 would hit whole groups
// of processes, and a reaped pid may already belong to another one.
void Process::Child::kill_and_reap()
{
    if (pid <= 0 || reaped_)
        return;
    if (kill(pid, SIGKILL) < 0)
        ADD_FAILURE() << "kill " << pid << ": " << strerror(errno);
    pid_t r;
    while ((r = waitpid(pid, &wstatus_, 0)) < 0 && errno == EINTR) {
    }
    if (r < 0)
        ADD_FAILURE() << "waitpid " << pid << ": " << strerror(errno);
    reaped_ = true;
}

// Tries waitpid before looking at the clock, so a child that has already ended is reaped even when
// the deadline has passed. The poll without descriptors is a 2 ms sleep between tries.
bool Process::Child::reap_by(Clock::time_point deadline)
{
    while (!reaped_) {
        pid_t r = waitpid(pid, &wstatus_, WNOHANG);
        if (r < 0 && errno != EINTR) {
            reaped_ = true;  // the pid is no longer ours to signal
            throw failure("waitpid");
        }
        if (r == pid)
            reaped_ = true;
        else if (Clock::now() >= deadline)
            return false;
        else if (poll(nullptr, 0, 2) < 0 && errno != EINTR)
            throw failure("poll");
    }
    return true;
}

// Follows the shell's convention: exit(3) gives 3, and death by SIGKILL (9) gives 128 + 9 = 137.
// Meaningful only after the child was reaped.
int Process::Child::status() const
{
    return WIFEXITED(wstatus_) ? WEXITSTATUS(wstatus_) : WIFSIGNALED(wstatus_) ? 128 + WTERMSIG(wstatus_) : -1;
}

// Returns whether done came true, rather than the deadline passing or the streams all ending.
bool Process::pump(const std::function<bool()> &done, Clock::time_point deadline)
{
    // The condition is tested before any waiting, so text that has already arrived returns at
    // once, even with a deadline of now.
    while (!done()) {
        // poll skips negative descriptors. The input side is offered only while something is
        // pending; an idle pipe is nearly always writable and would make this loop spin.
        pollfd fds[3] = {{out_.get(), POLLIN, 0}, {err_.get(), POLLIN, 0},
                         {pending_.empty() ? -1 : in_.get(), POLLOUT, 0}};
        if (fds[0].fd < 0 && fds[1].fd < 0 && fds[2].fd < 0)
            return false;
        int left = ms_until(deadline);
        if (left == 0)
            return false;
        int ready = poll(fds, 3, left);
        if (ready < 0 && errno != EINTR)
            throw failure("poll");
        // A timeout or an interrupting signal goes round again, where the remaining time decides.
        if (ready <= 0)
            continue;
        // Any event counts, not just the one asked for: hang-ups and errors also lead into send
        // and receive, which turn them into a closed stream or dropped input.
        if (fds[2].revents)
            send();
        if (fds[0].revents)
            receive(out_, result_.out);
        if (fds[1].revents)
            receive(err_, result_.err);
    }
    return true;
}

void Process::send()
{
    ssize_t n = ::write(in_.get(), pending_.data(), pending_.size());
    // A write may take only part of the text; the rest stays queued for the next round.
    if (n >= 0)
        pending_.erase(0, n);
    else if (errno == EPIPE || errno == EIO)  // the program has gone without taking all of its input
        pending_.clear();
    else if (errno != EAGAIN && errno != EINTR)
        throw failure("write");
    // Standard input is closed only after finish has asked for it and everything queued is out, so
    // the program sees all its input before end of file.
    if (pending_.empty() && closing_)
        in_.reset();
}

// End of file resets the descriptor, which takes the stream out of pump's set; when none is left,
// pump ends.
void Process::receive(Fd &from, std::string &into)
{
    char buf[65536];
    ssize_t n = read(from.get(), buf, sizeof buf);
    if (n > 0)
        into.append(buf, n);
    else if (n == 0 || errno == EIO)  // a pseudo-terminal's master reads EIO once the program has gone
        from.reset();
    else if (errno != EAGAIN && errno != EINTR)
        throw failure("read");
}

// Returns when the system has taken the text, which does not mean that the program has read it.
// Output arriving meanwhile is collected. If the program is gone, send drops the queue and this
// counts as done, so no failure is recorded here.
void Process::write(const std::string &text, int wait_ms)
{
    pending_ += text;
    if (!pump([this] { return pending_.empty(); }, Clock::now() + std::chrono::milliseconds(wait_ms)))
        ADD_FAILURE() << name_ << " did not take its input within " << wait_ms << " ms";
}

// Returns all output since the start, whether or not the text appeared; callers must check. The
// search begins at from, which lets them skip earlier matches.
std::string Process::read_until(const std::string &text, int wait_ms, size_t from)
{
    pump([&] { return result_.out.find(text, from) != std::string::npos; },
         Clock::now() + std::chrono::milliseconds(wait_ms));
    return result_.out;
}

Outcome Process::finish(int wait_ms)
{
    // One deadline covers both draining the output and waiting for the exit.
    auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
    closing_ = true;
    // On pipes this gives the program end of file. On a terminal it does not, because out_ still
    // holds the master; there the program has to be ended by what is typed.
    if (pending_.empty())
        in_.reset();
    // A condition that never holds makes pump run until every stream has ended or time is up. A
    // descendant that keeps the output open stretches this to the deadline.
    pump([] { return false; }, deadline);
    if (!child_.reap_by(deadline)) {
        ADD_FAILURE() << name_ << " did not finish within " << wait_ms << " ms";
        child_.kill_and_reap();
    }
    in_.reset();
    out_.reset();
    err_.reset();
    result_.status = child_.status();
    // gdb's own assertion failing is never an outcome a test may accept, whatever it reads afterwards.
    for (const std::string *text : {&result_.out, &result_.err}) {
        size_t at = text->find(": internal-error: ");
        if (at == std::string::npos)
            continue;
        size_t from = text->rfind('\n', at);
        // Cuts out the whole line around the match: it starts after the previous newline, or at 0
        // if there is none. Without a newline after it, substr stops at the end of the text.
        from = from == std::string::npos ? 0 : from + 1;
        ADD_FAILURE() << name_ << ": gdb died: " << text->substr(from, text->find('\n', at) - from);
    }
    return result_;
}

// Like read_until, but a missing text is recorded as a failure together with the screen so far.
// The test goes on, so the result may still lack the text.
std::string read_up_to(Process &p, const std::string &text, int wait_ms, size_t from)
{
    std::string screen = p.read_until(text, wait_ms, from);
    EXPECT_NE(screen.find(text, from), std::string::npos)
        << "\"" << text << "\" did not show within " << wait_ms << " ms:\n" << screen;
    return screen;
}

std::string type_line(Process &p, const std::string &line, const std::string &until)
{
    // The empty text is found at once, so this only measures the output collected so far. The wait
    // below then ignores earlier prompts, but not the terminal's echo of the line: an until that
    // occurs in the line itself would match too early.
    size_t from = p.read_until("", 0).size();
    p.write(line + "\r");
    std::string out = p.read_until(until, 30'000, from);
    EXPECT_NE(out.find(until, from), std::string::npos) << "after \"" << line << "\" no \"" << until << "\":\n"
                                                         << out.substr(from);
    return out;
}

Outcome run(const std::vector<std::string> &argv, const Launch &how)
{
    return Process(argv, how).finish();
}

// A non-zero status is recorded as a failure with the command line and its standard error; the
// standard output is returned all the same.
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

const std::string &gdb_program()
{
    static const std::string path = KIT_GDB;
    if (path.empty())
        ADD_FAILURE() << "configure found no gdb: install gdb, or give its path as KIT_GDB";
    return path;
}

// Compares whole words, so a flag that merely begins with the same letters does not count. A file
// that cannot be read, or one without such a line, gives false.
bool processor_has(const std::string &flag)
{
    std::ifstream in("/proc/cpuinfo");
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("flags"))
            continue;
        std::istringstream flags(line);
        for (std::string f; flags >> f;)
            if (f == flag)
                return true;
        return false;  // the first processor's flags, which every core shares
    }
    return false;
}

bool processor_has_amx()
{
    static const bool amx = processor_has("amx_tile");
    return amx;
}

// The variable counts as soon as it is set, even to an empty value, and overrides both the
// processor and the gdb version.
bool tdesc_applied()
{
    return getenv("KIT_TDESC_FORCE") != nullptr || (processor_has_amx() && KIT_GDB_MAJOR < 16);
}

// -nx keeps the user's own gdb settings out, and switching styles off keeps colour codes out of
// text that tests search. Commands under -iex run before the program is loaded, those under -ex
// after.
std::vector<std::string> gdb_command(bool batch)
{
    std::vector<std::string> argv = {gdb_program(), "-nx"};
    if (batch)
        argv.push_back("-batch");
    argv.insert(argv.end(), {"-ex", "set style enabled off"});
    // A gdb that fails its own assertion fails the test (Process::finish); it leaves no core of itself behind.
    argv.insert(argv.end(), {"-iex", "maint set internal-error corefile no"});
    // Before the program is loaded, as the kit's command files apply it; they then leave it as it is.
    if (tdesc_applied())
        argv.insert(argv.end(), {"-iex", "set tdesc filename " + built("x86-64-kit.xml")});
    return argv;
}

// gdb takes -ex and -x in command-line order, so the script runs after all the commands. The
// result is standard output followed by standard error, not the order in which the lines were
// written.
std::string gdb(const std::string &program, const std::vector<std::string> &commands, const std::string &script,
                const std::string &cwd)
{
    std::vector<std::string> argv = gdb_command();
    for (const std::string &c : commands)
        argv.insert(argv.end(), {"-ex", c});
    if (!script.empty())
        argv.insert(argv.end(), {"-x", script});
    argv.push_back(program);
    Launch how;
    how.cwd = cwd;
    Outcome r = run(argv, how);
    expect_gdb_can_call(program, r.err);
    return r.out + r.err;
}

void expect_gdb_can_call(const std::string &program, const std::string &gdb_err)
{
    size_t at = gdb_err.find("Couldn't write extended state status");
    if (at != std::string::npos)
        ADD_FAILURE() << program << ": gdb says \"" << gdb_err.substr(at, gdb_err.find('\n', at) - at)
                      << "\": this gdb needs the kit's target description here, which the tests apply where "
                      << "configure's \"Machine:\" lines say so, or with KIT_TDESC_FORCE=1";
}

// Finds which variant of strchrnul the C library picked on this machine. It stops in main first,
// when the library is loaded, then breaks on all variants and continues into the one called. "info
// symbol" prints a line such as "__strchrnul_avx2 in section ...", from which "avx2" is cut; the
// leading newline in name skips mentions inside other lines. Empty if none was reached.
std::string string_code_of(const std::string &program, const std::string &run)
{
    std::string out = gdb(built(program), {"break main", run, "rbreak ^__strchrnul_", "continue", "info symbol $pc"});
    const std::string name = "\n__strchrnul_";
    size_t at = out.find(name);
    if (at == std::string::npos)
        return std::string();
    at += name.size();
    return out.substr(at, out.find(' ', at) - at);
}

// Asks gdb once per test process, as the answer does not change between tests.
const std::string &string_code()
{
    static const std::string kind = string_code_of("zorvick1", "run > /dev/null");
    return kind;
}

// Gives a pattern for what gdb prints when the printf line is stepped while recording, plus a
// description. "evex" expects a stop at byte 0x62, a name starting with "avx2" under a gdb before
// 16 expects a stop at 0xc5, and everything else expects the line to be recorded.
PrintfRecording printf_recording()
{
    const std::string line = R"(\n42\s+printf\("\[%d\]: %d\\n", i, arr\[i\]\);\n)";
    const std::string &code = string_code();
    // Standard output shows the stop at the function's first instruction; standard error, after it, says why.
    auto stop = [&](const std::string &byte, const std::string &first_line) {
        // The first group captures the stop address without its leading zeros, and \1 below
        // demands the same address in the error message.
        std::string shape = line + R"(\nProgram stopped\.\n0x0*([0-9a-f]+) in __strchrnul_)" + code + R"( \(\)\n(?:[\s\S]*\n)?)";
        shape += first_line + "Process record does not support instruction " + byte + R"( at address 0x\1\.\n)";
        shape += R"(Process record: failed to record execution log\.\n)";
        return PrintfRecording{shape, "a stop at " + byte + " in __strchrnul_" + code};
    };
    if (code == "evex")
        return stop("0x62", R"(Process record does not support instruction bound\.\n)");
    if (code.starts_with("avx2") && KIT_GDB_MAJOR < 16)
        return stop("0xc5", "");
    std::string seen = code.empty() ? "no strchrnul seen" : "__strchrnul_" + code;
    // The negative lookahead rejects output in which the record error turns up anywhere after the
    // next source line.
    return {line + R"(41\s+for \(int i = 0; i < len; i\+\+\)\n(?![\s\S]*Process record does not support))",
            "the line recorded (" + seen + ", gdb " + std::to_string(KIT_GDB_MAJOR) + ")"};
}

TempDir::TempDir(const std::string &prefix)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    // mkdtemp overwrites the six X's in place, hence a modifiable string rather than a constant.
    if (mkdtemp(pattern.data()) == nullptr)
        throw failure("mkdtemp " + pattern);
    path_ = pattern;
}

TempDir::~TempDir()
{
    // The error_code overload is used because an exception must not leave a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    if (ec)
        ADD_FAILURE() << "cannot remove " << path_ << ": " << ec.message();
}

std::string built(const std::string &name)
{
    return std::string(KIT_BUILD_DIR) + "/" + name;
}

std::string source(const std::string &name)
{
    return std::string(KIT_SOURCE_DIR) + "/" + name;
}

// A final newline adds no empty line, so "a\nb\n" and "a\nb" both give two lines; empty lines in
// between are kept.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// An unreadable file is recorded as a failure and then reads as empty, so callers carry on with
// "".
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        ADD_FAILURE() << "cannot read " << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Only files tracked by git are listed. A source tree without .git gives an empty list and no
// failure, which a caller can take as a reason to skip.
std::vector<std::filesystem::path> student_docs()
{
    std::vector<std::filesystem::path> docs;
    if (!std::filesystem::exists(source(".git")))
        return docs;
    for (const std::string &name : lines_of(output_of({"git", "-C", KIT_SOURCE_DIR, "ls-files", "docs/student"})))
        docs.push_back(source(name));
    return docs;
}

namespace {

// A line as it may be shown on a terminal: bytes other than printable ASCII as \xHH.
std::string printable(const std::string &line)
{
    std::string shown;
    for (unsigned char c : line) {
        // The backslash is escaped as well, to \x5c, so a shown \x5c can only stand for a real
        // byte. The loop variable is unsigned because a negative char would print as more than two
        // hex digits.
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            shown += static_cast<char>(c);
            continue;
        }
        char escaped[8];
        snprintf(escaped, sizeof escaped, "\\x%02x", c);
        shown += escaped;
    }
    return shown;
}

// Empty parts are kept: "a,,b" gives three, and an empty text gives one. The result therefore
// always has a first element, which needs_of relies on.
std::vector<std::string> split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t at; (at = text.find(separator, from)) != std::string::npos; from = at + 1)
        parts.push_back(text.substr(from, at - from));
    parts.push_back(text.substr(from));
    return parts;
}

// The range tests do not depend on the locale. Program names become folder names in
// command_file_result, so a slash or a dot must not get through.
bool is_program_name(const std::string &name)
{
    return !name.empty() && name[0] >= 'a' && name[0] <= 'z' &&
           std::all_of(name.begin(), name.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

// The words of one "# needs: " line; the first error found, if any, in needs.error.
CommandFileNeeds needs_of(const std::string &line)
{
    CommandFileNeeds needs;
    const std::string prefix = "# needs: program=";
    // Clears the programs along with setting the error, so a refused line never leaves a partial
    // list behind.
    auto refuse = [&](const std::string &why) {
        needs.programs.clear();
        needs.error = why + " in \"" + printable(line) + "\"";
        return needs;
    };
    if (!line.starts_with(prefix))
        return refuse("the line does not start with \"" + prefix + "\"");
    // "# needs: program=zorvick1,zorvick2 scratch" gives the words "zorvick1,zorvick2" and
    // "scratch". Two blanks in a row make an empty word, which matches no flag and is refused.
    std::vector<std::string> words = split(line.substr(prefix.size()), ' ');
    for (const std::string &name : split(words[0], ',')) {
        if (!is_program_name(name))
            return refuse("\"" + printable(name) + "\" is no program name (a-z, 0-9, _)");
        if (std::count(needs.programs.begin(), needs.programs.end(), name))
            return refuse("program " + name + " is named twice");
        needs.programs.push_back(name);
    }
    // Pairs each word with the member it sets, so a new flag needs an entry here and its name in
    // the message below.
    const std::pair<const char *, bool CommandFileNeeds::*> flags[] = {{"terminal", &CommandFileNeeds::terminal},
                                                                        {"scratch", &CommandFileNeeds::scratch},
                                                                        {"unsanitized", &CommandFileNeeds::unsanitized},
                                                                        {"attach", &CommandFileNeeds::attach}};
    for (size_t i = 1; i < words.size(); i++) {
        auto flag = std::find_if(std::begin(flags), std::end(flags), [&](const auto &f) { return words[i] == f.first; });
        if (flag == std::end(flags))
            return refuse("\"" + printable(words[i]) + "\" is none of terminal, scratch, unsanitized, attach");
        if (needs.*(flag->second))
            return refuse(words[i] + " is given twice");
        needs.*(flag->second) = true;
    }
    return needs;
}

// Accepts a number followed by exactly one newline: "0\n" is 0, while "0" or "0 \n" is recorded as
// a failure.
int status_in(const std::string &text)
{
    int status = -1;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), status);
    if (ec != std::errc() || std::string(end, text.data() + text.size()) != "\n")
        ADD_FAILURE() << "not a status: \"" << printable(text) << "\"";
    return status;
}

} // namespace

CommandFileNeeds command_file_needs(const std::string &text)
{
    std::vector<std::string> headers;
    for (const std::string &line : lines_of(text)) {
        // An empty line does not end the leading comment; only a line that starts with something
        // other than # does. A "# needs:" further down is ignored.
        if (!line.empty() && line[0] != '#')
            break;  // the leading comment ends at the first command
        if (line.starts_with("# needs:"))
            headers.push_back(line);
    }
    if (headers.size() == 1)
        return needs_of(headers[0]);
    CommandFileNeeds needs;
    needs.error = headers.empty() ? "its leading comment has no line \"# needs: program=NAME ...\""
                                  : "its leading comment has " + std::to_string(headers.size()) + " lines \"# needs:\"";
    return needs;
}

std::vector<std::string> command_files()
{
    std::vector<std::string> files;
    for (const auto &entry : std::filesystem::directory_iterator(source("docs/instructor/gdb"))) {
        std::string name = entry.path().filename().string();
        if (entry.path().extension() == ".gdb")
            files.push_back(name);
    }
    // Directory iteration has no defined order; sorting keeps the list the same from run to run.
    std::sort(files.begin(), files.end());
    return files;
}

std::filesystem::path command_file_folder()
{
    return std::filesystem::path(KIT_BUILD_DIR) / "tests" / "command-files";
}

// For the program zorvick1, a file x.gdb and "status" this is zorvick1/x.gdb.status under the
// results folder.
std::filesystem::path command_file_result(const std::string &file, const std::string &program, const std::string &what)
{
    return command_file_folder() / program / (file + "." + what);
}

// Starts no gdb; it reads what an earlier run left in the results folder. If that run was skipped
// or is absent, a failure is recorded and an otherwise untouched result returned.
CommandFileRun command_file_run(const std::string &file, const std::string &program)
{
    namespace fs = std::filesystem;
    CommandFileRun run;
    fs::path out = command_file_result(file, program, "out");
    if (fs::exists(command_file_result(file, program, "skipped"))) {
        ADD_FAILURE() << file << " on " << program
                      << " was not run: " << read_file(command_file_result(file, program, "skipped"));
        return run;
    }
    if (!fs::exists(out)) {
        ADD_FAILURE() << "no run of " << file << " on " << program << " in " << command_file_folder()
                      << ": ctest runs every command file in the fixture CommandFiles.EachRunsOnceForTheSuite first";
        return run;
    }
    // Results older than the command file or the program describe something that has since
    // changed. That is recorded as a failure, but they are still read.
    for (const std::string &input : {source("docs/instructor/gdb/" + file), built(program)})
        if (fs::last_write_time(out) < fs::last_write_time(input))
            ADD_FAILURE() << out << " is older than " << input << ": run the suite with ctest again";
    run.out = read_file(out);
    run.status = status_in(read_file(command_file_result(file, program, "status")));
    if (fs::exists(command_file_result(file, program, "quiz.out"))) {
        run.quiz_out = read_file(command_file_result(file, program, "quiz.out"));
        run.quiz_status = status_in(read_file(command_file_result(file, program, "quiz.status")));
    }
    return run;
}

std::string command_file_output(const std::string &file, const std::string &program)
{
    return command_file_run(file, program).out;
}

std::string command_file_output(const std::string &file)
{
    CommandFileNeeds needs = command_file_needs(read_file(source("docs/instructor/gdb/" + file)));
    // Works only for a file that names exactly one program. A refused header leaves none, and its
    // error is then the message.
    if (needs.programs.size() != 1) {
        ADD_FAILURE() << file << (needs.error.empty() ? " names several programs: say which" : ": " + needs.error);
        return {};
    }
    return command_file_output(file, needs.programs[0]);
}

unsigned long long hex(const std::string &digits)
{
    return std::stoull(digits, nullptr, 16);
}

namespace {

// Takes the next blank-separated word off the front of a line.
std::string_view take_word(std::string_view &line)
{
    // The min calls turn "not found" into the end of the line, so a line of blanks gives an empty
    // word and becomes empty.
    size_t start = std::min(line.find_first_not_of(" \t"), line.size());
    size_t end = std::min(line.find_first_of(" \t", start), line.size());
    std::string_view word = line.substr(start, end - start);
    line.remove_prefix(end);
    return word;
}

// Lower-case digits only, and at least one after the prefix, which is how heading lines drop out
// in mappings.
bool is_hex_number(std::string_view word)
{
    return word.size() > 2 && word.starts_with("0x") &&
           word.find_first_not_of("0123456789abcdef", 2) == std::string_view::npos;
}

bool is_permissions(std::string_view word)
{
    return word.size() == 4 && (word[0] == 'r' || word[0] == '-') && (word[1] == 'w' || word[1] == '-') &&
           (word[2] == 'x' || word[2] == '-') && (word[3] == 's' || word[3] == 'p' || word[3] == '-');
}

} // namespace

std::vector<Mapping> mappings(const std::string &gdb_output)
{
    // A row is start, end, size and offset, then the permissions (gdb 12 and later) and the name,
    // in columns whose widths and trailing blanks differ between gdb versions; a name may hold blanks.
    std::vector<Mapping> found;
    for (const std::string &text : lines_of(gdb_output)) {
        std::string_view line = text;
        std::string_view numbers[4];
        bool row = true;
        // The first word that is no number ends the taking of words, and the line is skipped as no
        // row.
        for (std::string_view &number : numbers)
            row = row && is_hex_number(number = take_word(line));
        if (!row)
            continue;
        std::string_view rest = line;
        // Without a permissions column the word just taken belongs to the name, so rest goes back
        // to where the four numbers ended.
        if (!is_permissions(take_word(rest)))
            rest = line;
        size_t first = rest.find_first_not_of(" \t"), last = rest.find_last_not_of(" \t\r");
        std::string name = first == std::string_view::npos ? "" : std::string(rest.substr(first, last - first + 1));
        found.push_back({hex(std::string(numbers[0].substr(2))), hex(std::string(numbers[1].substr(2))), name});
    }
    return found;
}

std::string region_of(const std::vector<Mapping> &maps, unsigned long long address)
{
    // The end address is exclusive: with 0x1000 to 0x2000, the address 0x2000 belongs to the next
    // mapping. "?" means no mapping at all, whereas an unnamed mapping gives an empty string.
    for (const Mapping &map : maps)
        if (map.start <= address && address < map.end)
            return map.name;
    return "?";
}

// For each program, the function to list and a line of source that gdb must then show.
const SourceLine source_lines[3] = {
    {"lintaver", "main", "int res = read_index(&index);"},
    {"zorvick1", "demo", "int arr[len];"},
    {"zorvick2", "demo", "free(arr);"},
};

// Looks for the missing-file message as well, since a listing might succeed for one command and
// fail for another.
void expect_listed(const std::string &gdb_output, const SourceLine &s)
{
    EXPECT_NE(gdb_output.find(s.line), std::string::npos) << s.program << ":\n" << gdb_output;
    EXPECT_EQ(gdb_output.find("No such file"), std::string::npos) << s.program << ":\n" << gdb_output;
}

const std::string quiz_opening =
    "Complete this sentence by C++ creator Tovrin Dallesko:\n"
    "C makes it easy to shoot yourself in the foot; ...\n"
    "\n"
    "enter a number from 0 to 15: ";

// The verdict follows from the text, not from the slot number. A miss at 15 gives "15: Out of
// bounds", an empty line and the negative verdict.
std::string quiz_reply(long long shown, int slot)
{
    std::string text = slot == quiz_miss ? "Out of bounds" : quote_slots[slot];
    std::string verdict = text == expected_quotation ? "Correct!\n" : "Have a nice tall glass of ... NOPE.\n";
    return std::to_string(shown) + ": " + text + "\n\n" + verdict;
}

std::string quiz_reply_at(long long shown)
{
    // Has to come before the lookup below, as the layout's arrays cover positions 0 to 14 only.
    if (shown < 0 || shown >= 15)
        return quiz_reply(shown, quiz_miss);
    const Layout &l = layout();
    // Two steps: the position leads to a slot in this build's list, and that slot to the
    // quotation's number in quote_slots.
    return quiz_reply(shown, l.source_slot[l.slot[shown]]);
}

namespace build {
#include KIT_LAYOUT
}
namespace canonical {
#include KIT_CANONICAL_LAYOUT
}

// Turns the places, listed by position, into lookups both ways: slot takes a position, source_slot
// takes a slot. The array reference makes a table of any other length fail to compile.
static Layout layout_of(const quote_place (&places)[quotation_count])
{
    Layout l{};
    for (int p = 0; p < quotation_count; p++) {
        l.slot[p] = places[p].slot;
        l.source_slot[places[p].slot] = places[p].quotation;
        if (places[p].quotation == completing_quotation)
            l.answer = p;
    }
    return l;
}

// Built on the first call, so it can already be used in the initializers of other files' tables,
// as quiz_cases does.
const Layout &layout()
{
    static const Layout l = layout_of(build::quote_layout);
    return l;
}

const Layout &canonical_layout()
{
    static const Layout l = layout_of(canonical::quote_layout);
    return l;
}
