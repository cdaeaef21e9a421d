#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "app/commands.h"
#include "app/runtime.h"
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
            const bool joined = qv::shutdown_runtime(30s);
            std::_Exit(joined && done == 101 ? 7 : 1);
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

}  // namespace
