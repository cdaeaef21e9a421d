#pragma once
// The sign-in windows of a shell, by label, and the order in which they are
// built and closed. Any thread may ask; every change to a window happens on
// the shell's GUI thread, in the order it was asked for:
//  - a window is registered from the request to open it until it is asked to
//    close (by close() or by its own close button); while registered, a
//    second window with its label is refused;
//  - close() unregisters at once and closes on the GUI thread, so an open
//    right after it succeeds and its window is built after the old one has
//    closed;
//  - a close asked for before the window is built prevents it: the window
//    never shows, and its handlers still see CloseRequested and Destroyed.
// `W` is the shell's handle of a built window (a pointer; null for none).
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "port/shell.h"

namespace qv {

template <class W>
class LoginWindows {
public:
    // What the shell does for the registry.
    struct Gui {
        // Runs `fn` on the GUI thread later, in posting order; false when
        // there is no GUI (any more).
        std::function<bool(std::function<void()>)> post;
        // GUI thread: builds and shows the window. The window calls `closed`
        // once, as soon as it is asked to close (whoever asks), before its
        // handlers see CloseRequested; it calls them with Destroyed when it
        // is gone.
        std::function<W(const LoginWindowOptions&, LoginWindowHandlers, std::function<void()> closed)> build;
        // GUI thread: asks a built window to close, as its close button does.
        std::function<void(W)> close;
    };

    explicit LoginWindows(Gui gui) : gui_(std::move(gui)) {}

    std::expected<void, std::string> open(const LoginWindowOptions& options, LoginWindowHandlers handlers) {
        auto slot = std::make_shared<Slot>();
        slot->options = options;
        slot->handlers = std::move(handlers);
        std::lock_guard lock(mutex_);
        if (open_.contains(options.label))
            return std::unexpected("a window labelled " + options.label + " is already open");
        if (!gui_.post([this, slot] { build(slot); })) return std::unexpected(std::string("the window is not ready"));
        open_.emplace(options.label, slot);
        return {};
    }

    // False when no window with this label is registered.
    bool close(std::string_view label) {
        std::shared_ptr<Slot> slot;
        {
            std::lock_guard lock(mutex_);
            auto it = open_.find(label);
            if (it == open_.end()) return false;
            slot = it->second;
            open_.erase(it);
            slot->closing = true;
            // Posted under the lock: an open that follows is built after this.
            gui_.post([this, slot] {
                W w{};
                {
                    std::lock_guard inner(mutex_);
                    w = std::exchange(slot->window, W{});
                }
                if (w) gui_.close(w);
            });
        }
        return true;
    }

    bool contains(std::string_view label) const {
        std::lock_guard lock(mutex_);
        return open_.contains(label);
    }

    // The built window registered under this label; null while it is still
    // being built, and for none. Meant for the GUI thread.
    W window(std::string_view label) const {
        std::lock_guard lock(mutex_);
        auto it = open_.find(label);
        return it == open_.end() ? W{} : it->second->window;
    }

private:
    struct Slot {
        LoginWindowOptions options;
        LoginWindowHandlers handlers;
        W window{};           // once built, until asked to close
        bool closing = false;  // asked to close; a window not built yet never will be
    };

    // GUI thread.
    void build(const std::shared_ptr<Slot>& slot) {
        bool prevented;
        {
            std::lock_guard lock(mutex_);
            prevented = slot->closing;
        }
        if (prevented) {
            if (auto& on_event = slot->handlers.on_event) {
                on_event(LoginWindowEvent::CloseRequested);
                on_event(LoginWindowEvent::Destroyed);
            }
            return;
        }
        W w = gui_.build(slot->options, std::move(slot->handlers), [this, slot] { forget(slot); });
        std::lock_guard lock(mutex_);
        // A close asked for meanwhile was posted behind this and finds it.
        slot->window = w;
    }

    // GUI thread: the window was asked to close, by whoever.
    void forget(const std::shared_ptr<Slot>& slot) {
        std::lock_guard lock(mutex_);
        slot->closing = true;
        slot->window = W{};
        auto it = open_.find(slot->options.label);
        if (it != open_.end() && it->second == slot) open_.erase(it);
    }

    Gui gui_;
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Slot>, std::less<>> open_;
};

}  // namespace qv
