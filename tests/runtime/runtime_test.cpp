#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/commands.h"
#include "runtime/runtime.h"
#include "kit/recording_shell.h"

namespace {

TEST(Runtime, TasksAndBlockingWorkRunOffTheCallersThread) {
    auto caller = std::this_thread::get_id();
    std::promise<std::thread::id> task_thread;
    qv::spawn_task([&] { task_thread.set_value(std::this_thread::get_id()); });
    EXPECT_NE(task_thread.get_future().get(), caller);
    EXPECT_EQ(qv::run_blocking([] { return 6 * 7; }).get(), 42);
}

TEST(Runtime, AsyncArmAnswersFromTheTaskWithItsOwnCopyOfTheCall) {
    qv::test::RecordingShell shell;
    qv::AppContext app{shell};
    auto arm = qv::async_arm([](qv::AppContext&, const qv::CommandCall& call) -> qv::CommandReply {
        return "\"" + call.name + "\"";
    });
    std::promise<qv::CommandReply> reply;
    {
        qv::CommandCall call{"echo", qv::json::Value::object(), "main"};
        arm(app, call, [&](qv::CommandReply r) { reply.set_value(std::move(r)); });
    }  // the caller's call is gone before the task may run
    EXPECT_EQ(reply.get_future().get().value(), "\"echo\"");
}

// Blocking work waits on things outside the program for as long as they
// take, so no job may wait for a thread that others hold: here every job but
// the last waits for the last one to run.
TEST(Runtime, BlockingWorkNeverWaitsForOtherWork) {
    using namespace std::chrono_literals;
    for (int jobs : {1, 8, 17, 64, 200}) {
        struct Shared {
            std::mutex mutex;
            std::condition_variable changed;
            bool last_ran = false;
            int done = 0;
        };
        auto shared = std::make_shared<Shared>();
        for (int i = 0; i < jobs; ++i)
            qv::post_blocking([shared] {
                std::unique_lock lock(shared->mutex);
                shared->changed.wait(lock, [&] { return shared->last_ran; });
                ++shared->done;
                shared->changed.notify_all();
            });
        qv::post_blocking([shared] {
            std::lock_guard lock(shared->mutex);
            shared->last_ran = true;
            shared->changed.notify_all();
        });
        std::unique_lock lock(shared->mutex);
        EXPECT_TRUE(shared->changed.wait_for(lock, 30s, [&] { return shared->done == jobs; }))
            << shared->done << " of " << jobs << " jobs ended";
        // On a failure the waiting jobs are let go, so none outlives the test.
        shared->last_ran = true;
        shared->changed.notify_all();
    }
}

// The end of a program, each in a fresh run of this binary (the runtime ends
// for good there).
TEST(RuntimeDeathTest, ShutdownFinishesTheGivenWorkThenEndsWithoutStaticDestructors) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    using namespace std::chrono_literals;
    // Work already posted, running or queued behind a full pool, is done
    // before the threads are joined.
    EXPECT_EXIT(
        {
            static std::atomic<int> done{0};
            for (int i = 0; i < 100; ++i)
                qv::post_blocking([] {
                    std::this_thread::sleep_for(2ms);
                    ++done;
                });
            qv::spawn_task([] { ++done; });
            // Work that running work gives while the runtime ends (a store
            // write after a download) is done too.
            qv::post_blocking([] {
                std::this_thread::sleep_for(100ms);
                qv::post_blocking([] { ++done; });
            });
            const bool joined = qv::shutdown_runtime(30s);
            std::_Exit(joined && done == 102 ? 7 : 1);
        },
        ::testing::ExitedWithCode(7), "");
    // Work that does not end within the grace does not hold the exit.
    EXPECT_EXIT(
        {
            std::promise<void> started;
            qv::post_blocking([&] {
                started.set_value();
                std::this_thread::sleep_for(1h);
            });
            started.get_future().wait();
            std::_Exit(qv::shutdown_runtime(100ms) ? 1 : 8);
        },
        ::testing::ExitedWithCode(8), "");
    // end_process ends with the given status and runs no static destructor
    // (one here would change the status).
    EXPECT_EXIT(
        {
            static struct Tripwire {
                ~Tripwire() { std::_Exit(99); }
            } tripwire;
            (void)tripwire;
            (void)qv::run_blocking([] { return 1; }).get();
            qv::end_process(5);
        },
        ::testing::ExitedWithCode(5), "");
}

// Restarts into `program` with `args` as its argv.
[[noreturn]] void restart_into(const char* program, std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    qv::restart_process(program, argv.data());
}

// A restart ends the runtime as an exit does before the new image starts:
// work still queued (a store write) is done, and no descriptor above 2 is
// handed on. The "new image" here is a shell that checks both.
TEST(RuntimeDeathTest, RestartFinishesTheGivenWorkAndHandsOnNoDescriptor) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    using namespace std::chrono_literals;
    EXPECT_EXIT(
        {
            const std::string written = std::string(std::getenv("HOME")) + "/written";
            const int kept = ::fcntl(::open("/dev/null", O_RDONLY), F_DUPFD, 70);  // not close-on-exec
            qv::post_blocking([written] {
                std::this_thread::sleep_for(100ms);  // still running when the restart comes
                std::ofstream(written) << "x";
            });
            restart_into("/bin/sh", {"sh", "-c",
                                     "test -s '" + written + "' || exit 2; test -e /proc/self/fd/" +
                                         std::to_string(kept) + " && exit 3; exit 7"});
        },
        ::testing::ExitedWithCode(7), "");
    // An exec that fails says so and ends with 1.
    EXPECT_EXIT(restart_into("/nonexistent/program", {"missing"}), ::testing::ExitedWithCode(1),
                "restart failed");
}

}  // namespace
