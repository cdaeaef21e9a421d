#pragma once
// Posting work to the GUI thread from any thread, safely across shut-down:
// once closed, posts are dropped instead of reaching a destroyed object.
#include <functional>
#include <memory>
#include <mutex>

#include <QMetaObject>
#include <QObject>

namespace qv::shell {

class GuiPost {
public:
    explicit GuiPost(QObject* target) : target_(target) {}

    // Runs `fn` on the target's thread. Calls posted from any one thread, or
    // ordered between threads, run in the order they were posted.
    void post(std::function<void()> fn) {
        std::lock_guard lock(mutex_);
        if (target_) QMetaObject::invokeMethod(target_, std::move(fn), Qt::QueuedConnection);
    }

    void close() {
        std::lock_guard lock(mutex_);
        target_ = nullptr;
    }

private:
    std::mutex mutex_;
    QObject* target_;
};

}  // namespace qv::shell
