#pragma once
// The in-game interface mod (KevoUI): its version list on the maker's web
// site, the jar it names installed and kept current in a mods folder, restored
// from a local cache of verified jars, and reported phase by phase.
//
// URLs: every interface-mod URL (the version list and each jar) is https, on
// the maker's web site (the host of `website_base` with and without "www."),
// with a path under "/kevoui/". Tests keep these rules and point the real
// names at loopback through the endpoints' `resolve`.
//
// Stored state (all JSON pretty-printed and replaced atomically):
// - ".quorvane-kevoui.json" in the mods folder: the build installed there;
// - "kevoui-external-state.json" in the application data folder: the last
//   build installed per game version, changed only under its store lock, so
//   concurrent installs for different game versions keep each other's entry;
// - "kevoui-cache/<game version>/": the last verified jar per game version.
//
// A jar counts as current only when both its size and its SHA-256 match the
// build; the file name is used trimmed, once it has passed the name rule; the
// mods folder must lie inside the "quorvane-mods" folder of a game directory.
//
// Events: "kevoui:progress" (`KevoUiProgress`, phases "download", "verify",
// "done"), one "mods:progress" per download ("Downloading {file}", 0.85), and
// "[KevoUI] " lines on standard output and on "mods:log".
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/cache_dirs.h"
#include "platform/part_files.h"
#include "records/json.h"
#include "records/kevoui.h"

