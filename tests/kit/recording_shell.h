#pragma once
// A Shell for tests: remembers every event and every widening of the asset
// scope, from any thread, and lets a test wait for an event to arrive.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "port/shell.h"

namespace qv::test {

struct RecordedEvent {
    std::string name{};
    std::string payload_json{};  // exactly the text that was emitted
};

struct AssetScopeGrant {
    std::filesystem::path path{};
    bool is_dir = false;
    bool recursive = false;  // only meaningful for folders
};

class RecordingShell : public Shell {
public:
    // Long enough for a slow CI machine; a test that needs it fails instead of
    // hanging.
    static constexpr std::chrono::milliseconds kDefaultWait{30'000};

    void emit(std::string_view event, std::string payload_json) override;
    std::expected<void, std::string> allow_asset_file(const std::filesystem::path& file) override;
    std::expected<void, std::string> allow_asset_dir(const std::filesystem::path& dir,
                                                     bool recursive) override;

    // Snapshots, in emit order.
    std::vector<RecordedEvent> events() const;
    std::vector<RecordedEvent> events_named(std::string_view name) const;
    std::vector<std::string> event_names() const;
    std::size_t count(std::string_view name) const;
    std::vector<AssetScopeGrant> asset_grants() const;

    // Waits until at least `n` events named `name` have been emitted in total
    // (counting those already there) and returns the n-th one; none on
    // time-out.
    std::optional<RecordedEvent> wait_for(std::string_view name, std::size_t n = 1,
                                          std::chrono::milliseconds timeout = kDefaultWait) const;

    // The page emits `event`: the core's page-event listeners see it, as the
    // window's bridge hands it on.
    void page_emits(std::string_view event, const std::string& payload_json) {
        deliver_page_event(event, payload_json);
    }

    // Makes the asset-scope calls fail with `error` (none: succeed again).
    void fail_asset_scope(std::optional<std::string> error);

    void clear();

    // The sign-in window, scripted. open_login_window records the options and
    // keeps the handlers (one window per label; a label still in use is
    // refused, as the real shell does); close_login_window delivers
    // CloseRequested and Destroyed to the window's handler at once and
    // forgets the window.
    std::expected<void, std::string> open_login_window(const LoginWindowOptions& options,
                                                       LoginWindowHandlers handlers) override;
    bool close_login_window(std::string_view label) override;

    // The open window with this label, if any.
    std::optional<LoginWindowOptions> login_window(std::string_view label = "microsoft-login") const;
    // Every window opened so far, in order, and the number of close requests.
    std::vector<LoginWindowOptions> opened_login_windows() const;
    std::size_t login_close_requests() const;
    // The page navigates to `url`: the window's navigation handler decides;
    // none when no such window is open.
    std::optional<bool> navigate_login_window(const std::string& url,
                                              std::string_view label = "microsoft-login");
    // The user clicks the window's close button.
    bool user_closes_login_window(std::string_view label = "microsoft-login");
    // Makes open_login_window fail with `error` (none: succeed again).
    void fail_login_window(std::optional<std::string> error);

private:
    struct LoginWindow {
        LoginWindowOptions options;
        LoginWindowHandlers handlers;
    };
    std::optional<LoginWindow> take_login_window(std::string_view label);
    std::vector<LoginWindow> login_windows_;
    std::vector<LoginWindowOptions> opened_login_windows_;
    std::size_t login_close_requests_ = 0;
    std::optional<std::string> login_window_error_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<RecordedEvent> events_;
    std::vector<AssetScopeGrant> grants_;
    std::optional<std::string> scope_error_;
};

}  // namespace qv::test
