#pragma once
// Small pieces shared by the XDG desktop entries we write (start at login,
// URL-scheme handler).
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace qv {

namespace fs = std::filesystem;

// The absolute path of the running program, from /proc/self/exe. When the
// file was replaced since the start (an update), the path it was started
// from is still given.
std::expected<fs::path, std::string> current_exe();

inline constexpr std::string_view kWindowProgramName = "quorvane";
inline constexpr std::string_view kCliProgramName = "quorvane-cli";

// What a desktop entry written by the program at `exe` starts: the program
// itself, but for the command-line tool the window program in its folder
// (the tool alone would only print its usage at login or on a link).
fs::path window_program_for(const fs::path& exe);

// window_program_for(current_exe()), when that is an executable file. The
// tool installed without the window program fails here, rather than write
// an entry that starts nothing.
std::expected<fs::path, std::string> window_program();

// One argument of an Exec= value: in double quotes, with '"', '`', '$' and
// '\' escaped, '%' doubled, and then the escapes of a desktop-entry string
// value applied on top (so a literal backslash becomes four).
std::string desktop_exec_arg(std::string_view arg);

}  // namespace qv
