/*
 * Keeps an in-memory record of what is asked of the shell and plays the login windows through a
 * queue instead of a real GUI. Opening and closing go through login_windows_, whose callbacks lead
 * back to post_gui, build_window and close_window; the posted steps wait in gui_queue_ until
 * run_gui works them off. One mutex guards the recorded state, the queue and the injected errors.
 * It is not recursive, so handlers and the bookkeeping are called with it released. Queries return
 * copies, which later calls do not change.
 */
#include "kit/recording_shell.h"

#include <algorithm>

namespace qv::test {

void RecordingShell::emit(std::string_view event, std::string payload_json) {
    {
        // The lock ends before the notification, so a woken waiter does not run straight into a
        // mutex that is still held.
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event), std::move(payload_json)});
    }
    // Waiters may be after different names or counts, so all of them are woken to check for
    // themselves.
    changed_.notify_all();
}

std::expected<void, std::string> RecordingShell::allow_asset_file(
    const std::filesystem::path& file) {
    std::lock_guard lock(mutex_);
    // A refused call returns before the push, so asset_grants() holds accepted grants only.
    if (scope_error_) return std::unexpected(*scope_error_);
    grants_.push_back({file, false, false});
    return {};
}

std::expected<void, std::string> RecordingShell::allow_asset_dir(const std::filesystem::path& dir,
                                                                 bool recursive) {
    std::lock_guard lock(mutex_);
    if (scope_error_) return std::unexpected(*scope_error_);
    grants_.push_back({dir, true, recursive});
    return {};
}

std::vector<RecordedEvent> RecordingShell::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<RecordedEvent> RecordingShell::events_named(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<RecordedEvent> out;
    for (const auto& e : events_)
        if (e.name == name) out.push_back(e);
    return out;
}

std::vector<std::string> RecordingShell::event_names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    out.reserve(events_.size());
    for (const auto& e : events_) out.push_back(e.name);
    return out;
}

std::size_t RecordingShell::count(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& e : events_) n += e.name == name ? 1 : 0;
    return n;
}

std::vector<AssetScopeGrant> RecordingShell::asset_grants() const {
    std::lock_guard lock(mutex_);
    return grants_;
}

std::optional<RecordedEvent> RecordingShell::wait_for(std::string_view name, std::size_t n,
                                                      std::chrono::milliseconds timeout) const {
    // The predicate counts matches from 1, so an n of 0 would never match and would use up the
    // whole time-out.
    if (n == 0) n = 1;
    std::unique_lock lock(mutex_);
    std::optional<RecordedEvent> found;
    // The predicate runs once before any waiting, so an event already recorded is returned at
    // once. Each wake-up recounts from the start of events_, so a clear() during the wait starts
    // the count again. On a time-out `found` stays empty.
    changed_.wait_for(lock, timeout, [&] {
        std::size_t seen = 0;
        for (const auto& e : events_) {
            if (e.name == name && ++seen == n) {
                found = e;
                return true;
            }
        }
        return false;
    });
    return found;
}

void RecordingShell::fail_asset_scope(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    scope_error_ = std::move(error);
}

std::expected<void, std::string> RecordingShell::open_login_window(const LoginWindowOptions& options,
                                                                   LoginWindowHandlers handlers) {
    std::size_t number;
    {
        std::lock_guard lock(mutex_);
        if (login_window_error_) return std::unexpected(*login_window_error_);
        // Only accepted openings are numbered: after window 0 opens, a refused attempt takes no
        // number and the next accepted window is 1.
        number = opened_login_windows_.size();
    }
    // Every event of the window is logged before its handler sees it.
    handlers.on_event = [this, number, inner = std::move(handlers.on_event)](LoginWindowEvent e) {
        {
            // The log entry is written under the lock, but `inner` runs after its release because
            // a handler may call the shell again.
            std::lock_guard lock(mutex_);
            login_log_.push_back(
                (e == LoginWindowEvent::CloseRequested ? "close-requested " : "destroyed ") + std::to_string(number));
        }
        if (inner) inner(e);
    };
    // Called without the lock: the bookkeeping posts its work through post_gui, which takes the
    // same mutex.
    auto opened = login_windows_.open(options, std::move(handlers));
    if (!opened) return opened;
    std::lock_guard lock(mutex_);
    opened_login_windows_.push_back(options);
    return {};
}

