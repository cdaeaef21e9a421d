/*
 * Finds a version's JSON file by way of the online manifest, keeps a checked copy on disk, and
 * folds a version and its ancestors into one record. The loaders share load_version_json_noting,
 * which decides between the manifest and the stored copy, and resolve_chain calls it once per
 * ancestor. The text of a failed manifest request travels by reference through that recursion, so
 * one outage costs a single round of attempts. Errors come back as text; ManifestFailure also says
 * whether the stored copy may stand in.
 */
#include "game/version_files.h"

#include <thread>
#include <vector>

#include "game/version_merge.h"
#include "net/download.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "platform/digest.h"
#include "platform/path_component.h"
#include "platform/paths.h"
#include "platform/store_file.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

// A failed send is the one case marked unreachable. An error status or a body that does not parse
// leaves the flag at false, because the service did answer.
std::expected<VersionManifest, ManifestFailure> manifest_attempt() {
    http::Request req;
    req.url = version_manifest_url();
    req.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kVersionManifestTimeout);
    auto res = http::send(req);
    if (!res) return std::unexpected(ManifestFailure{"Version manifest request failed: " + res.error(), true});
    if (res->status >= 400 && res->status <= 599)
        return std::unexpected(
            ManifestFailure{"Version manifest server error: " + http::status_error_text(res->status, req.url)});
    auto manifest = parse_version_manifest_json(res->body);
    if (!manifest) return std::unexpected(ManifestFailure{"Invalid version manifest: " + manifest.error()});
    return std::move(*manifest);
}

// Appends to the whole name instead of swapping the extension, so 1.20.json gives 1.20.json.sha1.
std::filesystem::path checked_digest_path(const fs::path& version_json) {
    fs::path p = version_json;
    p += ".sha1";
    return p;
}

// load_version_json; a manifest found unreachable here is noted in
// `unreachable_manifest`, so the next level does not ask it again.
std::expected<std::string, std::string> load_version_json_noting(std::string_view version_id,
                                                                 std::optional<std::string>& unreachable_manifest);

// Climbs to the root first and merges on the way back, so each merge gets a fully resolved parent.
// For A inheriting from B and B from C, C returns unchanged, B is merged over C, and A over that
// result. `chain` holds the ids visited so far and must not be empty, since the depth error reads
// its front.
std::expected<VersionDetails, std::string> resolve_chain(VersionDetails child, std::vector<std::string>& chain,
                                                        std::optional<std::string>& unreachable_manifest) {
    if (!child.inheritsFrom) return child;
    std::string parent_id = std::move(*child.inheritsFrom);
    child.inheritsFrom.reset();
    // Checked before the parent is loaded: with A and B on the chain and A as the next parent, the
    // text reads A → B → A.
    for (const auto& seen : chain) {
        if (seen != parent_id) continue;
        std::string path;
        for (const auto& id : chain) path += id + " → ";
        return std::unexpected("Version inheritance loops back to '" + parent_id + "': " + path + parent_id);
    }
    // The chain counts the starting version too: at 17 entries, 16 ancestors are already loaded
    // and a further one is refused.
    if (chain.size() > kMaxInheritanceDepth)
        return std::unexpected("Version inheritance of '" + chain.front() + "' is deeper than " +
                               std::to_string(kMaxInheritanceDepth) + " levels");
    auto bytes = load_version_json_noting(parent_id, unreachable_manifest);
    if (!bytes) return std::unexpected(bytes.error());
    auto parent = parse_version_details_json(*bytes);
    if (!parent) return std::unexpected(parent.error());
    chain.push_back(parent_id);
    auto resolved = resolve_chain(std::move(*parent), chain, unreachable_manifest);
    if (!resolved) return resolved;
    return merge_inherited_version(std::move(*resolved), std::move(child));
}

}  // namespace

std::string version_manifest_url() { return endpoints()->version_manifest_base + std::string(kVersionManifestPath); }

std::expected<VersionManifest, ManifestFailure> fetch_version_manifest_for_launch() {
    ManifestFailure last;
    bool unreachable = true;
    for (int n = 1; n <= kDownloadAttempts; ++n) {
        auto r = manifest_attempt();
        if (r) return std::move(*r);
        last = std::move(r.error());
        // One answered attempt is enough to clear the flag: time-out, status 503, time-out ends as
        // false, and the stored copy is then not used.
        unreachable = unreachable && last.unreachable;
        if (n < kDownloadAttempts) std::this_thread::sleep_for(kDownloadRetryStep * n);
    }
    return std::unexpected(
        ManifestFailure{"Could not load the Minecraft version manifest after 3 attempts: " + last.text, unreachable});
}

std::expected<VersionManifest, std::string> fetch_version_manifest() {
    auto r = fetch_version_manifest_for_launch();
    if (!r) return std::unexpected(std::move(r.error().text));
    return std::move(*r);
}

std::expected<ManifestEntry, std::string> find_manifest_entry(const VersionManifest& manifest,
                                                              std::string_view version_id) {
    for (const auto& e : manifest.versions)
        if (e.id == version_id) return e;
    return std::unexpected("Version '" + std::string(version_id) + "' not found in manifest");
}

