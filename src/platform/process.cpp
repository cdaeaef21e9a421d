#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "platform/os_error.h"
#include "platform/unique_fd.h"
#include "platform/utf8.h"

extern char** environ;

namespace qv {

namespace {

using Clock = std::chrono::steady_clock;

using Fd = UniqueFd;

struct Pipe {
    Fd read, write;
};

std::expected<Pipe, std::string> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

struct Spawned {
    pid_t pid = -1;
    Fd in;  // only when a stdin pipe was asked for
    Fd out;
    Fd err;
};

ExitStatus status_from_wait(int st) {
    ExitStatus s;
    if (WIFEXITED(st)) s.code = WEXITSTATUS(st);
    else if (WIFSIGNALED(st)) s.signal = WTERMSIG(st);
    return s;
}

// The signals a child starts with at their default action.
constexpr int kDefaultSignals[] = {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGCHLD, SIGALRM,
                                   SIGTSTP, SIGTTIN, SIGTTOU};

// Where posix_spawnp would find `program`: the first executable regular file
// of that name on our PATH. The error number when there is none.
std::expected<std::string, int> find_on_path(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    const char* path_env = ::getenv("PATH");
    std::string_view dirs = path_env != nullptr ? path_env : "/bin:/usr/bin";
    int error = ENOENT;
    for (;;) {
        const size_t colon = dirs.find(':');
        const std::string_view dir = dirs.substr(0, colon);
        const std::string candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + program;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
            error = EACCES;
        }
        if (colon == std::string_view::npos) return std::unexpected(error);
        dirs.remove_prefix(colon + 1);
    }
}

// An executable written a moment ago can still be open for writing in a
// child that another thread has just forked and that has not reached its own
// exec yet (a Java runtime unpacked while a probe or a tool starts); exec
// then fails with ETXTBSY until that child moves on. A few short waits let
// it: 5, 10, 20, 40, 80 and 160 ms.
constexpr int kBusyRetries = 6;

template <class Start>
auto retry_while_busy(Start start, bool (*busy)(const decltype(start())&)) {
    auto result = start();
    for (int attempt = 0; attempt < kBusyRetries && busy(result); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5 << attempt));
        result = start();
    }
    return result;
}

// A tool's start: as posix_spawn would do it, and besides the child asks the
// kernel to kill it when the thread that started it ends (PR_SET_PDEATHSIG),
// so a tool never outlives a launcher that was killed. posix_spawn has no
// such step, so this forks; between fork and exec the child makes only
// system calls.
std::expected<pid_t, int> fork_tool(const std::string& program, char* const* argv, char* const* envp,
                                    const std::optional<fs::path>& cwd, int in, int out, int err,
                                    std::optional<uint64_t> memory_limit, int program_fd) {
    auto resolved = program_fd >= 0 ? std::expected<std::string, int>(program) : find_on_path(program);
    if (!resolved) return std::unexpected(resolved.error());
    // A script is read by its interpreter through /dev/fd/N after the start.
    char magic[2] = {};
    const bool keep_program_fd = program_fd >= 0 && ::pread(program_fd, magic, 2, 0) == 2 && magic[0] == '#' &&
                                 magic[1] == '!';
    int report[2];  // the child's errno when it cannot exec; closed by a good exec
    if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(errno);
    Fd report_read(report[0]), report_write(report[1]);
    const char* dir = cwd ? cwd->c_str() : nullptr;
    const pid_t parent = ::getpid();
    struct rlimit limit {};
    if (memory_limit) limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(*memory_limit);

    // No handler of ours may run in the child before the exec.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t pid = ::fork();
    if (pid == 0) {
        auto die = [&](int e) {
            [[maybe_unused]] auto n = ::write(report_write.get(), &e, sizeof e);
            ::_exit(127);
        };
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) die(errno);
        if (::getppid() != parent) ::_exit(127);  // the parent is gone already
        ::setpgid(0, 0);
        if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) die(errno);
        if (dir != nullptr && ::chdir(dir) != 0) die(errno);
        if (memory_limit && ::setrlimit(RLIMIT_DATA, &limit) != 0) die(errno);
        // Descriptors that other code opened without close-on-exec stay with us.
        if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
            for (int fd = 3; fd < 65536; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        if (keep_program_fd && ::fcntl(program_fd, F_SETFD, 0) != 0) die(errno);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int sig : kDefaultSignals) ::sigaction(sig, &dfl, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (program_fd >= 0) ::fexecve(program_fd, argv, envp);
        else ::execve(resolved->c_str(), argv, envp);
        die(errno);
    }
    const int fork_error = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (pid < 0) return std::unexpected(fork_error);
    report_write.reset();
    int child_error = 0;
    ssize_t n;
    do n = ::read(report_read.get(), &child_error, sizeof child_error);
    while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof child_error)) {
        int st = 0;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(child_error);
    }
    return pid;
}

