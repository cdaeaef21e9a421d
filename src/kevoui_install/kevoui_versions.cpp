// The interface mod's URL rules and its version list with a one-slot cache.
#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "kevoui_install/kevoui_install.h"
#include "game/launch_log.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "platform/unicode.h"

namespace qv {

namespace {

using Fail = std::unexpected<std::string>;

// Lets unique_ptr free the handle on each way out of parse_absolute_url, the early returns
// included.
struct CurlUrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

// libcurl allocates the text, so it is copied and then released with curl_free. A part the URL
// lacks gives none, which the callers turn into their own default.
std::optional<std::string> url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
    char* out = nullptr;
    if (curl_url_get(u, part, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Percent-encoded dots count as dots, as browsers resolve them: "/a/%2e%2e/b"
// is "/b", so "/kevoui/%2E%2E/x" never passes for a path under "/kevoui/".
std::string resolve_dot_segments(std::string_view path) {
    std::vector<std::string> out;
    bool trailing_slash = false;
    size_t pos = 1;  // path starts with '/'
    // The comparison includes the end, so a path ending in '/' yields a last empty segment:
    // "/kevoui/" gives "kevoui" and "", which join to "/kevoui/" again.
    while (pos <= path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string_view::npos) next = path.size();
        const std::string seg = ascii_lower(path.substr(pos, next - pos));
        const bool last = next == path.size();
        if (seg == "." || seg == "%2e") {
            trailing_slash = last;
        } else if (seg == ".." || seg == ".%2e" || seg == "%2e." || seg == "%2e%2e") {
            // Going up from the root stays at the root, so "/../x" becomes "/x".
            if (!out.empty()) out.pop_back();
            trailing_slash = last;
        } else {
            out.emplace_back(path.substr(pos, next - pos));
            trailing_slash = false;
        }
        pos = next + 1;
    }
    std::string result;
    for (const auto& s : out) result += "/" + s;
    // A path that ends in a dot segment names a folder and keeps its slash: "/kevoui/a/.." becomes
    // "/kevoui/".
    if (trailing_slash || result.empty()) result += "/";
    return result;
}

// An empty field means the part is absent, and serialize then leaves out its separator too.
struct ParsedUrl {
    std::string scheme, user, host, port, path, query, fragment;
};

std::optional<ParsedUrl> parse_absolute_url(std::string_view text) {
    CurlUrl u(curl_url());
    if (!u) return std::nullopt;
    const std::string s(text);
    // Schemes libcurl does not support are still parsed, so that check_kevoui_url can answer "must
    // be HTTPS" for them instead of "Invalid". Text without a scheme fails here.
    if (curl_url_set(u.get(), CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
    ParsedUrl p;
    p.scheme = ascii_lower(url_part(u.get(), CURLUPART_SCHEME).value_or(""));
    p.host = ascii_lower(url_part(u.get(), CURLUPART_HOST).value_or(""));
    p.port = url_part(u.get(), CURLUPART_PORT, CURLU_NO_DEFAULT_PORT).value_or("");
    p.path = resolve_dot_segments(url_part(u.get(), CURLUPART_PATH).value_or("/"));
    p.query = url_part(u.get(), CURLUPART_QUERY).value_or("");
    p.fragment = url_part(u.get(), CURLUPART_FRAGMENT).value_or("");
    if (auto user = url_part(u.get(), CURLUPART_USER)) {
        p.user = *user;
        if (auto pw = url_part(u.get(), CURLUPART_PASSWORD)) p.user += ":" + *pw;
    }
    if (p.scheme.empty()) return std::nullopt;
    return p;
}

// Built from the resolved path, so the address that is requested has the very path the prefix rule
// was applied to.
std::string serialize(const ParsedUrl& p) {
    std::string s = p.scheme + "://";
    if (!p.user.empty()) s += p.user + "@";
    s += p.host;
    if (!p.port.empty()) s += ":" + p.port;
    s += p.path;
    if (!p.query.empty()) s += "?" + p.query;
    if (!p.fragment.empty()) s += "#" + p.fragment;
    return s;
}

// The maker's web site: its "www." host, the bare host, and the port part
// of `website_base` (empty in deployments; a test server's port in tests).
struct SiteHosts {
    std::string www, bare, port;
};

SiteHosts site_hosts() {
    SiteHosts h;
    if (auto p = parse_absolute_url(endpoints()->website_base)) {
        const std::string host = p->host;
        h.bare = host.starts_with("www.") ? host.substr(4) : host;
        h.www = "www." + h.bare;
        h.port = p->port;
    }
    return h;
}

std::expected<std::string, std::string> check_path(std::string_view text, std::string_view refusal) {
    auto url = check_kevoui_url(text);
    if (!url) return Fail(url.error());
    // The prefix ends in a slash, so "/kevoui-old/x" does not pass.
    if (!url->path.starts_with(kKevoUiPathPrefix)) return Fail(std::string(refusal));
    return url->serialized;
}

// ---------------------------------------------------------------- the cache slot

using Clock = std::chrono::steady_clock;

// There is a single slot: a list fetched from another URL replaces this one, which is then gone as
// a fallback as well.
struct CachedList {
    std::string url;
    Clock::time_point fetched_at;
    json::Value value;
};

std::mutex g_list_mutex;
std::optional<CachedList> g_list;
// Atomic because the tests' clock advance changes it without taking g_list_mutex.
std::atomic<int64_t> g_clock_offset_s{0};

// Based on the steady clock, so changes to the system time neither expire a list nor keep it
// alive.
Clock::time_point list_now() { return Clock::now() + std::chrono::seconds(g_clock_offset_s.load()); }

// A copy of the cached list of `url` when it is younger than `max_age`.
std::optional<json::Value> cached_list(const std::string& url, std::chrono::seconds max_age) {
    std::lock_guard lock(g_list_mutex);
    if (!g_list || g_list->url != url) return std::nullopt;
    // The age is cut to whole seconds: with a limit of 90, a list 89.9 seconds old still counts as
    // 89 and is used.
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(list_now() - g_list->fetched_at);
    if (age >= max_age) return std::nullopt;
    return g_list->value;
}

std::expected<json::Value, std::string> request_list(const std::string& url) {
    http::Request req;
    req.url = url;
    req.headers = {{"User-Agent", std::string(kKevoUiUserAgent)}, {"Accept", "application/json"}};
    req.timeout = kKevoUiListTimeout;
    auto [status, body, res] = http::send_keeping_body(req, false);
    // The status is examined before the transfer result, so an error answer is reported by its
    // HTTP status even when its body did not arrive whole.
    if (status && (*status < 200 || *status > 299)) return Fail("KevoUI versions HTTP " + http::status_text(*status));
    if (!res) {
        // No status means that no answer came at all; a failure after a status is reported as an
        // unusable body.
        if (!status) return Fail("KevoUI versions network error: " + res.error());
        return Fail("KevoUI versions invalid JSON: " + res.error());
    }
    auto value = json::parse(body);
    if (!value) return Fail("KevoUI versions invalid JSON: " + value.error());
    // The shape is checked before the list can reach the cache, so a malformed answer never
    // displaces a good list.
    if (!value->is_object() || !value->contains("versions") || !(*value)["versions"].is_array())
        return Fail(std::string("KevoUI versions API invalid: missing versions[]"));
    return std::move(*value);
}

}  // namespace

std::expected<KevoUiUrl, std::string> check_kevoui_url(std::string_view text) {
    auto p = parse_absolute_url(trim(text));
    if (!p) return Fail(std::string("Invalid KevoUI URL"));
    if (p->scheme != "https") return Fail(std::string("KevoUI URL must be HTTPS"));
    const SiteHosts site = site_hosts();
    // An empty bare host is tested first, since otherwise a URL with an empty host could equal it.
    if (site.bare.empty() || (p->host != site.www && p->host != site.bare))
        return Fail(std::string("KevoUI URL host is not allowed"));
    return KevoUiUrl{serialize(*p), p->host, p->path};
}

std::expected<std::string, std::string> check_kevoui_versions_url(std::string_view text) {
    return check_path(text, "KevoUI versions URL path is not allowed");
}

std::expected<void, std::string> check_kevoui_download_url(std::string_view text) {
    auto r = check_path(text, "KevoUI download URL path is not allowed");
    if (!r) return Fail(r.error());
    return {};
}

std::string default_kevoui_versions_url() {
    const SiteHosts site = site_hosts();
    return "https://" + site.www + (site.port.empty() ? "" : ":" + site.port) + std::string(kKevoUiVersionsPath);
}

// A blank URL counts as none and selects the default. Both go through the same check, and its
// serialised form serves as request address and cache key.
std::expected<json::Value, std::string> fetch_kevoui_manifest(const std::optional<std::string>& requested) {
    std::string text = requested ? std::string(trim(*requested)) : std::string();
    if (text.empty()) text = default_kevoui_versions_url();
    auto url = check_kevoui_versions_url(text);
    if (!url) return Fail(url.error());

    if (auto fresh = cached_list(*url, kKevoUiListFreshAge)) return std::move(*fresh);

    // The request runs without the lock, so a slow server does not block other callers; two of
    // them may fetch at once, and the last to finish fills the slot.
    auto fetched = request_list(*url);
    if (fetched) {
        std::lock_guard lock(g_list_mutex);
        g_list = CachedList{*url, list_now(), *fetched};
        return std::move(*fetched);
    }
    // A failed fetch leaves the slot and its time untouched: a list fetched at 0 s is answered
    // directly at 80 s, while at 100 s the fetch is tried first and the list serves only if that
    // fails.
    if (auto old = cached_list(*url, kKevoUiListFallbackAge)) {
        write_stdout_line("", "[KevoUI] Versions-API fehlgeschlagen, nutze Cache: " + fetched.error());
        return std::move(*old);
    }
    return Fail(fetched.error());
}

// The clock offset is reset too, so that one test's advance does not age the next test's list.
void reset_kevoui_manifest_cache_for_tests() {
    std::lock_guard lock(g_list_mutex);
    g_list.reset();
    g_clock_offset_s = 0;
}

void advance_kevoui_manifest_clock_for_tests(std::chrono::seconds by) { g_clock_offset_s += by.count(); }

}  // namespace qv
