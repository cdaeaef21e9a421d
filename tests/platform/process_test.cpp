#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "kit/temp_home.h"
#include "platform/store_file.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using qv::test::TempHome;

// Generous: only there so that a deadlock fails the test instead of hanging it.
constexpr auto kSafety = 60s;

std::expected<ProcessOutput, std::string> sh(const std::string& script, ProcessOptions options = {}) {
    if (!options.timeout) options.timeout = kSafety;
    return run_process("sh", {"-c", script}, options);
}

TEST(RunProcess, CapturesBothOutputsAndTheExitCode) {
    auto r = sh("echo out; echo err >&2; printf 'no newline'; exit 3");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->out, "out\nno newline");
    EXPECT_EQ(r->err, "err\n");
    EXPECT_EQ(r->status, (ExitStatus{3, std::nullopt}));
    EXPECT_FALSE(r->status.success());
}

TEST(RunProcess, ReportsTheKillingSignal) {
    auto r = sh("kill -TERM $$");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, (ExitStatus{std::nullopt, SIGTERM}));
    EXPECT_EQ(describe(r->status), "signal 15");
}

TEST(RunProcess, MissingProgramIsAnError) {
    for (std::string program : {"qv-no-such-program", "/nonexistent/qv-program"}) {
        auto r = run_process(program, {});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "failed to start " + program + ": No such file or directory (os error 2)");
    }
}

TEST(RunProcess, AProgramStillOpenForWritingAMomentLongerStarts) {
    // As when another thread's child inherited the writer's descriptor and
    // has not reached its exec yet: exec fails "Text file busy" meanwhile.
    TempHome home;
    const fs::path script = home.root() / "fresh-tool";
    const int fd = ::open(script.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0755);
    ASSERT_GE(fd, 0);
    const std::string text = "#!/bin/sh\necho started\n";
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    auto closer = std::async(std::launch::async, [fd] {
        std::this_thread::sleep_for(30ms);
        ::close(fd);
    });
    auto r = run_process(script.string(), {}, ProcessOptions{.timeout = kSafety});
    closer.get();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->out, "started\n");

    // One that stays busy is still the system's error.
    const int held = ::open(script.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    auto busy = run_process(script.string(), {}, ProcessOptions{.timeout = kSafety});
    ::close(held);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(), "failed to start " + script.string() + ": Text file busy (os error 26)");
}

TEST(RunProcess, LargeOutputOnBothPipesDoesNotBlock) {
    // Standard error first: a reader that drains standard output to its end
    // before looking at standard error would wait forever.
    auto r = sh("head -c 3000000 /dev/zero >&2; head -c 3000000 /dev/zero; head -c 1000 /dev/zero >&2");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->out.size(), 3000000u);
    EXPECT_EQ(r->err.size(), 3001000u);
}

TEST(RunProcess, StdinIsWrittenWhileOutputIsRead) {
    std::string big(2'500'000, 'x');
    auto r = run_process("cat", {}, {.timeout = kSafety, .stdin_text = big});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->out, big);

    // A child that never reads its input must not hurt us (no SIGPIPE).
    r = sh("exit 0", {.stdin_text = std::string(1'000'000, 'y')});
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->status.success());

    // Without text the child's input is empty.
    r = sh("cat; echo end");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->out, "end\n");
}

TEST(RunProcess, WorkingDirectoryAndEnvironment) {
    TempHome home;
    auto r = sh("pwd; echo \"$QV_EXTRA|$HOME\"",
                {.cwd = home.root(), .env = {{"QV_EXTRA", "a b"}, {"HOME", "/elsewhere"}}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->out, home.root().string() + "\na b|/elsewhere\n");

    auto bad = run_process("sh", {}, {.env = {{"A=B", "x"}}});
    EXPECT_FALSE(bad);
}

// A memory limit holds the child's allocations, and only its own: a buffer
// above it fails in the child, one below it (and any without a limit) works.
TEST(RunProcess, MemoryLimitBoundsTheChildsAllocations) {
    struct Case {
        std::string block;
        std::optional<uint64_t> limit;
        bool works;
    };
    const std::vector<Case> cases = {
        {"400M", uint64_t{256} << 20, false},
        {"100M", uint64_t{256} << 20, true},
        {"400M", std::nullopt, true},
        {"2000M", uint64_t{1} << 30, false},
    };
    for (const auto& c : cases) {
        auto r = run_process("dd", {"if=/dev/zero", "of=/dev/null", "bs=" + c.block, "count=1"},
                             ProcessOptions{.timeout = std::chrono::seconds(30), .memory_limit = c.limit});
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->status.success(), c.works) << c.block << ": " << r->err;
    }
}

