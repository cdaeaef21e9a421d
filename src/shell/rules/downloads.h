#pragma once
// Downloads the page starts (a skin texture saved from the skin editor): who
// may start one, the name it is saved under and the file it gets.
//
// Only the main window's own page may save, and only bytes it holds itself
// (a blob: of the app origin, or a file of the app origin). The page's
// suggested name is reduced to a plain file name, and a file already in the
// download folder is never replaced: the next free "name (n).ext" is taken,
// created exclusively so that two downloads at once cannot pick the same one.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace qv::shell {

// Longest saved name in bytes: leaves room for " (9999)" and the web engine's
// ".download" part file under the usual 255-byte limit of a file name.
inline constexpr size_t kMaxDownloadNameBytes = 200;

// Whether a download may go ahead: the main window, a page on the app origin,
// and a source on the app origin.
bool download_allowed(std::string_view window_label, std::string_view page_url,
                      std::string_view download_url);

// A plain file name from the page's suggestion: control characters and path
// separators become "_", leading and trailing dots and spaces go, the stem is
// cut (on a character boundary, keeping a short extension) to
// kMaxDownloadNameBytes; nothing left gives "download". Invalid UTF-8 is
// replaced.
std::string sanitize_download_name(std::string_view suggested);

// "name (n).ext" for n > 0, `name` itself for 0.
std::string numbered_download_name(std::string_view name, int n);

// Creates `dir` when missing and an empty file in it under the first free
// name of `name`, "name (1).ext", "name (2).ext", …; returns its path. The
// file is created exclusively and never through a symbolic link.
std::expected<std::filesystem::path, std::string> reserve_download_file(const std::filesystem::path& dir,
                                                                        std::string_view name);

}  // namespace qv::shell
