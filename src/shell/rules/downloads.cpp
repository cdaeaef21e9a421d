/*
 * Decides whether a page may save a file, cleans the name it suggests and claims a file on disk
 * under that name. The steps share no state and do not call each other's checks:
 * reserve_download_file joins the name to the folder as given, so the name has to pass through
 * sanitize_download_name first.
 */
#include "shell/rules/downloads.h"

#include <fcntl.h>

#include <cerrno>
#include <system_error>

#include "platform/os_error.h"
#include "platform/unique_fd.h"
#include "platform/utf8.h"
#include "shell/rules/access_control.h"

namespace qv::shell {

namespace {

constexpr std::string_view kAppOriginSlash = "app://localhost/";
constexpr size_t kMaxExtensionBytes = 16;
constexpr int kMaxNumber = 9999;

bool is_trimmed(char c) { return c == '.' || c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_trimmed(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_trimmed(s.back())) s.remove_suffix(1);
    return s;
}

// The extension with its dot, when the name has a short one after a stem.
size_t extension_start(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name.size() - dot > kMaxExtensionBytes + 1)
        return name.size();
    return dot;
}

}  // namespace

bool download_allowed(std::string_view window_label, std::string_view page_url,
                      std::string_view download_url) {
    // The slash that ends the origin matters: without it, a host that merely begins with
    // "localhost" would match the prefix too.
    if (window_label != kMainWindow || !page_url.starts_with(kAppOriginSlash)) return false;
    if (download_url.starts_with("blob:")) download_url.remove_prefix(5);
    return download_url.starts_with(kAppOriginSlash);
}

std::string sanitize_download_name(std::string_view suggested) {
    const std::string text = utf8_lossy(suggested);
    std::string plain;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') {
            // A run of replaced characters gives one "_": "../../x" becomes ".._.._x", and
            // trimming then leaves "_.._x".
            if (plain.empty() || plain.back() != '_') plain += '_';
        } else {
            plain += static_cast<char>(c);
        }
    }
    std::string_view name = trim(plain);
    std::string out(name);
    if (out.size() > kMaxDownloadNameBytes) {
        const size_t ext_at = extension_start(name);
        const std::string_view ext = name.substr(ext_at);
        std::string_view stem = name.substr(0, ext_at);
        // The cut can expose a space or dot at the end of the stem, so it is trimmed again before
        // the extension goes back on.
        stem = trim(stem.substr(0, utf8_cut(stem, kMaxDownloadNameBytes - ext.size())));
        out = std::string(stem) + std::string(ext);
    }
    if (out.empty()) return "download";
    return out;
}

std::string numbered_download_name(std::string_view name, int n) {
    if (n <= 0) return std::string(name);
    const size_t ext_at = extension_start(name);
    return std::string(name.substr(0, ext_at)) + " (" + std::to_string(n) + ")" +
           std::string(name.substr(ext_at));
}

std::expected<std::filesystem::path, std::string> reserve_download_file(const std::filesystem::path& dir,
                                                                        std::string_view name) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected("Could not create " + dir.string() + ": " + os_error_text(ec));
    for (int n = 0; n <= kMaxNumber; ++n) {
        std::filesystem::path candidate = dir / numbered_download_name(name, n);
        // O_EXCL makes the test for a free name and the creation one step; a symbolic link at that
        // name, even a dangling one, counts as taken.
        UniqueFd fd(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
        if (fd) return candidate;
        // Only a taken name is worth another number; other errors, such as a missing write
        // permission, end the search at once.
        if (errno != EEXIST) return std::unexpected("Could not create " + candidate.string() + ": " + os_error_text(errno));
    }
    return std::unexpected("No free name for " + std::string(name) + " in " + dir.string());
}

}  // namespace qv::shell
