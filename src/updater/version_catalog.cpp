/*
 * Fetches a JSON object over HTTP on the calling thread, trying again after a failure of
 * transport, status, parsing or shape alike.
 */
#include "updater/version_catalog.h"

#include <thread>

#include "net/download.h"
#include "net/endpoints.h"
#include "net/http_client.h"

namespace qv {

namespace {

// 16 * 1048576 = 16777216 bytes; the shift is done in int, so 2048 or more would not fit.
constexpr std::uint64_t kMaxCatalogBytes = 16 << 20;

std::expected<json::Value, std::string> fetch_once() {
    http::Request req;
    req.url = endpoints()->website_base + std::string(kVersionCatalogPath);
    req.headers = {{"User-Agent", std::string(kDownloadUserAgent)}, {"Accept", "application/json"}};
    req.timeout = kVersionCatalogTimeout;
    req.max_body_bytes = kMaxCatalogBytes;
    auto reply = http::send(req);
    if (!reply) return std::unexpected("Version catalog request failed: " + reply.error());
    // Checked before parsing, so an error page is reported by its status, not as bad JSON.
    if (!reply->ok()) return std::unexpected("Version catalog HTTP " + http_status_phrase(reply->status));
    auto value = json::parse(reply->body);
    if (!value) return std::unexpected("Invalid version catalog: " + http::undecodable_body_text(value.error()));
    if (!value->is_object()) return std::unexpected(std::string("Version catalog is not an object"));
    return std::move(*value);
}

}  // namespace

std::expected<json::Value, std::string> fetch_minecraft_version_catalog() {
    // Starts out holding a value, not an error, so at least one attempt must run.
    std::expected<json::Value, std::string> result;
    for (int attempt = 1; attempt <= kVersionCatalogAttempts; ++attempt) {
        result = fetch_once();
        if (result) return result;
        // Waits 400 ms, then 800 ms, and not after the third failure.
        if (attempt < kVersionCatalogAttempts) std::this_thread::sleep_for(kVersionCatalogRetryStep * attempt);
    }
    return result;
}

}  // namespace qv
