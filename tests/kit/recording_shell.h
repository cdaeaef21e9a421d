#pragma once
// A Shell for tests: remembers every event and every widening of the asset
// scope, from any thread, and lets a test wait for an event to arrive.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/login_windows.h"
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

    // The sign-in window, scripted, with the real shell's order of events:
    // opening and closing are posted to a GUI queue that only run_gui()
    // works off, through the same bookkeeping the real shell uses
    // (app/login_windows.h). A window is on screen from the queue's build
    // step until it is closed; its Destroyed event comes one queue step
    // after CloseRequested.
    std::expected<void, std::string> open_login_window(const LoginWindowOptions& options,
                                                       LoginWindowHandlers handlers) override;
    bool close_login_window(std::string_view label) override;
    bool has_window(std::string_view label) override;

    // Runs the GUI queue until it is empty (work posted meanwhile included);
    // returns how many steps ran.
    std::size_t run_gui();

    // The window on screen with this label, if any.
    std::optional<LoginWindowOptions> login_window(std::string_view label = "microsoft-login") const;
    // Every window whose opening was accepted, in order, and the number of
    // close requests.
    std::vector<LoginWindowOptions> opened_login_windows() const;
    std::size_t login_close_requests() const;
    // What happened to the windows, in order: "built" when one shows, and
    // "close-requested N", "destroyed N" as window N's handler sees them (N
    // counts accepted openings from 0).
    std::vector<std::string> login_log() const;
    // The page of the window on screen navigates to `url`: its navigation
    // handler decides; none when no such window is on screen.
    std::optional<bool> navigate_login_window(const std::string& url,
                                              std::string_view label = "microsoft-login");
    // The user clicks the close button of the window on screen.
    bool user_closes_login_window(std::string_view label = "microsoft-login");
    // Makes open_login_window fail with `error` (none: succeed again).
    void fail_login_window(std::optional<std::string> error);

private:
    struct ScreenWindow {
        LoginWindowOptions options;
        LoginWindowHandlers handlers;
        std::function<void()> closed;
    };
    using ScreenWindowPtr = std::shared_ptr<ScreenWindow>;
    bool post_gui(std::function<void()> fn);
    ScreenWindowPtr build_window(const LoginWindowOptions& options, LoginWindowHandlers handlers,
                                 std::function<void()> closed);
    void close_window(const ScreenWindowPtr& w);
    ScreenWindowPtr on_screen(std::string_view label) const;  // caller holds mutex_

    std::deque<std::function<void()>> gui_queue_;
    std::vector<ScreenWindowPtr> screen_;  // built and not yet closed
    std::vector<LoginWindowOptions> opened_login_windows_;
    std::vector<std::string> login_log_;
    std::size_t login_close_requests_ = 0;
    std::optional<std::string> login_window_error_;
    LoginWindows<ScreenWindowPtr> login_windows_{{
        .post = [this](std::function<void()> fn) { return post_gui(std::move(fn)); },
        .build = [this](const LoginWindowOptions& o, LoginWindowHandlers h,
                        std::function<void()> closed) { return build_window(o, std::move(h), std::move(closed)); },
        .close = [this](ScreenWindowPtr w) { close_window(w); },
    }};

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<RecordedEvent> events_;
    std::vector<AssetScopeGrant> grants_;
    std::optional<std::string> scope_error_;
};

}  // namespace qv::test
