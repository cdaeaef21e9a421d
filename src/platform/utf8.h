#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace qv {

// Decodes bytes as UTF-8, replacing each invalid sequence (its maximal
// valid prefix, or one byte) with U+FFFD. Valid input comes back unchanged.
std::string utf8_lossy(std::string_view bytes);

// Appends the UTF-8 form of the code point `cp`.
void append_utf8(std::string& out, char32_t cp);

// The length of the longest prefix of `bytes`, at most `limit` bytes, that
// does not end inside a multi-byte sequence. Used to cut long text safely.
size_t utf8_cut(std::string_view bytes, size_t limit);

// A path as text for logs and messages: its bytes, with invalid UTF-8
// replaced, so any file name can be shown.
inline std::string path_text(const std::filesystem::path& p) { return utf8_lossy(p.native()); }

}  // namespace qv

namespace qv {

// True when `bytes` is valid UTF-8 as a whole.
bool is_valid_utf8(std::string_view bytes);

}  // namespace qv
