/*
 * Finds the program a desktop entry has to start and writes one argument of its Exec= line.
 * window_program() takes the running file from current_exe(), maps it with window_program_for(),
 * and tests the result on disk only when the mapping changed it. Lookup failures come back as text
 * in the expected value.
 */
#include "platform/desktop_entry.h"

#include <unistd.h>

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
        // The shortened path is used only if something exists there now; otherwise the link text
        // is returned unchanged, suffix included.
        if (fs::exists(original, ec)) return original;
    }
    return exe;
}

fs::path window_program_for(const fs::path& exe) {
    if (exe.filename() == kCliProgramName) return exe.parent_path() / kWindowProgramName;
    return exe;
}

std::expected<fs::path, std::string> window_program() {
    auto exe = current_exe();
    if (!exe) return exe;
    fs::path program = window_program_for(*exe);
    if (program == *exe) return program;
    std::error_code ec;
    if (!fs::is_regular_file(program, ec) || ::access(program.c_str(), X_OK) != 0)
        return std::unexpected("The window program is not installed beside " + std::string(kCliProgramName) +
                               " (no " + program.string() + "), and it is what a desktop entry starts");
    return program;
}

std::string desktop_exec_arg(std::string_view arg) {
    std::string quoted = "\"";
    for (char c : arg) {
        // The argument $5% becomes "\$5%%" after this pass, quotes included, and the second pass
        // doubles the backslash to give "\\$5%%".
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
