#pragma once
// The game publisher's version manifest, the version-file cache in the
// application data folder ("versions/<id>/<id>.json", checked against the
// manifest's SHA-1 before use) and the resolution of "inheritsFrom" chains.
// Blocking calls; they log nothing.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "records/game_records.h"

namespace qv {

inline constexpr std::string_view kVersionManifestPath = "/mc/game/version_manifest_v2.json";
inline constexpr std::chrono::seconds kVersionManifestTimeout{30};
// Longest "inheritsFrom" chain that is followed (a version and 16 ancestors).
inline constexpr size_t kMaxInheritanceDepth = 16;

// The manifest's address: the version-manifest host setting and the path.
std::string version_manifest_url();

// Three attempts (waits of 400 ms and 800 ms), 30 s each, no User-Agent.
std::expected<VersionManifest, std::string> fetch_version_manifest();

// Why the manifest could not be had. `unreachable`: no attempt got an answer
// from the service (no route, name or connection, a TLS failure, a time-out,
// a reply cut off); a status or body it sent is not "unreachable".
struct ManifestFailure {
    std::string text;  // fetch_version_manifest's text
    bool unreachable = false;
};
std::expected<VersionManifest, ManifestFailure> fetch_version_manifest_for_launch();

// The first entry with exactly this id, or "Version '{}' not found in manifest".
std::expected<ManifestEntry, std::string> find_manifest_entry(const VersionManifest& manifest,
                                                              std::string_view version_id);

// "<app data>/versions/<id>/<id>.json"; the id must be a plain path component.
std::expected<std::filesystem::path, std::string> version_json_path(const std::filesystem::path& app_data,
                                                                    std::string_view version_id);

// Offline starts. Each time a stored version file is found (or made) to
// match the manifest, the SHA-1 it was checked with is kept beside it
// ("<id>.json.sha1"). While the manifest cannot be reached, a stored file
// that still has that SHA-1 stands in for the manifest's entry: the entry
// answered has no address (nothing can be downloaded) and that SHA-1. A file
// stored before digests were kept (none beside it) stands in as it is; a
// digest that is there but no longer matches refuses it. The error is
// `unreachable` (the manifest's failure) when the version was never stored,
// and the refusal's own text (kStoredVersionChanged) when it was stored but
// no longer matches: the network's text would send the player looking for a
// connection the launch does not lack.
void remember_checked_version_file(const std::filesystem::path& version_json, std::string_view sha1);
std::expected<ManifestEntry, std::string> stored_manifest_entry(const std::filesystem::path& app_data,
                                                                std::string_view version_id,
                                                                std::string_view unreachable);
// "{path}" is the stored file.
inline constexpr std::string_view kStoredVersionChanged =
    "The stored version file {path} no longer matches the digest it was checked with, and the version manifest "
    "cannot be reached to fetch it again";

// The verified bytes of a version file: fetches the manifest (every call),
// uses the cached file when its SHA-1 matches, else downloads it. With the
// manifest unreachable, a stored file that passes stored_manifest_entry is
// used; otherwise the manifest's text is the error. A launch that already
// found the manifest unreachable hands in that failure's text: the manifest
// is not asked again (for each parent), the stored file is used or the text
// is the error.
std::expected<std::string, std::string> load_version_json(
    std::string_view version_id, const std::optional<std::string>& unreachable_manifest = std::nullopt);

// Resolves the record's "inheritsFrom" chain from the top down and merges
// each level in; a record without a parent comes back unchanged. A chain
// that returns to a version already on it, or is deeper than 16, fails.
// `unreachable_manifest` as for load_version_json, for every parent.
std::expected<VersionDetails, std::string> load_version_with_inheritance(
    VersionDetails version, const std::optional<std::string>& unreachable_manifest = std::nullopt);

// load_version_json, parse, load_version_with_inheritance.
std::expected<VersionDetails, std::string> load_resolved_version(std::string_view version_id);

}  // namespace qv
