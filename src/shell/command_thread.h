#pragma once
// The thread on which the application's synchronous commands run, one at a
// time and in arrival order, so the window stays responsive while one waits.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace qv::shell {

class CommandThread {
public:
    CommandThread();
    ~CommandThread();  // drops queued work and waits for the running command
    CommandThread(const CommandThread&) = delete;
    CommandThread& operator=(const CommandThread&) = delete;

    void submit(std::function<void()> task);

private:
    void loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace qv::shell
