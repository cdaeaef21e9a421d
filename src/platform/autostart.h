#pragma once
// Start at login, through an XDG autostart entry for the current user:
// $XDG_CONFIG_HOME/autostart/quorvane.desktop. A desktop's own "startup
// applications" tool gives a copy of the launcher's menu entry that same
// name, so the entry we write carries a marker line (kAutostartMarker) and
// only an entry with it is ever replaced or removed; any other file there is
// the user's and stays as it is.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace qv {

namespace fs = std::filesystem;

inline constexpr std::string_view kAutostartMarker = "X-Quorvane-Autostart=true";

fs::path autostart_entry_path();

// On: writes our entry, starting the window program (window_program: the
// running program, or the one beside the command-line tool) with no
// arguments, unless an entry of the user's is there (left alone: it
// already decides whether the program starts at login). Off: removes our
// entry; an absent or foreign entry is fine and untouched. Errors are the
// system's words ("... (os error N)").
std::expected<void, std::string> set_autostart(bool enable);

// At start, with the stored switch: off removes a leftover entry of ours;
// on rewrites our entry only when it is still there (the program's path may
// have changed) and never creates one, so an entry the user deleted stays
// deleted.
std::expected<void, std::string> refresh_autostart(bool enabled);

// True when an entry (ours or the user's) exists and is not switched off in
// it (Hidden=true or X-GNOME-Autostart-enabled=false).
bool autostart_enabled();

}  // namespace qv