// The child starts in a process group of its own, with an empty signal mask,
// the usual signals at their defaults (whatever we ignore or handle), its
// three standard streams, and nothing else open. A `tool` also ends when the
// thread that started it ends (see fork_tool).
// The children run_process waits for, so the program's end can stop them.
struct RunningTools {
    std::mutex mutex;
    std::set<pid_t> pids;
    bool ending = false;
};

RunningTools& running_tools() {
    static auto* tools = new RunningTools;  // used until the very end
    return *tools;
}

// Keeps a child in RunningTools from its start until just before it is
// reaped (afterwards its id may be another process's).
class ToolEntry {
public:
    explicit ToolEntry(pid_t pid) : pid_(pid) {
        std::lock_guard lock(running_tools().mutex);
        if (running_tools().ending) ::kill(-pid_, SIGKILL);  // started as the program ends
        running_tools().pids.insert(pid_);
    }
    ~ToolEntry() { forget(); }
    ToolEntry(const ToolEntry&) = delete;
    ToolEntry& operator=(const ToolEntry&) = delete;
    void forget() {
        if (pid_ < 0) return;
        std::lock_guard lock(running_tools().mutex);
        running_tools().pids.erase(pid_);
        pid_ = -1;
    }

private:
    pid_t pid_;
};

std::expected<Spawned, std::string> spawn_piped(const std::string& program, const std::vector<std::string>& args,
                                                const std::optional<fs::path>& cwd, const EnvAdditions& env,
                                                bool stdin_pipe, bool tool, std::optional<uint64_t> memory_limit = {},
                                                std::optional<int> stdin_fd = {}, int program_fd = -1) {
    auto fail = [&](const std::string& why) {
        return std::unexpected("failed to start " + program + ": " + why);
    };
    if (program.empty()) return fail("no program name");
    if (tool) {
        std::lock_guard lock(running_tools().mutex);
        if (running_tools().ending) return fail("the program is ending");
    }
    for (const auto& [name, value] : env)
        if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string::npos ||
            value.find('\0') != std::string::npos)
            return fail("invalid environment variable '" + name + "'");

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    std::vector<std::string> env_store;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string_view kv(*e);
        std::string_view name = kv.substr(0, kv.find('='));
        bool replaced = std::any_of(env.begin(), env.end(), [&](const auto& p) { return p.first == name; });
        if (!replaced) env_store.emplace_back(kv);
    }
    for (const auto& [name, value] : env) env_store.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& kv : env_store) envp.push_back(kv.data());
    envp.push_back(nullptr);

    auto out = make_pipe();
    if (!out) return fail(out.error());
    auto err = make_pipe();
    if (!err) return fail(err.error());
    Fd child_in, parent_in;
    if (stdin_pipe) {
        auto in = make_pipe();
        if (!in) return fail(in.error());
        child_in = std::move(in->read);
        parent_in = std::move(in->write);
    } else if (stdin_fd) {
        child_in = Fd(::fcntl(*stdin_fd, F_DUPFD_CLOEXEC, 3));
        if (!child_in) return fail(os_error_text(errno));
    } else {
        child_in = Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (!child_in) return fail(os_error_text(errno));
    }

    if (tool) {
        auto pid = retry_while_busy(
            [&] {
                return fork_tool(program, argv.data(), envp.data(), cwd, child_in.get(), out->write.get(),
                                 err->write.get(), memory_limit, program_fd);
            },
            [](const std::expected<pid_t, int>& r) { return !r && r.error() == ETXTBSY; });
        if (!pid) return fail(os_error_text(pid.error()));
        return Spawned{*pid, std::move(parent_in), std::move(out->read), std::move(err->read)};
    }

    posix_spawn_file_actions_t actions;
    if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) return fail(os_error_text(rc));
    struct ActionsGuard {
        posix_spawn_file_actions_t* a;
        ~ActionsGuard() { posix_spawn_file_actions_destroy(a); }
    } actions_guard{&actions};
    posix_spawnattr_t attr;
    if (int rc = posix_spawnattr_init(&attr); rc != 0) return fail(os_error_text(rc));
    struct AttrGuard {
        posix_spawnattr_t* a;
        ~AttrGuard() { posix_spawnattr_destroy(a); }
    } attr_guard{&attr};

    int rc = posix_spawn_file_actions_adddup2(&actions, child_in.get(), 0);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, out->write.get(), 1);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, err->write.get(), 2);
    if (rc == 0 && cwd) rc = posix_spawn_file_actions_addchdir_np(&actions, cwd->c_str());
    // Descriptors that other code opened without close-on-exec stay with us.
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (rc != 0) return fail(os_error_text(rc));

    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    for (int sig : kDefaultSignals) sigaddset(&defaults, sig);
    rc = posix_spawnattr_setsigmask(&attr, &empty);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &defaults);
    if (rc == 0) rc = posix_spawnattr_setpgroup(&attr, 0);
    if (rc == 0)
        rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (rc != 0) return fail(os_error_text(rc));

    pid_t pid = -1;
    // glibc reports a failed exec (missing program, no permission) here.
    rc = retry_while_busy(
        [&] {
            return program.find('/') != std::string::npos
                       ? posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data())
                       : posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
        },
        [](const int& r) { return r == ETXTBSY; });
    if (rc != 0) return fail(os_error_text(rc));

    return Spawned{pid, std::move(parent_in), std::move(out->read), std::move(err->read)};
}

