/*
 * Runs the program's background work on two thread pools, one for tasks and a larger one for
 * blocking calls, and drives a shared io_context on two threads of its own. Each is created on
 * first use and is never destroyed, so exit does not wait for running work.
 */
#include "app/runtime.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "app/runtime_io.h"

namespace qv {

namespace {

// hardware_concurrency may return 0 when the count is unknown; the clamp makes that 4. A machine
// reporting 32 gets 16.
unsigned task_threads() { return std::clamp(std::thread::hardware_concurrency(), 4u, 16u); }

boost::asio::thread_pool& task_pool() {
    static auto* pool = new boost::asio::thread_pool(task_threads());  // lives until exit
    return *pool;
}

boost::asio::thread_pool& blocking_pool() {
    // Twice the task threads, so between 8 and 32.
    static auto* pool = new boost::asio::thread_pool(std::max(8u, task_threads() * 2));
    return *pool;
}

}  // namespace

void spawn_task(std::function<void()> task) { boost::asio::post(task_pool(), std::move(task)); }

void post_blocking(std::function<void()> work) { boost::asio::post(blocking_pool(), std::move(work)); }

boost::asio::io_context& runtime_io() {
    struct Runtime {
        boost::asio::io_context io;
        // Without this guard run() would return as soon as no work was queued, and both threads
        // would end.
        boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{io.get_executor()};
        std::vector<std::thread> threads;
        Runtime() {
            for (unsigned i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
            for (auto& t : threads) t.detach();
        }
    };
    static auto* rt = new Runtime();  // lives until exit
    return rt->io;
}

}  // namespace qv
