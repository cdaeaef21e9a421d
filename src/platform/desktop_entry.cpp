#include "platform/desktop_entry.h"

#include "platform/os_error.h"

namespace qv {

std::expected<fs::path, std::string> current_exe() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(os_error_text(ec));
    // The kernel marks a file that was replaced or removed since the start.
    constexpr std::string_view kDeleted = " (deleted)";
    const std::string& s = exe.native();
    if (s.ends_with(kDeleted)) {
        fs::path original = s.substr(0, s.size() - kDeleted.size());
        if (fs::exists(original, ec)) return original;
    }
    return exe;
}

std::string desktop_exec_arg(std::string_view arg) {
    std::string quoted = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    // The string-value escapes are undone first by a reader, so they go on last.
    std::string out;
    for (char c : quoted) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace qv