void set_nonblocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Keeps a write to a child that closed its input from raising SIGPIPE: the
// signal is blocked for this thread while it runs and a SIGPIPE raised
// meanwhile is taken off again.
class SigpipeBlock {
public:
    SigpipeBlock() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &set, &old_);
        sigset_t pending;
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    }
    ~SigpipeBlock() {
        if (!was_pending_) {
            sigset_t pending;
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                sigset_t set;
                sigemptyset(&set);
                sigaddset(&set, SIGPIPE);
                timespec zero{};
                sigtimedwait(&set, nullptr, &zero);
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
    sigset_t old_{};
    bool was_pending_ = false;
};

// Reads what is there (a bounded amount, so a busy child cannot starve the
// time-out check). False at the end of the stream or on an error.
bool drain(int fd, std::string& into) {
    char buf[65536];
    for (int round = 0; round < 16; ++round) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    return true;
}

// True once the child has ended; leaves it unreaped (a zombie), so its pid
// and process-group id cannot be reused while we may still signal them.
bool has_exited(pid_t pid) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        if (errno != EINTR) return true;  // not our child any more: nothing to wait for
    return info.si_pid == pid;
}

// The status, or the system's text of why the child cannot be waited for.
std::expected<ExitStatus, std::string> reap_or_os_text(pid_t pid) {
    int st = 0;
    pid_t r;
    do r = ::waitpid(pid, &st, 0);
    while (r < 0 && errno == EINTR);
    if (r != pid) return std::unexpected(os_error_text(errno));
    return status_from_wait(st);
}

std::string cannot_wait_text(pid_t pid, const std::string& why) {
    return "cannot wait for process " + std::to_string(pid) + ": " + why;
}

std::expected<ExitStatus, std::string> reap(pid_t pid) {
    auto status = reap_or_os_text(pid);
    if (!status) return std::unexpected(cannot_wait_text(pid, status.error()));
    return status;
}

}  // namespace

void end_running_tools() {
    std::lock_guard lock(running_tools().mutex);
    running_tools().ending = true;
    for (pid_t pid : running_tools().pids) ::kill(-pid, SIGKILL);
}

std::string describe(const ExitStatus& status) {
    if (status.code) return "exit code " + std::to_string(*status.code);
    if (status.signal) return "signal " + std::to_string(*status.signal);
    return "unknown status";
}

bool ended_from_outside(const ExitStatus& status) {
    return status.signal && (*status.signal == SIGKILL || *status.signal == SIGTERM || *status.signal == SIGINT ||
                             *status.signal == SIGHUP);
}

