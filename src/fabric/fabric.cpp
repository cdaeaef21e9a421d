/*
 * Finds a Fabric loader for a game version and turns its launch profile into a main class and a
 * list of local jars. The metadata service is asked for the loader list, then for the profile of
 * the loader picked from it; the jars come from the addresses the profile names. A downloaded
 * profile that reads is kept on disk when the caller gives a path, and is consulted only when the
 * service sends no reply at all. An empty list, or an HTTP error to the first request, leads to a
 * launch without Fabric instead of a failure.
 */
#include "fabric/fabric.h"

#include <optional>

#include "game/launch_log.h"
#include "game/libraries.h"
#include "net/download.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "platform/digest.h"
#include "platform/path_component.h"
#include "platform/store_file.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

// Keeps three outcomes apart: a list that was read (possibly empty), a reply that was of no use
// (no list, `unreachable` false) and no reply (`unreachable` true). Only the last lets the callers
// turn to a stored profile.
struct QuietLoaderList {
    std::optional<std::vector<LoaderListEntry>> list;
    bool unreachable = false;  // the request got no reply
};

QuietLoaderList fetch_loader_list_quietly(std::string_view game_version) {
    http::Request req;
    req.url = fabric_loader_list_url(game_version);
    auto res = http::send(req);
    // No reply is told apart from a bad one: an HTTP error or a body that does not parse returns
    // the plain {} below, which leaves `unreachable` false.
    if (!res) return {std::nullopt, true};
    if (!res->ok()) return {};
    auto list = parse_loader_list_json(res->body);
    if (!list) return {};
    return {std::move(*list)};
}

// The stored profile, when it is there and still reads.
std::optional<FabricProfile> read_stored_profile(const fs::path& file) {
    // An empty path means the caller keeps no profile. A file that cannot be read or no longer
    // parses gives the same empty result, so callers have one case to handle.
    if (file.empty()) return std::nullopt;
    auto text = read_file(file);
    if (!text) return std::nullopt;
    auto profile = parse_fabric_profile_json(*text);
    if (!profile) return std::nullopt;
    return std::move(*profile);
}

// Lets a base address with or without a final slash join to a relative path with exactly one slash
// between them.
std::string trim_trailing_slashes(std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return std::string(s);
}

}  // namespace

std::string percent_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: as a negative signed char, a UTF-8 byte such as 0xC3 would make
    // the table index below negative.
    for (unsigned char c : text) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            // High half first: '+' is 0x2B, so hex[2] and hex[11] give "%2B".
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xf]);
        }
    }
    return out;
}

// The version is encoded as one path segment, so a slash or a space in it becomes "%2F" or "%20"
// and cannot change the route.
std::string fabric_loader_list_url(std::string_view game_version) {
    return endpoints()->fabric_meta_base + "/v2/versions/loader/" + percent_encode(game_version);
}

std::string fabric_profile_url(std::string_view game_version, std::string_view loader_version) {
    return fabric_loader_list_url(game_version) + "/" + percent_encode(loader_version) + "/profile/json";
}

// Follows the same rule as the start of resolve_fabric_for_launch. If the two drift apart, the
// answer given here no longer matches what a launch does.
bool check_fabric_available(std::string_view game_version, const fs::path& stored_profile) {
    const QuietLoaderList available = fetch_loader_list_quietly(game_version);
    if (available.unreachable) return read_stored_profile(stored_profile).has_value();
    return available.list && !available.list->empty();
}

// Returns a pointer into `loaders`, so the vector must outlive its use; null only for an empty
// list. List order decides: from A (unstable), B (stable), C (stable) it picks B.
const LoaderInfo* pick_fabric_loader(const std::vector<LoaderListEntry>& loaders) {
    for (const auto& e : loaders)
        if (e.loader.stable) return &e.loader;
    return loaders.empty() ? nullptr : &loaders.front().loader;
}

