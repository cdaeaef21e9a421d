#pragma once
// Every remote service the program talks to, in one record: base addresses,
// the sign-in service identifiers, the crash-analysis key, the updater's
// public key and the artwork host allow-list, plus two deployment hooks for
// the HTTP client (an extra trusted CA and fixed name resolutions).
//
// The defaults are compiled in from config/endpoints.json. At first use the
// process-wide record is those defaults overlaid by the JSON file that the
// environment variable QUORVANE_ENDPOINTS names, if any: an object with any
// subset of the keys below (snake_case, exactly the member names). A file that
// cannot be read, is not a JSON object, has an unknown key or a value of the
// wrong form is ignored as a whole, with one line on standard error.
//
// Tests keep every rule of the program (https only, allow-lists) and point the
// real names at loopback through `resolve` and `ca_file` instead.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

inline constexpr const char* kEndpointsEnvVar = "QUORVANE_ENDPOINTS";

struct Endpoints {
    // Base addresses are scheme and authority (and maybe a path prefix),
    // never with a trailing "/": callers append paths that start with "/".

    // Microsoft account sign-in: "/oauth20_authorize.srf", "/oauth20_token.srf",
    // "/oauth20_desktop.srf" (the redirect address).
    std::string microsoft_oauth_base;
    std::string microsoft_client_id;  // public client id, 16 hex digits
    std::string microsoft_scope;      // names the Xbox Live user authentication service
    // Xbox Live user authentication: "/user/authenticate".
    std::string xbox_user_auth_base;
    std::string xbox_site_name;      // "SiteName" of that request
    std::string xbox_relying_party;  // "RelyingParty" of that request
    // XSTS authorization: "/xsts/authorize".
    std::string xsts_base;
    std::string xsts_relying_party;  // names the game services API
    // Game services API: login with Xbox, profile, skins, capes, session join.
    std::string game_services_base;
    // Player name lookup: "/users/profiles/minecraft/{name}".
    std::string name_lookup_base;
    // Session server: "/session/minecraft/profile/{id}".
    std::string session_server_base;
    // Skin and cape texture downloads.
    std::string textures_base;
    // The game's version manifest: "/mc/game/version_manifest_v2.json".
    std::string version_manifest_base;
    // Version files and client jars (their addresses come from the manifest;
    // this names the host they are expected on).
    std::string game_files_base;
    // Asset object store: "/{first two hex digits}/{hash}".
    std::string asset_objects_base;
    // Library repository (addresses come from the version files).
    std::string libraries_base;
    // Fabric metadata service: "/v2/versions/loader/...".
    std::string fabric_meta_base;
    // Fabric's library repository (addresses come from the loader profile).
    std::string fabric_maven_base;
    // Adoptium API: "/v3/assets/latest/...".
    std::string adoptium_api_base;
    // The Java vendor's download site, shown to the user in crash advice.
    std::string java_download_site;
    // Modrinth API (the front end appends "/v2") and web site ("/mod/{slug}").
    std::string modrinth_api_base;
    std::string modrinth_site_base;
    // The maker's backend: update manifests, crash analysis, mod blacklist,
    // default videos.
    std::string backend_base;
    // The maker's modpack share service: POST "", GET "/{id}".
    std::string share_base;
    // The maker's web site with its "www." host: version catalogue
    // "/minecraftversions/", interface-mod versions "/kevoui/versions/". Its
    // host with and without "www." are the interface mod's allowed hosts.
    std::string website_base;
    // The maker's signaling service (ws:// or wss://, no path).
    std::string signaling_url;
    // Built-in STUN servers of the game tunnel ("stun:host:port").
    std::vector<std::string> stun_urls;

    // Value of the crash-analysis service's "X-API-Key" header. Secret: never
    // logged.
    std::string crash_analysis_api_key;
    // The minisign public key that update packages must be signed with: the
    // Base64 text of the key file. The compiled-in value is a placeholder
    // whose secret key was never kept, so no package verifies until a
    // deployment sets the maker's key.
    std::string updater_public_key;
    // The Discord application whose rich presence the launcher sets (the
    // DISCORD_APPLICATION_ID environment variable wins); empty: presence off
    // unless the variable is set.
    std::string discord_application_id;
    // Hosts that version-tile artwork may come from (lower-case; a host also
    // allows its sub-domains).
    std::vector<std::string> artwork_allowed_hosts;

    // An extra trusted CA certificate file (PEM), trusted beside the system's
    // CA bundle; empty: none. A relative path in an override file is taken
    // relative to that file's folder.
    std::string ca_file;
    // libcurl resolve entries applied to every request: "host:port:address".
    std::vector<std::string> resolve;
    // libcurl connect-to entries applied to every request:
    // "host:port:connect-host:connect-port".
    std::vector<std::string> connect_to;

    bool operator==(const Endpoints&) const = default;
};

// The compiled-in defaults.
const Endpoints& default_endpoints();

// `base` with the keys of `json_text` (a JSON object) replacing its values.
// Relative `ca_file` paths are resolved against `relative_to` when given.
// Errors name the offending key.
std::expected<Endpoints, std::string> overlay_endpoints(const Endpoints& base,
                                                        std::string_view json_text,
                                                        const std::filesystem::path& relative_to = {});

// Reads `file` and overlays it on `base`.
std::expected<Endpoints, std::string> load_endpoints_file(const Endpoints& base,
                                                          const std::filesystem::path& file);

// The record as a JSON object with every key (the override file format).
std::string endpoints_to_json(const Endpoints& endpoints);

// What the web front end needs to know (it talks to these services itself):
// a compact JSON object with signaling_url, stun_urls, modrinth_api_base,
// modrinth_site_base, version_manifest_base, share_base, backend_base and
// website_base (the interface mod's downloads must come from that host).
// Never holds a key or a deployment hook.
std::string frontend_endpoints_json(const Endpoints& endpoints);

// The process-wide record, loaded on first use. Thread-safe; the pointer stays
// valid for its holder even if tests replace the record meanwhile.
std::shared_ptr<const Endpoints> endpoints();

// Test seams. Both replace the process-wide record for every later caller
// (requests already running keep the record they started with).
// Reads QUORVANE_ENDPOINTS again; on error the record becomes the defaults and
// the error is returned.
std::expected<void, std::string> reload_endpoints_for_tests();
void set_endpoints_for_tests(Endpoints endpoints);

}  // namespace qv