TEST(RunProcess, ChildSeesNoInheritedDescriptors) {
    // Opened without close-on-exec, as some library might.
    int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    auto r = sh("if [ -e /proc/$$/fd/" + std::to_string(leaked) + " ]; then echo leaked; else echo clean; fi");
    ::close(leaked);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->out, "clean\n");
}

// 'Z' (zombie) or gone: the process is dead either way.
bool is_dead(pid_t pid) {
    auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    auto close_paren = stat->rfind(')');
    return close_paren != std::string::npos && close_paren + 2 < stat->size() &&
           ((*stat)[close_paren + 2] == 'Z' || (*stat)[close_paren + 2] == 'X');
}

void expect_dies(pid_t pid) {
    while (!is_dead(pid)) std::this_thread::sleep_for(10ms);  // bounded by the test's own time limit
    SUCCEED();
}

TEST(RunProcess, TimeoutKillsTheWholeProcessGroup) {
    TempHome home;
    const fs::path pid_file = home.root() / "helper.pid";
    // A loaded machine may not even have started the helper within the
    // time-out: then try again with a longer one.
    for (auto timeout : {300ms, 3000ms, 30000ms}) {
        auto r = run_process("sh", {"-c", "sleep 300 & echo $! > '" + pid_file.string() + "'; wait"},
                             {.timeout = timeout});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "sh timed out after " + std::to_string(timeout.count()) + " ms and was killed");
        auto helper = read_file(pid_file);
        if (!helper || helper->empty() || helper->back() != '\n') continue;
        expect_dies(std::stoi(*helper));
        return;
    }
    FAIL() << "the helper's pid was never written";
}

// A helper the child leaves behind keeps both output pipes open: the run
// still ends soon after the child itself, with what the child wrote.
TEST(RunProcess, AHelperLeftBehindDoesNotHoldTheRun) {
    TempHome home;
    const fs::path pid_file = home.root() / "helper.pid";
    // A run held by the helper (five minutes) would end in the time-out.
    auto r = run_process("sh", {"-c", "sleep 300 & echo $! > '" + pid_file.string() + "'; echo banner; echo e >&2"},
                         {.timeout = 60s});
    if (auto helper = read_file(pid_file)) ::kill(std::stoi(*helper), SIGKILL);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->out, "banner\n");
    EXPECT_EQ(r->err, "e\n");
    EXPECT_TRUE(r->status.success());
}

// ---------------------------------------------------------------- ChildProcess

struct Lines {
    std::mutex m;
    std::vector<std::string> out, err;
    ChildProcess::Options options() {
        return {.on_stdout = [this](const std::string& l) { std::lock_guard g(m); out.push_back(l); },
                .on_stderr = [this](const std::string& l) { std::lock_guard g(m); err.push_back(l); }};
    }
};

TEST(ChildProcess, DeliversLinesOfBothStreams) {
    Lines lines;
    auto child = ChildProcess::spawn(
        "sh", {"-c", R"(printf 'a\r\nb\n\n\377\376ok\nlast'; printf 'e1\ne2\n' >&2; exit 5)"}, lines.options());
    ASSERT_TRUE(child) << child.error();
    EXPECT_GT(child->pid(), 0);
    auto status = child->wait();
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, (ExitStatus{5, std::nullopt}));
    EXPECT_EQ(child->try_wait(), *status);
    EXPECT_EQ(child->wait(), *status);  // again: same answer
    EXPECT_EQ(lines.out, (std::vector<std::string>{"a", "b", "", "\xEF\xBF\xBD\xEF\xBF\xBDok", "last"}));
    EXPECT_EQ(lines.err, (std::vector<std::string>{"e1", "e2"}));
}