namespace qv {

class Shell;

namespace fs = std::filesystem;

// ---------------------------------------------------------------- version list

inline constexpr std::string_view kKevoUiPathPrefix = "/kevoui/";
inline constexpr std::string_view kKevoUiVersionsPath = "/kevoui/versions/";
inline constexpr std::chrono::seconds kKevoUiListFreshAge{90};
inline constexpr std::chrono::seconds kKevoUiListFallbackAge{86'400};
inline constexpr std::chrono::seconds kKevoUiListTimeout{30};
inline constexpr std::string_view kKevoUiUserAgent = "Quorvane/1.0";

// A URL that passed the host and scheme rules.
struct KevoUiUrl {
    std::string serialized;  // the parser's form of the whole URL
    std::string host;        // lower case
    std::string path;        // percent-encoded, dot segments resolved, no query or fragment
};

// "Invalid KevoUI URL", "KevoUI URL must be HTTPS", "KevoUI URL host is not
// allowed".
std::expected<KevoUiUrl, std::string> check_kevoui_url(std::string_view text);
// check_kevoui_url and a path under "/kevoui/" ("KevoUI versions URL path is
// not allowed"); the URL's serialisation.
std::expected<std::string, std::string> check_kevoui_versions_url(std::string_view text);
// The same rule for a jar ("KevoUI download URL path is not allowed").
std::expected<void, std::string> check_kevoui_download_url(std::string_view text);
// "https://" + the "www." host + "/kevoui/versions/".
std::string default_kevoui_versions_url();

// The version list ({"versions": [...], ...}) as received, from a 90-second
// cache, or fetched; when the fetch fails, a list of the same URL fetched in
// the last 24 hours is answered instead.
std::expected<json::Value, std::string> fetch_kevoui_manifest(const std::optional<std::string>& url);

// Test seams: forget the cached list; move the cache's clock forward.
void reset_kevoui_manifest_cache_for_tests();
void advance_kevoui_manifest_clock_for_tests(std::chrono::seconds by);

// ---------------------------------------------------------------- names and checks

inline constexpr std::string_view kKevoUiFolderStateFile = ".quorvane-kevoui.json";
inline constexpr std::string_view kKevoUiAppStateFile = "kevoui-external-state.json";
inline constexpr std::string_view kKevoUiCacheFolder = "kevoui-cache";
inline constexpr std::string_view kKevoUiSource = "kevolauncher";

// Trimmed: not empty, no NUL, '/', '\\' or "..", and an interface-mod jar name
// (is_kevoui_jar_name).
bool is_safe_kevoui_filename(std::string_view name);
// Trimmed and lower-cased, when that is 64 hexadecimal digits.
std::optional<std::string> normalize_sha256(std::string_view text);
// Trimmed, trailing '/' and '\\' dropped, ASCII lower case.
std::string kevoui_folder_lock_key(std::string_view folder);
// Milliseconds since the Unix epoch of a trimmed RFC 3339 date-time with
// offset ('T', 't' or ' ' between date and time); none otherwise.
std::optional<int64_t> parse_rfc3339_ms(std::string_view text);
// Now in UTC, whole seconds: 2024-05-01T12:30:00Z.
std::string utc_now_rfc3339();

// The jar exists, is not empty and has the build's size when one is known.
bool kevoui_jar_size_ok(const fs::path& jar, const KevoUiExternalSpec& spec);
// kevoui_jar_size_ok and, when the build names a usable digest, its SHA-256.
bool local_kevoui_jar_ok(const fs::path& jar, const KevoUiExternalSpec& spec);
// The file's SHA-256 (64 lower-case digits) equals `expected` byte for byte.
bool file_sha256_matches(const fs::path& file, std::string_view expected);
// "Downloaded KevoUI file is empty", "KevoUI size mismatch: expected {}, got
// {}", "KevoUI download refused: missing SHA256", "KevoUI SHA256 mismatch", or
// the system's text when the file cannot be examined. `digest` is the one
// computed while downloading, when there is one.
std::expected<void, std::string> verify_kevoui_download(const fs::path& file, const KevoUiExternalSpec& spec,
                                                        const std::optional<std::string>& digest);
// Both build times usable and the recorded one strictly earlier.
bool api_last_updated_is_newer(const std::optional<KevoUiInstallState>& state, const KevoUiExternalSpec& spec);
// "API last_updated ist neuer", "Version hat sich geändert", "lokale
// KevoUI-Datei fehlt oder ist korrupt" (size or SHA-256), or none.
std::optional<std::string> kevoui_reinstall_reason(const std::optional<KevoUiInstallState>& state,
                                                   const KevoUiExternalSpec& spec, const fs::path& jar);

// ---------------------------------------------------------------- state files and cache

// The store's entry for the game version, else the folder's file; never fails.
std::optional<KevoUiInstallState> load_kevoui_install_state(const fs::path& folder, std::string_view minecraft);
// Writes the folder's file, then the store's entry under `state.minecraft`.
std::expected<void, std::string> save_kevoui_install_state(const fs::path& folder, const KevoUiInstallState& state);
// Deletes the folder's file and the store's entry; errors are swallowed.
void clear_kevoui_install_state(const fs::path& folder, std::string_view minecraft);
fs::path kevoui_external_state_path();
// kevoui_cache_dir() is the launch caches' one (game/cache_dirs.h).
// The cache folder of a game version: trimmed, every character but 0-9, A-Z,
// a-z, '.', '_' and '-' replaced by one '_', "unknown" when empty.
fs::path kevoui_version_cache_dir(const fs::path& cache_dir, std::string_view minecraft);

// Places `from` at `to` (hard link, else copy); the source stays.
std::expected<void, std::string> link_or_copy_file(const fs::path& from, const fs::path& to);
// Renames (else copies and deletes) `from` onto `to`; errors are swallowed.
void move_file_replacing(const fs::path& from, const fs::path& to);
// Deletes the interface-mod jars of `folder` other than `keep`; appends the
// deleted names to `removed`.
void remove_other_kevoui_jars(const fs::path& folder, const std::optional<std::string>& keep,
                              std::vector<std::string>& removed);
// A good jar of the build in `folder` (local_kevoui_jar_ok): the one named as
// the build first, else the first other interface-mod jar.
std::optional<fs::path> find_cached_kevoui_jar(const fs::path& folder, const KevoUiExternalSpec& spec);
std::expected<void, std::string> store_kevoui_in_cache(const fs::path& version_dir, const KevoUiExternalSpec& spec,
                                                       const fs::path& jar);
bool restore_kevoui_from_cache(const fs::path& version_dir, const KevoUiExternalSpec& spec, const fs::path& target);

// ---------------------------------------------------------------- reporting

void emit_kevoui_progress(Shell& shell, const KevoUiProgress& progress);
// "[KevoUI] " + text to standard output and "mods:log".
void log_kevoui_line(Shell& shell, std::string_view text);

// ---------------------------------------------------------------- download and install

inline constexpr int kKevoUiDownloadAttempts = 3;
inline constexpr std::chrono::milliseconds kKevoUiRetryStep{400};  // times the attempt number
inline constexpr std::chrono::seconds kKevoUiDownloadTimeout{1800};
inline constexpr std::chrono::milliseconds kKevoUiProgressInterval{100};

struct KevoUiDownload {
    fs::path part_file;  // hidden, in the mods folder
    std::string sha256;  // of the received bytes, lower case
    PartLock lock;       // on the part file, until it is moved into place or removed
};

// Streams the jar into ".{file}.part-{pid}-{ms}" in `folder` (locked while it
// is written, see platform/part_files.h), hashing it on the way, in up to three attempts ("Download-Versuch {}/3 fehlgeschlagen"
// lines); "KevoUI download failed after 3 attempts: {}" after the third.
std::expected<KevoUiDownload, std::string> download_kevoui_jar(Shell& shell, std::string_view url,
                                                               const fs::path& folder, const std::string& filename,
                                                               const std::string& version,
                                                               std::optional<uint64_t> expected_size);

// Makes `folder` hold exactly the build `spec` describes. Every failure of the
// work is answered as status "failed" with its text.
KevoUiEnsureResult ensure_kevoui_external(Shell& shell, const fs::path& folder, KevoUiExternalSpec spec);

}  // namespace qv
