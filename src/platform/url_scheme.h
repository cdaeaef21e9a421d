#pragma once
// Deep links: the "quorvane" URL scheme registered for the current user. A
// desktop entry that opens such links with the running program, and the
// user's default for the scheme in mimeapps.list.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace qv {

namespace fs = std::filesystem;

inline constexpr std::string_view kUrlScheme = "quorvane";
inline constexpr std::string_view kUrlSchemeDesktopId = "quorvane.desktop";

fs::path url_scheme_entry_path();  // $XDG_DATA_HOME/applications/quorvane.desktop
fs::path mimeapps_list_path();     // $XDG_CONFIG_HOME/mimeapps.list

// Writes the desktop entry (Exec= the window program and the link) and sets
// x-scheme-handler/quorvane=quorvane.desktop under [Default Applications],
// keeping every other line of mimeapps.list. The error names the file.
std::expected<void, std::string> register_url_scheme();

// The text of a mimeapps.list with `x-scheme-handler/<scheme>=<desktop_id>`
// as the only entry for that key in [Default Applications]: an old entry is
// replaced in place, otherwise the line is added at the end of the group; the
// group is added when missing. Every other line stays as it was.
std::string with_default_scheme_handler(std::string_view mimeapps_text, std::string_view scheme,
                                        std::string_view desktop_id);

}  // namespace qv
