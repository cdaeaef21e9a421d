#pragma once
// The core's view of the GUI, implemented on the Qt window and its bridge.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/login_windows.h"
#include "port/shell.h"
#include "shell/rules/asset_scope.h"

class QWidget;

namespace qv::shell {

class Bridge;
class GuiPost;
class LoginWindow;

class QtShell final : public Shell {
public:
    explicit QtShell(AssetScope& scope);

    // Set once the main window and its bridge exist; events emitted earlier
    // are dropped (no page listens yet), as are requests after `detach`.
    void attach(Bridge* bridge, QWidget* main_window, std::string main_label);
    void detach();

    void emit(std::string_view event, std::string payload_json) override;
    size_t pending_event_bytes() override { return pending_->load(); }
    std::expected<void, std::string> allow_asset_file(const std::filesystem::path& file) override;
    std::expected<void, std::string> allow_asset_dir(const std::filesystem::path& dir,
                                                     bool recursive) override;
    bool has_window(std::string_view label) override;
    std::expected<void, std::string> window_action(std::string_view label,
                                                   WindowAction action) override;
    std::expected<void, std::string> open_login_window(const LoginWindowOptions& options,
                                                       LoginWindowHandlers handlers) override;
    bool close_login_window(std::string_view label) override;

private:
    // Runs `fn` on the GUI thread unless detached. Caller holds mutex_.
    bool post_locked(std::function<void()> fn);

    AssetScope& scope_;
    // Shared with the posted deliveries, which may outlive a detach.
    std::shared_ptr<std::atomic<size_t>> pending_ = std::make_shared<std::atomic<size_t>>(0);
    std::mutex mutex_;
    Bridge* bridge_ = nullptr;
    QWidget* main_window_ = nullptr;
    std::string main_label_;
    // Sign-in windows by label; the windows themselves are touched on the
    // GUI thread only.
    LoginWindows<LoginWindow*> login_windows_;
};

}  // namespace qv::shell