// Counts the request before the label is looked up, so a request that finds no window counts too.
bool RecordingShell::close_login_window(std::string_view label) {
    {
        std::lock_guard lock(mutex_);
        ++login_close_requests_;
    }
    return login_windows_.close(label);
}

bool RecordingShell::has_window(std::string_view label) { return login_windows_.contains(label); }

bool RecordingShell::post_gui(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    gui_queue_.push_back(std::move(fn));
    return true;
}

std::size_t RecordingShell::run_gui() {
    std::size_t steps = 0;
    for (;;) {
        // The step is moved out and popped before it runs, so it can post further steps. The queue
        // is looked at again after each one, and the count covers the late arrivals.
        std::function<void()> step;
        {
            std::lock_guard lock(mutex_);
            if (gui_queue_.empty()) return steps;
            step = std::move(gui_queue_.front());
            gui_queue_.pop_front();
        }
        step();  // outside the lock: it calls handlers, which may call back in
        ++steps;
    }
}

// Runs as the queue's build step; from here on on_screen can find the window. The shared pointer
// lets the screen list, the bookkeeping and pending steps refer to the same window.
RecordingShell::ScreenWindowPtr RecordingShell::build_window(const LoginWindowOptions& options,
                                                             LoginWindowHandlers handlers,
                                                             std::function<void()> closed) {
    auto w = std::make_shared<ScreenWindow>(ScreenWindow{options, std::move(handlers), std::move(closed)});
    std::lock_guard lock(mutex_);
    screen_.push_back(w);
    login_log_.push_back("built");
    return w;
}

// Reached from the bookkeeping's close callback and from user_closes_login_window. Erasing the
// window from screen_ first makes a second call for it return early, so its closing is reported
// once.
void RecordingShell::close_window(const ScreenWindowPtr& w) {
    {
        std::lock_guard lock(mutex_);
        auto it = std::find(screen_.begin(), screen_.end(), w);
        if (it == screen_.end()) return;  // already closing
        screen_.erase(it);
    }
    // The bookkeeping hears of the closing before the window's own handler does, and both run
    // unlocked.
    if (w->closed) w->closed();
    if (w->handlers.on_event) w->handlers.on_event(LoginWindowEvent::CloseRequested);
    // Like a real window, it is gone a moment after it closed.
    post_gui([w] {
        if (w->handlers.on_event) w->handlers.on_event(LoginWindowEvent::Destroyed);
    });
}

// Searches from the newest window back, so the latest one built wins if two share a label. The
// returned pointer keeps the window alive even if it is closed after the caller drops the lock.
RecordingShell::ScreenWindowPtr RecordingShell::on_screen(std::string_view label) const {
    for (auto it = screen_.rbegin(); it != screen_.rend(); ++it)
        if ((*it)->options.label == label) return *it;
    return nullptr;
}

std::optional<LoginWindowOptions> RecordingShell::login_window(std::string_view label) const {
    std::lock_guard lock(mutex_);
    if (auto w = on_screen(label)) return w->options;
    return std::nullopt;
}

std::vector<LoginWindowOptions> RecordingShell::opened_login_windows() const {
    std::lock_guard lock(mutex_);
    return opened_login_windows_;
}

std::size_t RecordingShell::login_close_requests() const {
    std::lock_guard lock(mutex_);
    return login_close_requests_;
}

std::vector<std::string> RecordingShell::login_log() const {
    std::lock_guard lock(mutex_);
    return login_log_;
}

std::optional<bool> RecordingShell::navigate_login_window(const std::string& url, std::string_view label) {
    ScreenWindowPtr w;
    {
        std::lock_guard lock(mutex_);
        w = on_screen(label);
    }
    if (!w) return std::nullopt;
    // A window without a navigation handler lets every address through.
    return w->handlers.on_navigation ? w->handlers.on_navigation(url) : true;
}

bool RecordingShell::user_closes_login_window(std::string_view label) {
    ScreenWindowPtr w;
    {
        std::lock_guard lock(mutex_);
        w = on_screen(label);
    }
    if (!w) return false;
    close_window(w);
    return true;
}

void RecordingShell::fail_login_window(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    login_window_error_ = std::move(error);
}

// Forgets events and asset grants only. Login windows, their log and counters, queued steps and
// injected errors stay as they are.
void RecordingShell::clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
    grants_.clear();
}

}  // namespace qv::test
