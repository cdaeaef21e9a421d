#pragma once
// The sign-in windows: plain web views on the sign-in service's pages, with
// a profile of their own (so neither the app:// and asset:// schemes nor the
// bridge reach them), a navigation guard and close/destroy notifications.
// The Qt side of Shell::open_login_window and Shell::close_login_window.
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "app/shell.h"

class QObject;
class QWebEngineProfile;

namespace qv::shell {

class LoginWindows {
public:
    // `gui` is any object that lives on the GUI thread (window work is posted
    // to it). The profile keeps its cookies and storage in `storage_dir`, so
    // "stay signed in" survives a restart.
    LoginWindows(QObject* gui, const std::filesystem::path& storage_dir);
    // Closes every window still open; call on the GUI thread before the
    // event loop ends.
    ~LoginWindows();
    LoginWindows(const LoginWindows&) = delete;
    LoginWindows& operator=(const LoginWindows&) = delete;

    // From any thread: builds the window on the GUI thread and waits for it.
    std::expected<void, std::string> open(const LoginWindowOptions& options, LoginWindowHandlers handlers);
    // From any thread, inside a handler too: asks the window to close later.
    bool close(std::string_view label);

private:
    std::expected<void, std::string> open_on_gui(const LoginWindowOptions& options, LoginWindowHandlers handlers);

    QObject* gui_;
    QWebEngineProfile* profile_ = nullptr;
    std::mutex mutex_;
    std::set<std::string, std::less<>> open_labels_;
};

}  // namespace qv::shell
