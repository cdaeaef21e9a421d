#include "shell/qt_shell.h"

#include <vector>

#include <QString>
#include <QWidget>

#include "shell/bridge.h"
#include "shell/login_window.h"

namespace qv::shell {

void QtShell::attach(Bridge* bridge, QWidget* main_window, std::string main_label) {
    std::lock_guard lock(mutex_);
    bridge_ = bridge;
    main_window_ = main_window;
    main_label_ = std::move(main_label);
}

void QtShell::detach() {
    std::vector<LoginWindow*> open;
    {
        std::lock_guard lock(mutex_);
        bridge_ = nullptr;
        main_window_ = nullptr;
        for (auto& [label, w] : login_windows_)
            if (w) open.push_back(w);
    }
    // GUI thread: sign-in windows go with the main window (their handlers see
    // them destroyed).
    for (auto* w : open) delete w;
}

bool QtShell::post_locked(std::function<void()> fn) {
    if (!bridge_) return false;
    bridge_->gui().post(std::move(fn));
    return true;
}

void QtShell::emit(std::string_view event, std::string payload_json) {
    std::lock_guard lock(mutex_);
    // Posting under the lock keeps the order of emits from different threads.
    Bridge* bridge = bridge_;
    post_locked([bridge, name = QString::fromUtf8(event.data(), event.size()),
                 payload = QString::fromStdString(payload_json)] {
        bridge->deliver_event(name, payload);
    });
}

std::expected<void, std::string> QtShell::allow_asset_file(const std::filesystem::path& file) {
    if (!file.is_absolute()) return std::unexpected("asset scope needs an absolute path");
    scope_.allow_file(file);
    return {};
}

std::expected<void, std::string> QtShell::allow_asset_dir(const std::filesystem::path& dir,
                                                          bool recursive) {
    if (!dir.is_absolute()) return std::unexpected("asset scope needs an absolute path");
    scope_.allow_dir(dir, recursive);
    return {};
}

bool QtShell::has_window(std::string_view label) {
    std::lock_guard lock(mutex_);
    return (main_window_ && label == main_label_) || login_windows_.contains(label);
}

std::expected<void, std::string> QtShell::window_action(std::string_view label,
                                                        WindowAction action) {
    std::lock_guard lock(mutex_);
    const bool is_main = main_window_ && label == main_label_;
    if (!is_main && !login_windows_.contains(label))
        return std::unexpected("no window labelled " + std::string(label));
    // Asynchronous on purpose: the caller may be the command thread, and the
    // GUI thread must never be waited for from there.
    post_locked([this, is_main, key = std::string(label), action] {
        QWidget* w = nullptr;
        if (is_main) {
            std::lock_guard inner(mutex_);
            w = main_window_;
        } else {
            std::lock_guard inner(mutex_);
            auto it = login_windows_.find(key);
            if (it != login_windows_.end()) w = it->second;
        }
        if (!w) return;
        switch (action) {
            case WindowAction::Minimize: w->showMinimized(); break;
            case WindowAction::Unminimize:
                if (w->isMinimized()) w->showNormal();
                break;
            case WindowAction::Show: w->show(); break;
            case WindowAction::Focus:
                w->raise();
                w->activateWindow();
                break;
        }
    });
    return {};
}

std::expected<void, std::string> QtShell::open_login_window(const LoginWindowOptions& options,
                                                            LoginWindowHandlers handlers) {
    std::lock_guard lock(mutex_);
    if (!bridge_) return std::unexpected(std::string("the window is not ready"));
    if ((main_window_ && options.label == main_label_) || login_windows_.contains(options.label))
        return std::unexpected("a window labelled " + options.label + " is already open");
    login_windows_.emplace(options.label, nullptr);
    post_locked([this, options, handlers = std::move(handlers)]() mutable {
        auto* w = new LoginWindow(options, std::move(handlers));
        {
            std::lock_guard inner(mutex_);
            login_windows_[options.label] = w;
        }
        QObject::connect(w, &QObject::destroyed, [this, label = options.label] {
            std::lock_guard inner(mutex_);
            login_windows_.erase(label);
        });
        w->show();
        w->activateWindow();
    });
    return {};
}

bool QtShell::close_login_window(std::string_view label) {
    std::lock_guard lock(mutex_);
    if (!login_windows_.contains(label)) return false;
    post_locked([this, key = std::string(label)] {
        LoginWindow* w = nullptr;
        {
            std::lock_guard inner(mutex_);
            auto it = login_windows_.find(key);
            if (it != login_windows_.end()) w = it->second;
        }
        if (w) w->close();
    });
    return true;
}

}  // namespace qv::shell
