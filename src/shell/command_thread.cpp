/*
 * Runs submitted tasks one after another on a single worker thread. submit() queues a task under
 * the mutex and wakes loop(), which takes the front task and runs it with the mutex released, so a
 * running task may itself call submit(). The destructor sets the stop flag, wakes the loop and
 * joins it.
 */
#include "shell/command_thread.h"

#include <pthread.h>

#include <cstdio>
#include <exception>

namespace qv::shell {

// thread_ is declared last in the class, so the mutex, the queue and the flag exist before loop()
// uses them.
CommandThread::CommandThread() : thread_([this] { loop(); }) {
    pthread_setname_np(thread_.native_handle(), "qv-commands");
}

CommandThread::~CommandThread() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    wake_.notify_one();
    thread_.join();
}

void CommandThread::submit(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void CommandThread::loop() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        try {
            task();
        } catch (const std::exception& e) {
            // Commands report their errors as values; this is a last guard so
            // one faulty command cannot take the thread down.
            std::fprintf(stderr, "[shell] command threw: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "[shell] command threw\n");
        }
    }
}

}  // namespace qv::shell
