#pragma once
// Downloads of game and mod files over the shared HTTP client: up to three
// attempts (waits of 400 ms and 800 ms), the body streamed into a part file
// beside the target and hashed as it arrives, an empty body refused, and the
// part file renamed over the target only when it is complete and, for
// verified downloads, has the expected SHA-1. A target path therefore never
// holds a partial or corrupt file.
//
// These calls block the calling thread (run them on the blocking pool); they
// log nothing and report no progress.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/digest.h"

namespace qv {

inline constexpr std::string_view kDownloadUserAgent = "Quorvane/1.0";
inline constexpr std::chrono::seconds kDownloadTimeout{600};
inline constexpr int kDownloadAttempts = 3;
inline constexpr std::chrono::milliseconds kDownloadRetryStep{400};  // times the attempt number
inline constexpr std::chrono::milliseconds kVerifyRetryWait{300};

// Numbers the part files of every download of the process.
std::atomic<uint64_t>& part_file_counter();

// The part file of `target` for counter value `n`: the extension replaced by
// "{ext}.part-{pid}-{n}" ("download" when the name has no extension).
std::filesystem::path part_file_path(const std::filesystem::path& target, uint64_t n);

// Fetches `url` into `target`. Errors: "Empty URL for: {}", the system's text
// when the folder cannot be made, "Download failed after 3 attempts ({}): {}".
std::expected<void, std::string> download_with_retries(std::string_view url, const std::filesystem::path& target);

// As download_with_retries, and the body must have the SHA-1 `expected_sha1`
// (40 lower-case hex digits); a mismatch is fetched once more after 300 ms,
// a second one fails with "Downloaded file failed its SHA-1 integrity check
// twice: {}" and leaves no file at the target.
std::expected<void, std::string> download_verified(std::string_view url, const std::filesystem::path& target,
                                                   std::string_view expected_sha1);

// A digest the downloaded bytes must have: lower-case hexadecimal digits.
struct ExpectedHash {
    HashKind kind = HashKind::Sha1;
    std::string hex;
};

// What a failed check does to a file already at the target: game files
// remove it (a stale copy must never be launched), mod files keep it (the
// player's folder loses nothing to a bad download).
enum class OldFileOnMismatch { Remove, Keep };

// download_verified for either kind of digest; the second mismatch fails
// with "Downloaded file failed its SHA-1 integrity check twice: {}" (or
// "SHA-512"). The mismatching bytes never reach the target either way.
std::expected<void, std::string> download_checked(std::string_view url, const std::filesystem::path& target,
                                                  const ExpectedHash& expected,
                                                  OldFileOnMismatch old_file = OldFileOnMismatch::Remove);

// The status as "404 Not Found" ("<unknown status code>" for a code without a
// standard phrase).
std::string http_status_phrase(long status);

}  // namespace qv