TEST(ChildProcess, OverlongLinesArriveInPieces) {
    Lines lines;
    const size_t max = ChildProcess::kMaxLineBytes;
    const size_t total = 2 * max + 12345;
    auto child = ChildProcess::spawn(
        "sh", {"-c", "head -c " + std::to_string(total) + " /dev/zero | tr '\\0' a; echo; echo x"},
        lines.options());
    ASSERT_TRUE(child) << child.error();
    ASSERT_TRUE(child->wait());
    ASSERT_EQ(lines.out.size(), 4u);
    EXPECT_EQ(lines.out[0], std::string(max, 'a'));
    EXPECT_EQ(lines.out[1], std::string(max, 'a'));
    EXPECT_EQ(lines.out[2], std::string(12345, 'a'));
    EXPECT_EQ(lines.out[3], "x");
}

TEST(ChildProcess, OutputWithoutCallbacksIsStillRead) {
    auto child = ChildProcess::spawn(
        "sh", {"-c", "head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2; exit 0"}, {});
    ASSERT_TRUE(child) << child.error();
    auto status = child->wait();
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(status->success());
}

TEST(ChildProcess, KillEndsTheChildAndItsHelpers) {
    Lines lines;
    // The helper holds the output pipes too; kill() ends it with the child.
    auto child = ChildProcess::spawn("sh", {"-c", "sleep 300 & echo started; wait"}, lines.options());
    ASSERT_TRUE(child) << child.error();
    for (;;) {  // until the helper is surely started
        {
            std::lock_guard g(lines.m);
            if (!lines.out.empty()) break;
        }
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(child->try_wait(), std::nullopt);
    ASSERT_TRUE(child->kill());
    auto status = child->wait();
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, (ExitStatus{std::nullopt, SIGKILL}));
    EXPECT_TRUE(child->kill());  // after reaping: nothing to do, no error
}

// A child that someone else reaped (another waitpid in the process) is no
// longer watchable: every look says so instead of "still running", its
// output is still delivered, and its pid, free for reuse, is never signalled.
TEST(ChildProcess, AChildReapedElsewhereEndsTheWatchWithTheSystemsText) {
    Lines lines;
    auto child = ChildProcess::spawn("sh", {"-c", "echo last words; exit 4"}, lines.options());
    ASSERT_TRUE(child) << child.error();
    int st = 0;
    ASSERT_EQ(::waitpid(child->pid(), &st, 0), child->pid());
    const std::string lost = "No child processes (os error 10)";
    EXPECT_EQ(child->try_wait(), std::unexpected(lost));
    EXPECT_EQ(child->try_wait(), std::unexpected(lost));
    EXPECT_EQ(child->wait(), std::unexpected("cannot wait for process " + std::to_string(child->pid()) + ": " + lost));
    EXPECT_EQ(lines.out, std::vector<std::string>{"last words"});
    EXPECT_TRUE(child->kill());
}

TEST(ChildProcess, SpawnErrors) {
    auto child = ChildProcess::spawn("qv-no-such-program", {}, {});
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error(), "failed to start qv-no-such-program: No such file or directory (os error 2)");
}

// The child ends while a helper it started keeps the output pipes open (a
// browser opened from the game): wait() returns soon after the end, with
// every line the child wrote, even to a consumer too slow to take them all
// within the grace; the helper is left running.
TEST(ChildProcess, AHelperHoldingThePipesDoesNotHoldTheWait) {
    Lines lines;
    ChildProcess::Options options = lines.options();
    options.on_stdout = [&lines](const std::string& l) {
        std::this_thread::sleep_for(200us);
        std::lock_guard g(lines.m);
        lines.out.push_back(l);
    };
    auto child = ChildProcess::spawn("sh", {"-c", "sleep 30 & seq 1 2000; echo err >&2; exit 4"}, options);
    ASSERT_TRUE(child) << child.error();
    const pid_t group = child->pid();
    auto waited = std::async(std::launch::async, [&] { return child->wait(); });
    const bool in_time = waited.wait_for(10s) == std::future_status::ready;
    if (!in_time) ::kill(-group, SIGKILL);  // frees the wait, so the failure is not a hang
    auto status = waited.get();
    ::kill(-group, SIGKILL);  // the helper
    ASSERT_TRUE(in_time) << "wait() blocked on the helper's pipes";
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, (ExitStatus{4, std::nullopt}));
    std::lock_guard g(lines.m);
    ASSERT_EQ(lines.out.size(), 2000u);
    EXPECT_EQ(lines.out.back(), "2000");
    EXPECT_EQ(lines.err, std::vector<std::string>{"err"});
}

}  // namespace
}  // namespace qv
