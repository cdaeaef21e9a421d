/*
 * Carries requests from other threads to the GUI thread, where the windows and the page are
 * handled. Work is queued through post_locked, which accepts it only between attach and detach and
 * drops it otherwise; mutex_ guards the pointers that decide this. A window request checks its
 * label at the call, then looks the window up again when it runs, since the window may have gone
 * meanwhile. The asset calls skip the queue and go straight to the scope. login_windows_ is called
 * with mutex_ released, because its post hook takes that lock itself.
 */
#include "shell/qt_shell.h"

#include <QApplication>
#include <QString>
#include <QWidget>

#include "shell/bridge.h"
#include "shell/login_window.h"

namespace qv::shell {

QtShell::QtShell(AssetScope& scope)
    : scope_(scope),
      login_windows_({
          .post =
              [this](std::function<void()> fn) {
                  std::lock_guard lock(mutex_);
                  return post_locked(std::move(fn));
              },
          .build =
              [](const LoginWindowOptions& options, LoginWindowHandlers handlers, std::function<void()> closed) {
                  auto* w = new LoginWindow(options, std::move(handlers), std::move(closed));
                  w->show();
                  w->activateWindow();
                  return w;
              },
          .close = [](LoginWindow* w) { w->close(); },
      }) {}

void QtShell::attach(Bridge* bridge, QWidget* main_window, std::string main_label) {
    std::lock_guard lock(mutex_);
    bridge_ = bridge;
    main_window_ = main_window;
    main_label_ = std::move(main_label);
}

void QtShell::detach() {
    {
        // The lock ends before the sign-in windows are deleted: a handler that runs during a
        // deletion and calls back into this class takes mutex_ again, and a std::mutex cannot be
        // locked twice by one thread.
        std::lock_guard lock(mutex_);
        bridge_ = nullptr;
        main_window_ = nullptr;
    }
    // GUI thread: sign-in windows go with the main window (their handlers see
    // them destroyed), also those still closing.
    for (auto* w : QApplication::topLevelWidgets())
        if (auto* login = dynamic_cast<LoginWindow*>(w)) delete login;
}

bool QtShell::post_locked(std::function<void()> fn) {
    // The check and the post share the caller's lock, so detach cannot clear bridge_ between them.
    if (!bridge_) return false;
    bridge_->gui().post(std::move(fn));
    return true;
}

void QtShell::emit(std::string_view event, std::string payload_json) {
    std::lock_guard lock(mutex_);
    // Posting under the lock keeps the order of emits from different threads.
    Bridge* bridge = bridge_;
    // Counted out when the delivery is gone: run, or dropped unrun.
    struct Pending {
        std::shared_ptr<std::atomic<size_t>> bytes;
        size_t n;
        ~Pending() { *bytes -= n; }
    };
    *pending_ += payload_json.size();
    // std::function needs a copyable callable, so its copies share one Pending and the bytes come
    // off once, with the last copy. A 500-byte payload emitted while detached adds 500 and takes
    // it off again as this function returns.
    auto counted = std::make_shared<Pending>(pending_, payload_json.size());
    post_locked([bridge, counted, name = QString::fromUtf8(event.data(), event.size()),
                 payload = QString::fromStdString(payload_json)] {
        bridge->deliver_event(name, payload);
    });
}

std::expected<void, std::string> QtShell::allow_asset_file(const std::filesystem::path& file) {
    // A relative entry would depend on the working directory at the time of a later check, because
    // realpath resolves it there.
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
    {
        std::lock_guard lock(mutex_);
        if (main_window_ && label == main_label_) return true;
    }
    return login_windows_.contains(label);
}

std::expected<void, std::string> QtShell::window_action(std::string_view label,
                                                        WindowAction action) {
    bool is_main;
    {
        std::lock_guard lock(mutex_);
        is_main = main_window_ && label == main_label_;
    }
    if (!is_main && !login_windows_.contains(label))
        return std::unexpected("no window labelled " + std::string(label));
    // Asynchronous on purpose: the caller may be the command thread, and the
    // GUI thread must never be waited for from there.
    std::lock_guard lock(mutex_);
    post_locked([this, is_main, key = std::string(label), action] {
        QWidget* w = nullptr;
        if (is_main) {
            std::lock_guard inner(mutex_);
            w = main_window_;
        } else {
            w = login_windows_.window(key);
        }
        // Null after a detach, for instance. The caller has already been given success, which only
        // means that the label was known when it asked.
        if (!w) return;
        switch (action) {
            case WindowAction::Minimize: w->showMinimized(); break;
            case WindowAction::Unminimize:
                // showNormal would also undo a maximized or full-screen state, so a window that is
                // not minimized is left alone.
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
    {
        std::lock_guard lock(mutex_);
        if (!bridge_) return std::unexpected(std::string("the window is not ready"));
        // window_action tries the main label first, so a sign-in window under the same label could
        // not be reached through it.
        if (main_window_ && options.label == main_label_)
            return std::unexpected("a window labelled " + options.label + " is already open");
    }
    return login_windows_.open(options, std::move(handlers));
}

bool QtShell::close_login_window(std::string_view label) { return login_windows_.close(label); }

}  // namespace qv::shell
