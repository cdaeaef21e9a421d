/*
 * Loads, checks and publishes the process-wide record of service addresses. A table of keys drives
 * the work: each JSON value is matched to its row, checked by the rule for that row's kind, and
 * stored through the row's member pointer, and the same table writes the record back out as JSON.
 * The compiled-in text goes through this path first and must be complete; an override file is then
 * laid over the result and is taken whole or not at all. The published record sits behind a mutex
 * as a shared pointer to const data, so a replacement swaps the pointer and leaves holders of the
 * old record undisturbed.
 */
#include "net/endpoints.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>
#include <variant>

#include "platform/decimal.h"

namespace qv {

namespace embedded {
// config/endpoints.json, compiled in by the build.
extern const std::string_view endpoints_json;
}  // namespace embedded

namespace {

using nlohmann::ordered_json;
namespace fs = std::filesystem;

// Selects the rule check_string applies. For the list kinds the rule is applied to one entry at a
// time, so an empty list passes without a check.
enum class Kind {
    http_base,    // http:// or https:// address; trailing '/' dropped
    ws_url,       // ws:// or wss:// address
    text,         // any text
    host_list,    // host names, lower-cased
    stun_list,    // "stun:" / "turn:" / "turns:" addresses
    file,         // a path; empty means none
    resolve_list, // "host:port:address"
    connect_list, // "host:port:connect-host:connect-port"
};

using Member = std::variant<std::string Endpoints::*, std::vector<std::string> Endpoints::*>;

// One row of the key table. The alternative held by `member` decides whether the JSON value must
// be a string or an array of strings, so `kind` and `member` have to agree: the list kinds go with
// vector members, the others with string members.
struct Field {
    const char* key;
    Kind kind;
    Member member;
};

// Keys in the order of the record and of the written form.
const Field kFields[] = {
    {"microsoft_oauth_base", Kind::http_base, &Endpoints::microsoft_oauth_base},
    {"microsoft_client_id", Kind::text, &Endpoints::microsoft_client_id},
    {"microsoft_scope", Kind::text, &Endpoints::microsoft_scope},
    {"xbox_user_auth_base", Kind::http_base, &Endpoints::xbox_user_auth_base},
    {"xbox_site_name", Kind::text, &Endpoints::xbox_site_name},
    {"xbox_relying_party", Kind::text, &Endpoints::xbox_relying_party},
    {"xsts_base", Kind::http_base, &Endpoints::xsts_base},
    {"xsts_relying_party", Kind::text, &Endpoints::xsts_relying_party},
    {"game_services_base", Kind::http_base, &Endpoints::game_services_base},
    {"name_lookup_base", Kind::http_base, &Endpoints::name_lookup_base},
    {"session_server_base", Kind::http_base, &Endpoints::session_server_base},
    {"textures_base", Kind::http_base, &Endpoints::textures_base},
    {"version_manifest_base", Kind::http_base, &Endpoints::version_manifest_base},
    {"game_files_base", Kind::http_base, &Endpoints::game_files_base},
    {"asset_objects_base", Kind::http_base, &Endpoints::asset_objects_base},
    {"libraries_base", Kind::http_base, &Endpoints::libraries_base},
    {"fabric_meta_base", Kind::http_base, &Endpoints::fabric_meta_base},
    {"fabric_maven_base", Kind::http_base, &Endpoints::fabric_maven_base},
    {"adoptium_api_base", Kind::http_base, &Endpoints::adoptium_api_base},
    {"java_download_site", Kind::http_base, &Endpoints::java_download_site},
    {"modrinth_api_base", Kind::http_base, &Endpoints::modrinth_api_base},
    {"modrinth_site_base", Kind::http_base, &Endpoints::modrinth_site_base},
    {"backend_base", Kind::http_base, &Endpoints::backend_base},
    {"share_base", Kind::http_base, &Endpoints::share_base},
    {"website_base", Kind::http_base, &Endpoints::website_base},
    {"signaling_url", Kind::ws_url, &Endpoints::signaling_url},
    {"stun_urls", Kind::stun_list, &Endpoints::stun_urls},
    {"crash_analysis_api_key", Kind::text, &Endpoints::crash_analysis_api_key},
    {"updater_public_key", Kind::text, &Endpoints::updater_public_key},
    {"discord_application_id", Kind::text, &Endpoints::discord_application_id},
    {"artwork_allowed_hosts", Kind::host_list, &Endpoints::artwork_allowed_hosts},
    {"ca_file", Kind::file, &Endpoints::ca_file},
    {"resolve", Kind::resolve_list, &Endpoints::resolve},
    {"connect_to", Kind::connect_list, &Endpoints::connect_to},
};

// Lower-cases only `s`, so `prefix` must already be lower-case or it will not match.
bool starts_with_ci(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    return true;
}

// Scheme followed by a non-empty authority.
bool has_scheme_and_host(std::string_view url, std::initializer_list<std::string_view> schemes) {
    for (auto scheme : schemes) {
        if (starts_with_ci(url, scheme) && url.size() > scheme.size() &&
            url[scheme.size()] != '/' && url.find_first_of(" \t\r\n") == std::string_view::npos)
            return true;
    }
    return false;
}

// Returns the value in the form it is stored in, or an error text that starts with the quoted key.
// `value` is taken by copy because several kinds normalise it in place.
std::expected<std::string, std::string> check_string(const Field& f, std::string value,
                                                     const fs::path& relative_to) {
    std::string key = f.key;
    switch (f.kind) {
        case Kind::http_base:
            while (!value.empty() && value.back() == '/') value.pop_back();
            if (!has_scheme_and_host(value, {"http://", "https://"}))
                return std::unexpected("\"" + key +
                                       "\" must be an http:// or https:// address with a host");
            return value;
        case Kind::ws_url:
            if (!has_scheme_and_host(value, {"ws://", "wss://"}))
                return std::unexpected("\"" + key +
                                       "\" must be a ws:// or wss:// address with a host");
            return value;
        case Kind::file:
            // Without `relative_to` a relative path is left as it is and so depends on the working
            // directory. With "/etc/qv" as the folder, "certs/../ca.pem" becomes "/etc/qv/ca.pem".
            if (!value.empty() && !relative_to.empty() && fs::path(value).is_relative())
                value = (relative_to / value).lexically_normal().string();
            if (!value.empty()) {
                std::error_code ec;
                // With `ec` passed, a failed lookup yields false instead of an exception and ends
                // in the same error as a missing file.
                if (!fs::is_regular_file(value, ec))
                    return std::unexpected("\"" + key + "\" names no readable file: " + value);
            }
            return value;
        case Kind::host_list:
            for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // Refusing "/", ":" and "@" keeps out schemes, ports, paths and user names, none of
            // which belong in a bare host name.
            if (value.empty() || value.find_first_of("/:@ \t") != std::string::npos)
                return std::unexpected("\"" + key + "\" must hold bare host names, not \"" +
                                       value + "\"");
            return value;
        case Kind::stun_list:
            if (!has_scheme_and_host(value, {"stun:", "turn:", "turns:"}))
                return std::unexpected("\"" + key +
                                       "\" must hold stun: or turn: addresses, not \"" + value +
                                       "\"");
            return value;
        case Kind::resolve_list:
        case Kind::connect_list: {
            // host:port:rest — the rest may itself hold colons (IPv6, ports).
            std::size_t a = value.find(':');
            std::size_t b = a == std::string::npos ? a : value.find(':', a + 1);
            // For "h:443:::1" a is 1 and b is 5: the port text is "443" and the rest is "::1". The
            // host must be non-empty and the rest must hold at least one character; its inner form
            // is not examined here.
            bool ok = a != std::string::npos && a > 0 && b != std::string::npos &&
                      all_ascii_digits(std::string_view(value).substr(a + 1, b - a - 1)) &&
                      b + 1 < value.size();
            if (!ok)
                return std::unexpected("\"" + key + "\" entries must look like \"host:port:" +
                                       (f.kind == Kind::resolve_list ? "address" : "host:port") +
                                       "\", not \"" + value + "\"");
            return value;
        }
        case Kind::text:
            return value;
    }
    // Each enumerator returns inside the switch, so this is reached only by a value outside the
    // enumeration.
    return value;
}

// Leaves `error` untouched on success, so the caller must pass in an empty string and test it
// afterwards. Binary mode keeps the bytes free of newline translation.
std::string read_file(const fs::path& file, std::string& error) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = "cannot open " + file.string();
        return {};
    }
    // An empty file gives an empty string and no error here; overlay_endpoints then rejects it as
    // invalid JSON.
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) error = "cannot read " + file.string();
    return ss.str();
}

