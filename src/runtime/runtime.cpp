#include "runtime/runtime.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <map>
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

// The blocking work waits on the network, on processes and on the disk, for
// as long as they take: a fixed number of threads would let a few silent
// servers hold every later command (a sign-in poll, Play) in the queue. So a
// job never waits for another job: when no thread is free one is made, and a
// thread that found no job for kIdleLinger ends, down to `keep` threads.
class ElasticPool {
public:
    static constexpr std::chrono::seconds kIdleLinger{10};

    explicit ElasticPool(std::size_t keep) : keep_(keep) {}

    void post(std::function<void()> job) {
        std::vector<std::thread> ended;
        {
            std::lock_guard lock(mutex_);
            if (joined_) return;  // the runtime has ended: later work never runs
            jobs_.push_back(std::move(job));
            ended.swap(ended_);
            // Each idle thread takes one queued job.
            if (idle_ >= jobs_.size()) {
                wake_.notify_one();
            } else {
                try {
                    std::thread t([this] { work(); });
                    ++idle_;
                    const auto id = t.get_id();
                    threads_.emplace(id, std::move(t));
                } catch (const std::system_error& e) {
                    // The job waits for a busy thread to come free.
                    std::cerr << "[runtime] no thread for blocking work: " << e.what() << std::endl;
                }
            }
        }
        for (auto& t : ended) t.join();
    }

    // Lets the threads finish every job given (also jobs that running jobs
    // give meanwhile), then joins them all. Work posted afterwards is dropped.
    void join() {
        std::vector<std::thread> ended;
        {
            std::unique_lock lock(mutex_);
            stopping_ = true;
            wake_.notify_all();
            all_ended_.wait(lock, [&] { return threads_.empty(); });
            joined_ = true;
            ended.swap(ended_);
        }
        for (auto& t : ended) t.join();
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (jobs_.empty()) {
                if (stopping_) break;
                const bool woken = wake_.wait_for(lock, kIdleLinger, [&] { return !jobs_.empty() || stopping_; });
                if (!woken && threads_.size() > keep_) break;
                continue;
            }
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            --idle_;
            lock.unlock();
            try {
                job();
            } catch (const std::exception& e) {
                std::cerr << "[runtime] blocking work failed: " << e.what() << std::endl;
            }
            job = nullptr;  // its captures go before the lock is taken again
            lock.lock();
            ++idle_;
        }
        --idle_;
        // Joined by the next post or by join(); the thread only returns now.
        auto self = threads_.extract(std::this_thread::get_id());
        ended_.push_back(std::move(self.mapped()));
        if (threads_.empty()) all_ended_.notify_all();
    }

    const std::size_t keep_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable all_ended_;
    std::deque<std::function<void()>> jobs_;
    std::map<std::thread::id, std::thread> threads_;  // running or waiting for a job
    std::vector<std::thread> ended_;                   // returned or returning, not yet joined
    std::size_t idle_ = 0;                             // threads not running a job
    bool stopping_ = false;
    bool joined_ = false;
};

// The three parts are made on first use and never destroyed: a thread of
// theirs may still run while the process ends. shutdown_runtime() stops and
// joins them instead.
struct Parts {
    std::mutex mutex;
    boost::asio::thread_pool* tasks = nullptr;
    ElasticPool* blocking = nullptr;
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

ElasticPool& blocking_pool() {
    Parts& p = parts();
    std::lock_guard lock(p.mutex);
    if (p.blocking == nullptr) p.blocking = new ElasticPool(task_threads());
    return *p.blocking;
}

}  // namespace

void spawn_task(std::function<void()> task) { boost::asio::post(task_pool(), std::move(task)); }

void post_blocking(std::function<void()> work) { blocking_pool().post(std::move(work)); }

boost::asio::io_context& runtime_io() {
    Parts& p = parts();
    std::lock_guard lock(p.mutex);
    if (p.io == nullptr) p.io = new IoRuntime();
    return p.io->io;
}

bool shutdown_runtime(std::chrono::milliseconds grace) {
    Parts& p = parts();
    boost::asio::thread_pool* tasks;
    ElasticPool* blocking;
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
