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

std::expected<VersionManifest, std::string> manifest_attempt() {
    http::Request req;
    req.url = version_manifest_url();
    req.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kVersionManifestTimeout);
    auto res = http::send(req);
    if (!res) return std::unexpected("Version manifest request failed: " + res.error());
    if (res->status >= 400 && res->status <= 599)
        return std::unexpected("Version manifest server error: " + http::status_error_text(res->status, req.url));
    auto manifest = parse_version_manifest_json(res->body);
    if (!manifest) return std::unexpected("Invalid version manifest: " + manifest.error());
    return std::move(*manifest);
}

std::expected<VersionDetails, std::string> resolve_chain(VersionDetails child, std::vector<std::string>& chain) {
    if (!child.inheritsFrom) return child;
    std::string parent_id = std::move(*child.inheritsFrom);
    child.inheritsFrom.reset();
    for (const auto& seen : chain) {
        if (seen != parent_id) continue;
        std::string path;
        for (const auto& id : chain) path += id + " → ";
        return std::unexpected("Version inheritance loops back to '" + parent_id + "': " + path + parent_id);
    }
    if (chain.size() > kMaxInheritanceDepth)
        return std::unexpected("Version inheritance of '" + chain.front() + "' is deeper than " +
                               std::to_string(kMaxInheritanceDepth) + " levels");
    auto bytes = load_version_json(parent_id);
    if (!bytes) return std::unexpected(bytes.error());
    auto parent = parse_version_details_json(*bytes);
    if (!parent) return std::unexpected(parent.error());
    chain.push_back(parent_id);
    auto resolved = resolve_chain(std::move(*parent), chain);
    if (!resolved) return resolved;
    return merge_inherited_version(std::move(*resolved), std::move(child));
}

}  // namespace

std::string version_manifest_url() { return endpoints()->version_manifest_base + std::string(kVersionManifestPath); }

std::expected<VersionManifest, std::string> fetch_version_manifest() {
    std::string last_error;
    for (int n = 1; n <= kDownloadAttempts; ++n) {
        auto r = manifest_attempt();
        if (r) return r;
        last_error = std::move(r.error());
        if (n < kDownloadAttempts) std::this_thread::sleep_for(kDownloadRetryStep * n);
    }
    return std::unexpected("Could not load the Minecraft version manifest after 3 attempts: " + last_error);
}

std::expected<ManifestEntry, std::string> find_manifest_entry(const VersionManifest& manifest,
                                                              std::string_view version_id) {
    for (const auto& e : manifest.versions)
        if (e.id == version_id) return e;
    return std::unexpected("Version '" + std::string(version_id) + "' not found in manifest");
}

std::expected<fs::path, std::string> version_json_path(const fs::path& app_data, std::string_view version_id) {
    if (auto r = check_path_component(version_id); !r) return std::unexpected(r.error());
    std::string id(version_id);
    return app_data / "versions" / id / (id + ".json");
}

std::expected<std::string, std::string> load_version_json(std::string_view version_id) {
    auto file = version_json_path(paths::app_data_dir(), version_id);
    if (!file) return std::unexpected(file.error());
    auto manifest = fetch_version_manifest();
    if (!manifest) return std::unexpected(manifest.error());
    auto entry = find_manifest_entry(*manifest, version_id);
    if (!entry) return std::unexpected(entry.error());
    if (auto r = create_dirs(file->parent_path()); !r) return std::unexpected(r.error());
    if (!file_sha1_matches(*file, entry->sha1))
        if (auto r = download_verified(entry->url, *file, entry->sha1); !r) return std::unexpected(r.error());
    return read_file(*file);
}

std::expected<VersionDetails, std::string> load_version_with_inheritance(VersionDetails version) {
    std::vector<std::string> chain{version.id};
    return resolve_chain(std::move(version), chain);
}

std::expected<VersionDetails, std::string> load_resolved_version(std::string_view version_id) {
    auto bytes = load_version_json(version_id);
    if (!bytes) return std::unexpected(bytes.error());
    auto v = parse_version_details_json(*bytes);
    if (!v) return std::unexpected(v.error());
    return load_version_with_inheritance(std::move(*v));
}

}  // namespace qv
