#include "shell/qt_shell.h"

#include <QString>

#include "shell/bridge.h"

namespace qv::shell {

void QtShell::attach(Bridge* bridge) {
    std::lock_guard lock(mutex_);
    bridge_ = bridge;
}

void QtShell::detach() {
    std::lock_guard lock(mutex_);
    bridge_ = nullptr;
}

void QtShell::emit(std::string_view event, std::string payload_json) {
    std::lock_guard lock(mutex_);
    if (!bridge_) return;
    // Posting under the lock keeps the order of emits from different threads.
    Bridge* bridge = bridge_;
    bridge->gui().post([bridge, name = QString::fromUtf8(event.data(), event.size()),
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

}  // namespace qv::shell
