#include "runtime/runtime.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

#include "runtime/runtime_io.h"
#include "platform/process.h"

namespace qv {

namespace {

unsigned task_threads() { return std::clamp(std::thread::hardware_concurrency(), 4u, 16u); }

struct IoRuntime {
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{io.get_executor()};
    std::vector<std::thread> threads;
    IoRuntime() {
        for (unsigned i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
    }
};

// The three parts are made on first use and never destroyed: a thread of
// theirs may still run while the process ends. shutdown_runtime() stops and
// joins them instead.
struct Parts {
    std::mutex mutex;
    boost::asio::thread_pool* tasks = nullptr;
    boost::asio::thread_pool* blocking = nullptr;
    IoRuntime* io = nullptr;
};

Parts& parts() {
    static auto* p = new Parts;
    return *p;
}

boost::asio::thread_pool& task_pool() {
    Parts& p = parts();
    std::lock_guard lock(p.mutex);
    if (p.tasks == nullptr) p.tasks = new boost::asio::thread_pool(task_threads());
    return *p.tasks;
}

boost::asio::thread_pool& blocking_pool() {
    Parts& p = parts();
    std::lock_guard lock(p.mutex);
    if (p.blocking == nullptr) p.blocking = new boost::asio::thread_pool(std::max(8u, task_threads() * 2));
    return *p.blocking;
}

}  // namespace

void spawn_task(std::function<void()> task) { boost::asio::post(task_pool(), std::move(task)); }

void post_blocking(std::function<void()> work) { boost::asio::post(blocking_pool(), std::move(work)); }

boost::asio::io_context& runtime_io() {
    Parts& p = parts();
    std::lock_guard lock(p.mutex);
    if (p.io == nullptr) p.io = new IoRuntime();
    return p.io->io;
}

bool shutdown_runtime(std::chrono::milliseconds grace) {
    Parts& p = parts();
    boost::asio::thread_pool* tasks;
    boost::asio::thread_pool* blocking;
    IoRuntime* io;
    {
        std::lock_guard lock(p.mutex);
        tasks = p.tasks;
        blocking = p.blocking;
        io = p.io;
    }
    // The pools finish what they were given (a command the user asked for,
    // a store write); the io_context only serves listeners and streams,
    // which end with the process.
    if (io != nullptr) io->io.stop();
    // A tool still running (ffmpeg making a playback proxy) would keep its
    // job, and so the pool, busy long past the grace, and then outlive the
    // program: it is ended now, and its job cleans up after it.
    end_running_tools();

    // The joins run on a thread of their own so that work that does not end
    // in time (a download, a wait on a process) cannot hold the exit.
    struct Joined {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    auto joined = std::make_shared<Joined>();
    std::thread joiner([=] {
        if (tasks != nullptr) tasks->join();
        if (blocking != nullptr) blocking->join();
        if (io != nullptr)
            for (auto& t : io->threads)
                if (t.joinable()) t.join();
        std::lock_guard lock(joined->mutex);
        joined->done = true;
        joined->cv.notify_all();
    });
    std::unique_lock lock(joined->mutex);
    const bool done = joined->cv.wait_for(lock, grace, [&] { return joined->done; });
    lock.unlock();
    if (done) {
        joiner.join();
    } else {
        joiner.detach();
    }
    return done;
}

namespace {

// What every way out of the process does first.
void finish_runtime() {
    (void)shutdown_runtime(kShutdownGrace);
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
}

}  // namespace

void end_process(int status) {
    finish_runtime();
    // exit() tears down static objects and the loaded libraries, and crashed
    // when threads were still starting or running under it. The runtime's
    // are joined now; threads outside it (the game's exit watcher and output
    // readers, a detached warm-up) may still run, so the process ends without
    // that teardown. Nothing is lost by that: stored files are written and
    // renamed when they change, and the window's engine has shut down before
    // this.
    std::_Exit(status);
}

void restart_process(const char* program, char* const* argv) {
    // Queued work (a store write) is done before the image goes away, as on
    // an ordinary exit.
    finish_runtime();
    // Not every descriptor the web engine opened is close-on-exec (its
    // DevTools listener is not); the new image must start with none.
    if (::close_range(3, ~0U, 0) != 0)
        for (int fd = 3; fd < 65536; ++fd) ::close(fd);
    ::execv(program, argv);
    std::perror("[shell] restart failed");
    std::_Exit(1);
}

}  // namespace qv
