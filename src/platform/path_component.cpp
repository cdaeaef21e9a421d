/*
 * Checks names, relative paths and hash strings by their characters alone, without touching the
 * file system. check_relative_path splits at each '/' and puts the pieces through
 * check_path_component, stopping at the first refusal and wrapping its text.
 */
#include "platform/path_component.h"

namespace qv {

std::expected<void, std::string> check_path_component(std::string_view name) {
    auto bad = [&](const char* why) {
        return std::unexpected("Invalid path component '" + std::string(name) + "': " + why);
    };
    if (name.empty()) return bad("empty");
    if (name == "." || name == "..") return bad("not a name");
    for (char c : name) {
        if (c == '/' || c == '\\') return bad("contains a path separator");
        if (c == '\0') return bad("contains a NUL character");
    }
    return {};
}

std::expected<void, std::string> check_relative_path(std::string_view path) {
    if (path.empty()) return std::unexpected(std::string("Invalid relative path '': empty"));
    size_t start = 0;
    while (true) {
        // Empty pieces are refused, so "/a", "a//b" and "a/" all fail; for "a/" start equals the
        // size, which substr allows.
        size_t slash = path.find('/', start);
        std::string_view part = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
        if (auto r = check_path_component(part); !r)
            return std::unexpected("Invalid relative path '" + std::string(path) + "': " + r.error());
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return {};
}

// Uppercase hex digits are refused, so equal hashes have one spelling.
bool is_sha1_hex(std::string_view s) {
    if (s.size() != 40) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace qv