// The built-in file must name every key: a missing one would leave a service
// without an address.
Endpoints build_defaults() {
    // Starting from a blank record puts the built-in text through the same form checks as an
    // override file.
    auto parsed = overlay_endpoints(Endpoints{}, embedded::endpoints_json);
    std::string error = parsed ? std::string() : parsed.error();
    if (parsed) {
        // This second parse may use the throwing form, because overlay_endpoints has just accepted
        // the same text as a JSON object.
        ordered_json doc = ordered_json::parse(embedded::endpoints_json);
        for (const auto& f : kFields)
            if (!doc.contains(f.key)) error = std::string("missing key \"") + f.key + "\"";
    }
    if (!error.empty()) {
        std::fprintf(stderr, "[QV] The built-in endpoints are invalid: %s\n", error.c_str());
        // There is no record to fall back on at this point, so the process stops instead of
        // running with blank addresses.
        std::abort();
    }
    return *parsed;
}

// Always hands back a usable record: a failed override yields the defaults, and the reason goes to
// `error_out` when that is not null. endpoints() calls this with its mutex held, so nothing in
// here may call endpoints(), which would lock the same mutex again.
Endpoints load_process_endpoints(std::string* error_out) {
    const Endpoints& base = default_endpoints();
    const char* file = std::getenv(kEndpointsEnvVar);
    // A variable set to an empty string counts as unset.
    if (file == nullptr || *file == '\0') return base;
    auto loaded = load_endpoints_file(base, file);
    if (loaded) return *loaded;
    std::fprintf(stderr, "[QV] Ignoring the endpoints file %s named by %s: %s\n", file,
                 kEndpointsEnvVar, loaded.error().c_str());
    if (error_out != nullptr) *error_out = loaded.error();
    return base;
}