std::expected<fs::path, std::string> version_json_path(const fs::path& app_data, std::string_view version_id) {
    // The id becomes both a folder and a file name, so it is checked before it is joined to the
    // path.
    if (auto r = check_path_component(version_id); !r) return std::unexpected(r.error());
    std::string id(version_id);
    return app_data / "versions" / id / (id + ".json");
}

void remember_checked_version_file(const fs::path& version_json, std::string_view sha1) {
    const fs::path digest = checked_digest_path(version_json);
    // Runs on each load that goes through the manifest, so an unchanged digest is not written
    // again.
    if (read_file(digest).value_or("") == sha1) return;
    // Without it the version only starts while the manifest can be reached,
    // as before: not worth failing a launch for.
    (void)write_file_atomic(digest, sha1);
}

std::expected<ManifestEntry, std::string> stored_manifest_entry(const fs::path& app_data, std::string_view version_id,
                                                                std::string_view unreachable) {
    auto file = version_json_path(app_data, version_id);
    if (!file) return std::unexpected(std::string(unreachable));
    std::error_code ec;
    if (!fs::is_regular_file(*file, ec)) return std::unexpected(std::string(unreachable));
    const fs::path digest = checked_digest_path(*file);
    // An error from exists() does not count as "no digest": it goes on to the read below, where a
    // digest that cannot be read refuses the file.
    if (!fs::exists(digest, ec) && !ec) {
        // Stored by a build that kept no digest: only a verified download is
        // ever renamed into place, so the file as it stands is the checked one.
        auto own = file_sha1_hex(*file);
        if (!own) return std::unexpected(std::string(unreachable));
        return ManifestEntry{std::string(version_id), "", std::move(*own)};
    }
    auto sha1 = read_file(digest);
    // The format is tested before the file is compared, so a cut-off or otherwise malformed digest
    // is refused just like a mismatch.
    if (!sha1 || !is_sha1_hex(*sha1) || !file_sha1_matches(*file, *sha1)) {
        std::string text(kStoredVersionChanged);
        // Replaces the six characters of "{path}". The constant must keep that marker, or find()
        // gives npos and replace() throws.
        text.replace(text.find("{path}"), 6, file->string());
        return std::unexpected(std::move(text));
    }
    return ManifestEntry{std::string(version_id), "", std::move(*sha1)};
}

namespace {

std::expected<std::string, std::string> load_version_json_noting(std::string_view version_id,
                                                                 std::optional<std::string>& unreachable_manifest) {
    const fs::path app_data = paths::app_data_dir();
    auto file = version_json_path(app_data, version_id);
    if (!file) return std::unexpected(file.error());
    if (!unreachable_manifest) {
        auto manifest = fetch_version_manifest_for_launch();
        if (manifest) {
            auto entry = find_manifest_entry(*manifest, version_id);
            // A manifest that was reached has the final say: an id it does not list fails even if
            // a file for it is stored.
            if (!entry) return std::unexpected(entry.error());
            if (auto r = create_dirs(file->parent_path()); !r) return std::unexpected(r.error());
            if (!file_sha1_matches(*file, entry->sha1))
                if (auto r = download_verified(entry->url, *file, entry->sha1); !r) return std::unexpected(r.error());
            // Reached both for a cached match and for a new download, so a later offline start has
            // a digest either way.
            remember_checked_version_file(*file, entry->sha1);
            return read_file(*file);
        }
        // The service answered, only not usefully, so the stored copy does not stand in.
        if (!manifest.error().unreachable) return std::unexpected(std::move(manifest.error().text));
        unreachable_manifest = std::move(manifest.error().text);
    }
    // Only pass or fail matters here; the entry itself, with its empty address, is dropped.
    if (auto stored = stored_manifest_entry(app_data, version_id, *unreachable_manifest); !stored)
        return std::unexpected(std::move(stored.error()));
    return read_file(*file);
}

}  // namespace

std::expected<std::string, std::string> load_version_json(std::string_view version_id,
                                                          const std::optional<std::string>& unreachable_manifest) {
    // Works on a copy, so a failure noted during the load does not reach the caller's value.
    std::optional<std::string> noted = unreachable_manifest;
    return load_version_json_noting(version_id, noted);
}

std::expected<VersionDetails, std::string> load_version_with_inheritance(
    VersionDetails version, const std::optional<std::string>& unreachable_manifest) {
    // The id is copied before the record is moved below. It starts the loop check, so an ancestor
    // that names this version is caught.
    std::vector<std::string> chain{version.id};
    std::optional<std::string> noted = unreachable_manifest;
    return resolve_chain(std::move(version), chain, noted);
}

std::expected<VersionDetails, std::string> load_resolved_version(std::string_view version_id) {
    // Shared by the first load and the whole chain: if the manifest is unreachable for the version
    // itself, its ancestors go straight to their stored files.
    std::optional<std::string> unreachable_manifest;
    auto bytes = load_version_json_noting(version_id, unreachable_manifest);
    if (!bytes) return std::unexpected(bytes.error());
    auto v = parse_version_details_json(*bytes);
    if (!v) return std::unexpected(v.error());
    std::vector<std::string> chain{v->id};
    return resolve_chain(std::move(*v), chain, unreachable_manifest);
}

}  // namespace qv
