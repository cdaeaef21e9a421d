#pragma once
// Starting other programs. Every child gets its own process group (so a
// time-out or kill() ends its helpers too), standard input from /dev/null
// unless text is given, and no descriptor of ours but its three standard
// ones. Both output pipes are always drained together, so a child that
// writes a lot to both never blocks.
//
// A child's end is its own exit, not the end of its output: whatever it
// started and left running (a browser opened from the game, a daemon) may
// hold the pipes open for much longer. Once the child has ended, its output
// gets kOutputGraceAfterExit to arrive; what comes later is not waited for.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

namespace fs = std::filesystem;

// How a child ended: an exit code, or the signal that killed it.
struct ExitStatus {
    std::optional<int> code = {};
    std::optional<int> signal = {};

    bool success() const { return code == 0; }
    bool operator==(const ExitStatus&) const = default;
};

// "exit code 3" or "signal 9".
std::string describe(const ExitStatus& status);
// Ended by a signal that comes from outside (SIGKILL, as the system's
// out-of-memory killer sends it, SIGTERM, SIGINT, SIGHUP): not by what the
// child itself met.
bool ended_from_outside(const ExitStatus& status);

// How long the output of a child that has ended is still waited for.
inline constexpr std::chrono::milliseconds kOutputGraceAfterExit{100};

// Variables set (or replaced) on top of the inherited environment.
using EnvAdditions = std::vector<std::pair<std::string, std::string>>;

struct ProcessOptions {
    std::optional<fs::path> cwd = {};                       // the child's working directory
    EnvAdditions env = {};
    std::optional<std::chrono::milliseconds> timeout = {};  // for the whole run, output included
    std::optional<std::string> stdin_text = {};             // written to the child, then closed
    // Or a descriptor the child reads as its standard input (a copy of it:
    // the caller's stays open). Ignored when stdin_text is given.
    std::optional<int> stdin_fd = {};
    // Bytes of memory the child may take (RLIMIT_DATA: its heap and private
    // mappings); an allocation past it fails in the child.
    std::optional<uint64_t> memory_limit = {};
    // A file the caller opened and checked, run through this descriptor
    // (fexecve) instead of a lookup of `program`, which then only names it
    // (its argv[0], messages): what was checked is what runs. A script keeps
    // the descriptor across the start, as its interpreter reads it there.
    int program_fd = -1;
};

struct ProcessOutput {
    ExitStatus status;
    std::string out;  // standard output, raw bytes
    std::string err;  // standard error, raw bytes
};

// Runs `program` with `args` (not including the program itself) to its end
// and captures both outputs (up to the grace after its end; helpers it left
// behind run on). A program name without '/' is looked up on PATH.
// Errors: the program cannot be started ("failed to start <program>: <system
// words>"), or the time-out passed, in which case the child's whole process
// group is killed ("<program> timed out after N ms and was killed").
std::expected<ProcessOutput, std::string> run_process(const std::string& program,
                                                      const std::vector<std::string>& args,
                                                      const ProcessOptions& options = {});

// The program's end: kills every program run_process is running (its whole
// process group; the runs return as killed) and refuses to start any more,
// so no tool (ffmpeg on a long video) outlives the program. A program that is
// killed itself cannot do this; its tools then get SIGKILL from the kernel,
// which run_process asks for on every start (PR_SET_PDEATHSIG). Not undone.
void end_running_tools();

// A long-running child (the game) whose output is delivered line by line.
class ChildProcess {
public:
    // Called on a reader thread of its stream (one thread per stream), in
    // order, with one line without its line break ("\n" or "\r\n"); invalid
    // UTF-8 is replaced with U+FFFD. A line longer than kMaxLineBytes is
    // delivered in pieces of at most that size. A last line without a line
    // break is delivered at the end.
    using LineCallback = std::function<void(const std::string& line)>;
    static constexpr size_t kMaxLineBytes = 1 << 20;

    struct Options {
        std::optional<fs::path> cwd = {};
        EnvAdditions env = {};
        LineCallback on_stdout = {};  // may be empty: the output is read and dropped
        LineCallback on_stderr = {};
    };

    static std::expected<ChildProcess, std::string> spawn(const std::string& program,
                                                          const std::vector<std::string>& args,
                                                          Options options);

    ChildProcess(ChildProcess&&) noexcept;
    ChildProcess& operator=(ChildProcess&&) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Leaves a running child running; it is reaped in the background and its
    // output is still read and delivered to the callbacks until then (and the
    // grace after).
    ~ChildProcess();

    pid_t pid() const;

    // Waits until the child has ended and every line of both streams has been
    // delivered, or the grace after its end has passed: a stream still held
    // open then (by a helper the child left running) delivers nothing more
    // and is only drained in the background, so the helper never blocks or
    // dies on it. May be called again; then it returns the same status.
    std::expected<ExitStatus, std::string> wait();

    // The status when the child has ended; none while it runs. Does not wait
    // for the readers. Fails with the system's text when the child cannot be
    // waited for (someone else reaped it, or the system reaps children): it
    // has ended then, with no status known, and every later call (wait()
    // too) fails the same way.
    std::expected<std::optional<ExitStatus>, std::string> try_wait();

    // SIGKILL to the child's process group. Nothing happens once the child
    // has been reaped (or lost, see try_wait).
    std::expected<void, std::string> kill();

private:
    struct State;
    explicit ChildProcess(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace qv
