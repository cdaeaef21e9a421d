#pragma once
// Every name that comes from outside (version ids, modpack ids, library paths,
// file names, archive entries) passes here before a path is built from it.
#include <expected>
#include <string>
#include <string_view>

namespace qv {

// One path component: not empty, not "." or "..", no '/', '\\' or NUL.
// The error names what was wrong, quoting the offending text.
std::expected<void, std::string> check_path_component(std::string_view name);

// A relative path made only of checked components joined by '/'
// (e.g. a Maven library path). Empty components are refused.
std::expected<void, std::string> check_relative_path(std::string_view path);

// Asset object hashes: exactly 40 lower-case hexadecimal digits.
bool is_sha1_hex(std::string_view s);

}  // namespace qv
