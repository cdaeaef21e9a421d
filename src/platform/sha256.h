#pragma once
// SHA-256 of a file, read in pieces (OpenSSL libcrypto).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// 64 lower-case hexadecimal digits; none when the file cannot be read.
std::optional<std::string> file_sha256_hex(const std::filesystem::path& path);
std::string sha256_hex(std::string_view bytes);

}  // namespace qv
