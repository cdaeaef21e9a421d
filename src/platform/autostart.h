#pragma once
// Start at login, through an XDG autostart entry for the current user:
// $XDG_CONFIG_HOME/autostart/quorvane.desktop.
#include <expected>
#include <filesystem>
#include <string>

namespace qv {

namespace fs = std::filesystem;

fs::path autostart_entry_path();

// On: writes the entry, starting the running program (its absolute path)
// with no arguments; written again at every call. Off: removes the entry; an
// absent entry is fine. Errors are the system's words ("... (os error N)").
std::expected<void, std::string> set_autostart(bool enable);

// True when the entry exists and the user has not switched it off in it
// (Hidden=true or X-GNOME-Autostart-enabled=false).
bool autostart_enabled();

}  // namespace qv
