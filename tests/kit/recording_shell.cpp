#include "kit/recording_shell.h"

namespace qv::test {

void RecordingShell::emit(std::string_view event, std::string payload_json) {
    {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event), std::move(payload_json)});
    }
    changed_.notify_all();
}

std::expected<void, std::string> RecordingShell::allow_asset_file(
    const std::filesystem::path& file) {
    std::lock_guard lock(mutex_);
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
    if (n == 0) n = 1;
    std::unique_lock lock(mutex_);
    std::optional<RecordedEvent> found;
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
    std::lock_guard lock(mutex_);
    if (login_window_error_) return std::unexpected(*login_window_error_);
    for (const auto& w : login_windows_)
        if (w.options.label == options.label)
            return std::unexpected("a window labelled `" + options.label + "` already exists");
    login_windows_.push_back({options, std::move(handlers)});
    opened_login_windows_.push_back(options);
    return {};
}

std::optional<RecordingShell::LoginWindow> RecordingShell::take_login_window(std::string_view label) {
    std::lock_guard lock(mutex_);
    for (auto it = login_windows_.begin(); it != login_windows_.end(); ++it)
        if (it->options.label == label) {
            LoginWindow w = std::move(*it);
            login_windows_.erase(it);
            return w;
        }
    return std::nullopt;
}

bool RecordingShell::close_login_window(std::string_view label) {
    {
        std::lock_guard lock(mutex_);
        ++login_close_requests_;
    }
    // Handlers run outside the lock: they may call back into the shell.
    return user_closes_login_window(label);
}

std::optional<LoginWindowOptions> RecordingShell::login_window(std::string_view label) const {
    std::lock_guard lock(mutex_);
    for (const auto& w : login_windows_)
        if (w.options.label == label) return w.options;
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

std::optional<bool> RecordingShell::navigate_login_window(const std::string& url, std::string_view label) {
    std::function<bool(const std::string&)> handler;
    {
        std::lock_guard lock(mutex_);
        for (const auto& w : login_windows_)
            if (w.options.label == label) handler = w.handlers.on_navigation;
        if (!handler) return std::nullopt;
    }
    return handler(url);
}

bool RecordingShell::user_closes_login_window(std::string_view label) {
    auto w = take_login_window(label);
    if (!w) return false;
    if (w->handlers.on_event) {
        w->handlers.on_event(LoginWindowEvent::CloseRequested);
        w->handlers.on_event(LoginWindowEvent::Destroyed);
    }
    return true;
}

void RecordingShell::fail_login_window(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    login_window_error_ = std::move(error);
}

void RecordingShell::clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
    grants_.clear();
}

}  // namespace qv::test