std::expected<FabricLaunch, std::string> resolve_fabric_for_launch(
    Shell& shell, std::vector<std::string>& lines, std::string_view game_version, const fs::path& mods_dir,
    const fs::path& libraries_dir, const std::function<bool(const fs::path&)>& is_fabric_mod_jar,
    const fs::path& stored_profile) {
    auto log = [&](std::string line) { launch_log(shell, lines, std::move(line)); };
    const std::string mc(game_version);
    log("");
    log("─── [Fabric] Loader ──────────────────────");

    // The quiet request decides between the three branches below: stored profile, launch without
    // Fabric, or a full download of list and profile.
    const QuietLoaderList available = fetch_loader_list_quietly(game_version);
    std::optional<FabricProfile> profile;
    if (available.unreachable) profile = read_stored_profile(stored_profile);
    if (profile) {
        log("  Fabric Meta unreachable: using the stored loader profile");
        emit_launch_progress(shell, "Resolving Fabric Loader...", 0.045f);
    } else if (!available.list || available.list->empty()) {
        // Also reached when the service is unreachable and no stored profile reads, because the
        // list is missing then too.
        log("  Fabric is not available for Minecraft " + mc + " — launching without Fabric loader.");
        log("  Fabric mods will be skipped; other mods (e.g. Forge) may still run if the version supports them.");
        std::error_code ec;
        fs::directory_iterator it(mods_dir, ec), end;
        // The scan only feeds the log, so errors are not passed on: a missing mods folder sets
        // `ec` at construction and the loop never starts, and an error midway ends it.
        for (; !ec && it != end; it.increment(ec)) {
            const fs::path& p = it->path();
            if (p.extension() != ".jar") continue;
            if (is_fabric_mod_jar && is_fabric_mod_jar(p)) log("  Skipped Fabric mod: " + p.filename().string());
        }
        return FabricLaunch{};
    } else {
        emit_launch_progress(shell, "Resolving Fabric Loader...", 0.045f);
        const std::string list_url = fabric_loader_list_url(game_version);
        // The list is requested a second time, now keeping the error texts. From here on a failure
        // ends the step with an error, even when a stored profile exists.
        http::Request list_req;
        list_req.url = list_url;
        auto list_res = http::send(list_req);
        if (!list_res) return std::unexpected("Fabric Loader: Fabric Meta nicht erreichbar: " + list_res.error());
        if (!list_res->ok())
            return std::unexpected("Fabric Loader: Fabric Meta antwortete mit HTTP " +
                                   http_status_phrase(list_res->status) + " für Minecraft " + mc);
        auto loaders = parse_loader_list_json(list_res->body);
        if (!loaders) return std::unexpected("Fabric Loader: Ungültige Fabric-Meta-Antwort: " + loaders.error());
        // Points into `*loaders`, which has to stay alive until the profile address is built.
        const LoaderInfo* loader = pick_fabric_loader(*loaders);
        if (!loader)
            return std::unexpected("Fabric Loader: Kein Fabric Loader für Minecraft " + mc +
                                   " verfügbar (zu alt/zu neu?)");
        log("  Loader version: " + loader->version);

        http::Request profile_req;
        profile_req.url = fabric_profile_url(game_version, loader->version);
        auto profile_res = http::send(profile_req);
        if (!profile_res)
            return std::unexpected("Fabric profile: Fabric-Profil nicht erreichbar: " + profile_res.error());
        if (!profile_res->ok())
            return std::unexpected("Fabric profile: Fabric-Profil HTTP " + http_status_phrase(profile_res->status));
        // Parsed before it is stored, so a reply that does not read never replaces a stored
        // profile that does.
        auto read = parse_fabric_profile_json(profile_res->body);
        if (!read) return std::unexpected("Fabric profile: Ungültiges Fabric-Profil: " + read.error());
        profile = std::move(*read);
        // Kept for a start while the service cannot be reached; a start
        // without it only needs the service, as before.
        if (!stored_profile.empty() && read_file(stored_profile).value_or("") != profile_res->body)
            (void)write_file_atomic(stored_profile, profile_res->body);
    }

    log("  Main class:  " + profile->mainClass);
    log("  Extra libs:  " + std::to_string(profile->libraries.size()));
    emit_launch_progress(shell, "Downloading Fabric Loader libraries...", 0.05f);

    FabricLaunch out;
    out.active = true;
    out.main_class = profile->mainClass;
    for (const auto& lib : profile->libraries) {
        auto rel = maven_path(lib.name);
        // A coordinate that yields no path is left out of the result without an error.
        if (!rel) continue;
        // The path comes from profile text, so it is checked before it is joined to the library
        // folder and written to.
        if (auto r = check_relative_path(*rel); !r) return std::unexpected("Fabric libraries: " + r.error());
        fs::path file = libraries_dir / *rel;
        const std::string url = trim_trailing_slashes(lib.url) + "/" + *rel;
        if (lib.sha1) {
            // With a digest the jar is checked, cached or not.
            if (!file_sha1_matches(file, *lib.sha1))
                if (auto r = download_verified(url, file, *lib.sha1); !r)
                    return std::unexpected("Fabric libraries: " + r.error());
        } else {
            // Without a digest, the only test for a cached jar is that it exists and is not empty;
            // file_size reports a missing file through `ec`.
            std::error_code ec;
            auto size = fs::file_size(file, ec);
            if (ec || size == 0)
                if (auto r = download_with_retries(url, file); !r)
                    return std::unexpected("Fabric libraries: " + r.error());
        }
        // `file` is moved last because the checks and downloads above still need it.
        out.libraries.emplace_back(lib.name, std::move(file));
    }
    if (auto r = create_dirs(mods_dir); !r) return std::unexpected(r.error());
    log("  Mods folder: " + mods_dir.string());
    return out;
}

}  // namespace qv