std::expected<ProcessOutput, std::string> run_process(const std::string& program,
                                                      const std::vector<std::string>& args,
                                                      const ProcessOptions& options) {
    auto spawned =
        spawn_piped(program, args, options.cwd, options.env, options.stdin_text.has_value(), true, options.memory_limit,
                    options.stdin_fd, options.program_fd);
    if (!spawned) return std::unexpected(spawned.error());
    const pid_t pid = spawned->pid;
    ToolEntry running(pid);
    Fd out = std::move(spawned->out), err = std::move(spawned->err), in = std::move(spawned->in);
    set_nonblocking(out.get());
    set_nonblocking(err.get());
    std::string_view to_write;
    if (options.stdin_text) to_write = *options.stdin_text;
    if (in && to_write.empty()) in.reset();  // nothing to say: the child sees the end at once
    if (in) set_nonblocking(in.get());
    SigpipeBlock sigpipe_block;

    // A pidfd tells us when the child ends without reaping it; without one
    // (old kernels) the exit is looked for every few milliseconds.
    Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    const std::optional<Clock::time_point> deadline =
        options.timeout ? std::optional(Clock::now() + *options.timeout) : std::nullopt;

    ProcessOutput result;
    bool exited = false;
    // Once the child has ended, what it left behind (a helper holding the
    // pipes) gets a short grace to close them, then the run is over.
    std::optional<Clock::time_point> grace_end;
    auto stop = [&](std::string why) -> std::expected<ProcessOutput, std::string> {
        ::kill(-pid, SIGKILL);
        running.forget();
        (void)reap(pid);
        return std::unexpected(std::move(why));
    };

    while (out || err || in || !exited) {
        pollfd fds[4];
        nfds_t count = 0;
        int out_i = -1, err_i = -1, in_i = -1, pid_i = -1;
        if (out) out_i = static_cast<int>(count), fds[count++] = {out.get(), POLLIN, 0};
        if (err) err_i = static_cast<int>(count), fds[count++] = {err.get(), POLLIN, 0};
        if (in) in_i = static_cast<int>(count), fds[count++] = {in.get(), POLLOUT, 0};
        if (!exited && pidfd) pid_i = static_cast<int>(count), fds[count++] = {pidfd.get(), POLLIN, 0};

        int wait_ms = -1;
        if (deadline) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0)
                return stop(program + " timed out after " + std::to_string(options.timeout->count()) +
                            " ms and was killed");
            wait_ms = static_cast<int>(std::min<long long>(left, 1'000'000));
        }
        if (grace_end) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*grace_end - Clock::now()).count();
            if (left <= 0) {
                // What is queued is still taken; later output of the helpers
                // is not waited for (their pipes are closed below).
                if (out) (void)drain(out.get(), result.out);
                if (err) (void)drain(err.get(), result.err);
                break;
            }
            wait_ms = wait_ms < 0 ? static_cast<int>(left) : std::min(wait_ms, static_cast<int>(left));
        }
        if (!exited && !pidfd) wait_ms = wait_ms < 0 ? 10 : std::min(wait_ms, 10);

        int r = ::poll(fds, count, wait_ms);
        if (r < 0) {
            if (errno == EINTR) continue;
            return stop("cannot watch " + program + ": " + os_error_text(errno));
        }
        auto ready = [&](int i, short mask) { return i >= 0 && (fds[i].revents & mask) != 0; };
        if (ready(out_i, POLLIN | POLLHUP | POLLERR) && !drain(out.get(), result.out)) out.reset();
        if (ready(err_i, POLLIN | POLLHUP | POLLERR) && !drain(err.get(), result.err)) err.reset();
        if (ready(in_i, POLLOUT | POLLHUP | POLLERR)) {
            ssize_t n = ::write(in.get(), to_write.data(), std::min<size_t>(to_write.size(), 65536));
            if (n > 0) {
                to_write.remove_prefix(static_cast<size_t>(n));
                if (to_write.empty()) in.reset();
            } else if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
                in.reset();  // the child stopped reading (EPIPE): the rest is dropped
            }
        }
        if (!exited && (pidfd ? ready(pid_i, POLLIN) : true)) exited = has_exited(pid);
        if (exited && !grace_end) grace_end = Clock::now() + kOutputGraceAfterExit;
    }
    out.reset();
    err.reset();
    in.reset();

    running.forget();
    auto status = reap(pid);
    if (!status) return std::unexpected(status.error());
    result.status = *status;
    return result;
}

// ---------------------------------------------------------------- ChildProcess

namespace {

// What the two readers of a child share with it: how many still hand lines
// on, and the signal that tells them to stop doing so.
struct ReaderControl {
    Fd stop;  // an eventfd, written once the grace after the child's end is over
    std::mutex mutex;
    std::condition_variable changed;
    int delivering = 0;

