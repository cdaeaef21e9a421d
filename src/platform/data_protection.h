#pragma once
// Protection of secrets at rest for the current user (tokens in the account
// store). A value is sealed with libsodium's secretbox under a per-user
// 32-byte key kept in the application data folder (mode 0600, outside every
// asset scope). Sealed bytes start with a marker, so a reader can tell them
// from a clear value written by an older build.
//
// Anyone who can read the key file can open the values: this guards against
// copies of the store file on their own (backups, bug reports, other users),
// as the per-user protection of the original platform does.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qv::data_protection {

// app_data_dir()/"data-protection.key".
std::filesystem::path key_file_path();

// Seals `clear`. Creates the key file on first use. The result is binary:
// the marker, a random nonce and the box.
std::expected<std::string, std::string> protect(std::string_view clear);

// Opens bytes made by protect(); none when they are not sealed bytes, were
// sealed under another key, were changed, or no key exists.
std::optional<std::string> unprotect(std::string_view sealed);

// Standard Base64 (RFC 4648 alphabet, "=" padding) of `bytes`, and its strict
// reverse (none for anything that is not exactly such a text).
std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace qv::data_protection
