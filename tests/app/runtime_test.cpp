#include <gtest/gtest.h>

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

}  // namespace