    void done_delivering() {
        {
            std::lock_guard lock(mutex);
            --delivering;
        }
        changed.notify_all();
    }
};

void deliver(const ChildProcess::LineCallback& cb, std::string_view line) {
    if (!cb) return;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    try {
        cb(utf8_lossy(line));
    } catch (...) {
        // A failing consumer must not end the reader: the pipe has to be
        // emptied, or the child would block on a full pipe.
    }
}

// Reads one stream to its end and hands it on line by line. When told to
// stop (the child has ended, but something it started still holds the
// pipe), it hands on what is in the pipe at that moment (all the child
// wrote before its end), lets go of the consumer and from then on only
// drains the pipe, so that whatever holds it never blocks on a full pipe nor
// dies of a closed one.
void pump_lines(int raw_fd, ChildProcess::LineCallback cb, std::shared_ptr<ReaderControl> control) {
    Fd fd(raw_fd);
    constexpr size_t kMax = ChildProcess::kMaxLineBytes;
    std::string buf;
    size_t start = 0;  // first byte of the line being collected
    char chunk[65536];
    auto take = [&](size_t n) {
        size_t scan = buf.size();
        buf.append(chunk, n);
        for (;;) {
            size_t nl = buf.find('\n', scan);
            size_t line_end = nl == std::string::npos ? buf.size() : nl;
            while (line_end - start > kMax) {  // an over-long line goes out in pieces
                std::string_view rest(buf.data() + start, line_end - start);
                size_t cut = utf8_cut(rest, kMax);
                deliver(cb, rest.substr(0, cut));
                start += cut;
            }
            if (nl == std::string::npos) break;
            deliver(cb, std::string_view(buf.data() + start, nl - start));
            start = scan = nl + 1;
        }
        buf.erase(0, start);
        start = 0;
    };
    bool held_open = false;  // told to stop while something still held the pipe
    for (;;) {
        pollfd fds[2] = {{fd.get(), POLLIN, 0}, {control->stop.get(), POLLIN, 0}};
        int r = ::poll(fds, 2, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) break;
        if (fds[1].revents != 0) {
            // What is queued now is all the child wrote before its end (it
            // could not end while blocked on a full pipe): it is handed on;
            // whatever comes later is not waited for.
            int queued = 0;
            if (::ioctl(fd.get(), FIONREAD, &queued) != 0) queued = 0;
            for (size_t left = static_cast<size_t>(std::max(queued, 0)); left > 0;) {
                ssize_t n = ::read(fd.get(), chunk, std::min(sizeof chunk, left));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                take(static_cast<size_t>(n));
                left -= static_cast<size_t>(n);
            }
            held_open = true;
            break;
        }
        ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        take(static_cast<size_t>(n));
    }
    if (start < buf.size()) deliver(cb, std::string_view(buf).substr(start));
    cb = nullptr;  // whatever it holds may go away once the wait is over
    control->done_delivering();
    if (!held_open) return;
    for (;;) {
        ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n > 0 || (n < 0 && errno == EINTR)) continue;
        break;
    }
}

}  // namespace

struct ChildProcess::State {
    pid_t pid = -1;
    std::mutex mutex;  // guards reaped/status/lost; while not reaped, the pid is ours to signal
    bool reaped = false;
    ExitStatus status;
    // Why the child could not be waited for (someone else reaped it, or
    // children are reaped by the system): it has ended, with no status known,
    // and its pid is no longer ours to signal. Set together with `reaped`.
    std::optional<std::string> lost;
    std::mutex join_mutex;
    std::thread out_reader, err_reader;
    std::shared_ptr<ReaderControl> readers = std::make_shared<ReaderControl>();

