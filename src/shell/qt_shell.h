#pragma once
// The core's view of the GUI, implemented on the Qt window and its bridge.
#include <memory>
#include <mutex>

#include "app/shell.h"
#include "shell/rules/asset_scope.h"

namespace qv::shell {

class Bridge;
class GuiPost;

class QtShell final : public Shell {
public:
    explicit QtShell(AssetScope& scope) : scope_(scope) {}

    // Set once the window and its bridge exist; events emitted earlier are
    // dropped (no page listens yet).
    void attach(Bridge* bridge);
    void detach();

    void emit(std::string_view event, std::string payload_json) override;
    std::expected<void, std::string> allow_asset_file(const std::filesystem::path& file) override;
    std::expected<void, std::string> allow_asset_dir(const std::filesystem::path& dir,
                                                     bool recursive) override;

private:
    AssetScope& scope_;
    std::mutex mutex_;
    Bridge* bridge_ = nullptr;
};

}  // namespace qv::shell