// The process-wide record. Never destroyed: a request on a thread that
// outlives main() (a game's watcher, a detached reader) may still read it.
struct Current {
    // Guards the pointer below, not the record it points to, which is const and needs no lock to
    // read.
    std::mutex mutex;
    // Null until endpoints() first loads it or one of the test functions stores a record.
    std::shared_ptr<const Endpoints> record;
};

// Initialisation of a function-local static is thread-safe, so concurrent first callers share one
// object.
Current& current() {
    static auto* c = new Current;
    return *c;
}

}  // namespace

// build_defaults runs once, on the first call; the returned reference stays valid for the life of
// the process.
const Endpoints& default_endpoints() {
    static const auto* defaults = new Endpoints(build_defaults());  // never destroyed, as current()
    return *defaults;
}

// Works on a copy and returns it only when the whole object has passed, so one bad key or value
// discards the good ones read before it.
std::expected<Endpoints, std::string> overlay_endpoints(const Endpoints& base,
                                                        std::string_view json_text,
                                                        const fs::path& relative_to) {
    // The last argument turns exceptions off; malformed text comes back as a discarded value,
    // tested next.
    ordered_json doc = ordered_json::parse(json_text, nullptr, false);
    if (doc.is_discarded()) return std::unexpected(std::string("the text is not valid JSON"));
    if (!doc.is_object()) return std::unexpected(std::string("the JSON value is not an object"));

    Endpoints out = base;
    for (const auto& [key, value] : doc.items()) {
        const Field* field = nullptr;
        // The keys in the table are distinct, so at most one row matches. A new key needs a row
        // there to be accepted at all.
        for (const auto& f : kFields)
            if (key == f.key) field = &f;
        if (field == nullptr) return std::unexpected("unknown key \"" + key + "\"");

        if (auto* text = std::get_if<std::string Endpoints::*>(&field->member)) {
            // JSON null is refused here as well; a key is left at its base value by omitting it.
            if (!value.is_string())
                return std::unexpected("\"" + key + "\" must be a string");
            auto checked = check_string(*field, value.get<std::string>(), relative_to);
            if (!checked) return std::unexpected(checked.error());
            out.*(*text) = std::move(*checked);
        } else {
            auto list = std::get<std::vector<std::string> Endpoints::*>(field->member);
            if (!value.is_array())
                return std::unexpected("\"" + key + "\" must be an array of strings");
            // Entries are gathered aside and then replace the base list, they are not appended to
            // it. An override of [] therefore empties the list.
            std::vector<std::string> items;
            for (const auto& item : value) {
                if (!item.is_string())
                    return std::unexpected("\"" + key + "\" must be an array of strings");
                auto checked = check_string(*field, item.get<std::string>(), relative_to);
                if (!checked) return std::unexpected(checked.error());
                items.push_back(std::move(*checked));
            }
            out.*list = std::move(items);
        }
    }
    return out;
}