    std::expected<ExitStatus, std::string> finish() {
        bool done;
        {
            std::lock_guard lock(mutex);
            done = reaped;
        }
        if (!done) {
            // Wait for the end without reaping, so that kill() from another
            // thread can never hit a reused pid meanwhile.
            siginfo_t info{};
            while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
            }
        }
        {
            std::lock_guard lock(mutex);
            if (!reaped) {
                if (auto s = reap_or_os_text(pid)) status = *s;
                else lost = s.error();
                reaped = true;
            }
        }
        // Also after a lost child: its readers see the pipes close and end.
        settle_readers();
        if (lost) return std::unexpected(cannot_wait_text(pid, *lost));
        return status;
    }

    // After the end: the readers get the grace to hand on the last lines;
    // readers still held up after it by something the child left running
    // stop delivering and are let go.
    void settle_readers() {
        std::lock_guard lock(join_mutex);
        if (!out_reader.joinable() && !err_reader.joinable()) return;
        std::unique_lock control(readers->mutex);
        const bool all_ended =
            readers->changed.wait_for(control, kOutputGraceAfterExit, [&] { return readers->delivering == 0; });
        if (!all_ended) {
            const uint64_t one = 1;
            while (::write(readers->stop.get(), &one, sizeof one) < 0 && errno == EINTR) {
            }
            readers->changed.wait(control, [&] { return readers->delivering == 0; });
        }
        control.unlock();
        for (std::thread* t : {&out_reader, &err_reader}) {
            if (!t->joinable()) continue;
            if (all_ended) t->join();
            else t->detach();  // a stopped reader drains until the helper lets go
        }
    }

    bool finished() {
        std::scoped_lock lock(mutex, join_mutex);
        return reaped && !out_reader.joinable() && !err_reader.joinable();
    }
};

ChildProcess::ChildProcess(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::expected<ChildProcess, std::string> ChildProcess::spawn(const std::string& program,
                                                             const std::vector<std::string>& args, Options options) {
    auto state = std::make_shared<State>();
    state->readers->stop = Fd(::eventfd(0, EFD_CLOEXEC));
    if (!state->readers->stop) return std::unexpected("failed to start " + program + ": " + os_error_text(errno));
    auto spawned = spawn_piped(program, args, options.cwd, options.env, false, false);
    if (!spawned) return std::unexpected(spawned.error());
    state->pid = spawned->pid;
    int out = spawned->out.release(), err = spawned->err.release();
    try {
        state->readers->delivering = 1;
        state->out_reader = std::thread(pump_lines, out, std::move(options.on_stdout), state->readers);
        out = -1;
        {
            std::lock_guard lock(state->readers->mutex);
            ++state->readers->delivering;
        }
        state->err_reader = std::thread(pump_lines, err, std::move(options.on_stderr), state->readers);
        err = -1;
    } catch (const std::system_error& e) {
        for (int fd : {out, err}) {
            if (fd < 0) continue;
            ::close(fd);
            state->readers->done_delivering();  // counted, but its thread never came
        }
        ::kill(-state->pid, SIGKILL);
        (void)state->finish();
        return std::unexpected("failed to start " + program + ": no thread for its output (" + e.what() + ")");
    }
    return ChildProcess(std::move(state));
}

ChildProcess::ChildProcess(ChildProcess&& o) noexcept = default;

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
    if (this != &o) {
        ChildProcess old(std::move(*this));
        state_ = std::move(o.state_);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    if (!state_ || state_->finished()) return;
    try {
        std::thread([state = state_] { (void)state->finish(); }).detach();
    } catch (const std::system_error&) {
        // No reaper: let the readers run on their own; the child stays a
        // zombie until the process ends.
        std::lock_guard lock(state_->join_mutex);
        if (state_->out_reader.joinable()) state_->out_reader.detach();
        if (state_->err_reader.joinable()) state_->err_reader.detach();
    }
}

pid_t ChildProcess::pid() const { return state_ ? state_->pid : -1; }

std::expected<ExitStatus, std::string> ChildProcess::wait() {
    if (!state_) return std::unexpected(std::string("no child process"));
    return state_->finish();
}

std::expected<std::optional<ExitStatus>, std::string> ChildProcess::try_wait() {
    if (!state_) return std::unexpected(std::string("no child process"));
    std::lock_guard lock(state_->mutex);
    if (state_->lost) return std::unexpected(*state_->lost);
    if (state_->reaped) return state_->status;
    int st = 0;
    pid_t r;
    do r = ::waitpid(state_->pid, &st, WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r < 0) {
        state_->lost = os_error_text(errno);
        state_->reaped = true;
        return std::unexpected(*state_->lost);
    }
    if (r != state_->pid) return std::nullopt;
    state_->status = status_from_wait(st);
    state_->reaped = true;
    return state_->status;
}

std::expected<void, std::string> ChildProcess::kill() {
    if (!state_) return std::unexpected(std::string("no child process"));
    std::lock_guard lock(state_->mutex);
    if (state_->reaped) return {};
    if (::kill(-state_->pid, SIGKILL) != 0 && errno != ESRCH)
        return std::unexpected("cannot stop process " + std::to_string(state_->pid) + ": " + os_error_text(errno));
    return {};
}

}  // namespace qv
