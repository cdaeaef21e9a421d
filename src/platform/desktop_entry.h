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

// One argument of an Exec= value: in double quotes, with '"', '`', '$' and
// '\' escaped, '%' doubled, and then the escapes of a desktop-entry string
// value applied on top (so a literal backslash becomes four).
std::string desktop_exec_arg(std::string_view arg);

}  // namespace qv
