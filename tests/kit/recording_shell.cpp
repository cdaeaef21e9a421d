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

void RecordingShell::clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
    grants_.clear();
}

}  // namespace qv::test
