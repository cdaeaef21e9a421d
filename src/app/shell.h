#pragma once
// The core's only view of the desktop shell. The Qt shell implements it; tests
// and quorvane-cli use recording or printing implementations.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace qv {

// What the core may ask of a window of the program.
enum class WindowAction { Minimize, Unminimize, Show, Focus };

class Shell {
public:
    virtual ~Shell() = default;

    // Sends an event to every window. `payload_json` is compact JSON text.
    // May be called from any thread; events reach the page in emit order.
    virtual void emit(std::string_view event, std::string payload_json) = 0;

    // Widens the web view's asset scope at run time.
    virtual std::expected<void, std::string> allow_asset_file(const std::filesystem::path& file) = 0;
    virtual std::expected<void, std::string> allow_asset_dir(const std::filesystem::path& dir,
                                                             bool recursive) = 0;

    // Whether a window with this label exists, and requests to it. A shell
    // without windows (tests, the command-line tool) has none.
    virtual bool has_window(std::string_view label) {
        (void)label;
        return false;
    }
    virtual std::expected<void, std::string> window_action(std::string_view label, WindowAction action) {
        (void)action;
        return std::unexpected("no window labelled " + std::string(label));
    }
};

}  // namespace qv