std::expected<Endpoints, std::string> load_endpoints_file(const Endpoints& base,
                                                          const fs::path& file) {
    std::string error;
    std::string text = read_file(file, error);
    if (!error.empty()) return std::unexpected(error);
    // Made absolute so that a relative `ca_file` ends up as an absolute path, which a later change
    // of working directory cannot redirect.
    fs::path folder = fs::absolute(file).parent_path();
    auto result = overlay_endpoints(base, text, folder);
    // The file name is added here because overlay errors name only the key; the texts from
    // read_file already contain it.
    if (!result) return std::unexpected(file.string() + ": " + result.error());
    return result;
}

// The ordered JSON type keeps insertion order, so the output follows the table. The text includes
// crash_analysis_api_key, which must not be logged.
std::string endpoints_to_json(const Endpoints& endpoints) {
    ordered_json doc = ordered_json::object();
    for (const auto& f : kFields) {
        if (auto* text = std::get_if<std::string Endpoints::*>(&f.member))
            doc[f.key] = endpoints.*(*text);
        else
            doc[f.key] = endpoints.*std::get<std::vector<std::string> Endpoints::*>(f.member);
    }
    return doc.dump(2);
}

// The members are picked by hand instead of by walking the table, so a new key does not reach the
// front end until it is added here.
std::string frontend_endpoints_json(const Endpoints& e) {
    ordered_json doc = {
        {"signaling_url", e.signaling_url},
        {"stun_urls", e.stun_urls},
        {"modrinth_api_base", e.modrinth_api_base},
        {"modrinth_site_base", e.modrinth_site_base},
        {"version_manifest_base", e.version_manifest_base},
        {"share_base", e.share_base},
        {"backend_base", e.backend_base},
        {"website_base", e.website_base},
    };
    return doc.dump();
}

// The lock is held across the first load, so concurrent first callers wait and the override file
// is read once. Each caller gets its own reference to the record.
std::shared_ptr<const Endpoints> endpoints() {
    Current& c = current();
    std::lock_guard lock(c.mutex);
    if (!c.record) c.record = std::make_shared<const Endpoints>(load_process_endpoints(nullptr));
    return c.record;
}

std::expected<void, std::string> reload_endpoints_for_tests() {
    std::string error;
    // Loaded before the lock is taken, so callers of endpoints() are not held up by the file
    // access.
    auto fresh = std::make_shared<const Endpoints>(load_process_endpoints(&error));
    std::lock_guard lock(current().mutex);
    // Stored even when the override failed; `fresh` then holds the defaults.
    current().record = std::move(fresh);
    if (!error.empty()) return std::unexpected(error);
    return {};
}

// Takes the record as given: check_string is not run, so the caller supplies values already in
// stored form, for example base addresses without a trailing "/" and lower-case host names.
void set_endpoints_for_tests(Endpoints endpoints) {
    auto fresh = std::make_shared<const Endpoints>(std::move(endpoints));
    std::lock_guard lock(current().mutex);
    current().record = std::move(fresh);
}

}  // namespace qv
