/*
 * Fetches a tile picture from an address and answers it as the Base64 text of a JPEG.
 * fetch_version_tile_image checks the address, then sends one request per hop; the head handler
 * notes a redirect target or a refusal, and the data handler gathers the body up to the size
 * limit. Once the transfer ends, those notes decide whether to go on to the next address, fail, or
 * pass the body to reencode_artwork, which decodes, crops and scales it.
 */
#include "media/version_tiles.h"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>

#include "media/accent.h"
#include "net/download.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "platform/base64.h"
#include "platform/image.h"
#include "platform/unicode.h"

namespace qv {

namespace {

constexpr int kMaxArtworkRedirects = 10;
// At most 8 MiB arrive; a header may still announce a huge canvas.
constexpr ImageLimits kArtworkImageLimits{8192, 40'000'000};
// For one request: each hop of a redirect chain gets it anew.
constexpr std::chrono::seconds kArtworkTimeout{20};

using UrlPtr = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

std::optional<std::string> url_part(CURLU* u, CURLUPart part) {
    char* text = nullptr;
    // The text is allocated by curl, so it is copied and then given back with curl_free. An absent
    // part gives none.
    if (curl_url_get(u, part, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
}

// `location` resolved against `base`; none when it does not parse.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
    UrlPtr u(curl_url(), curl_url_cleanup);
    if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    // Setting a URL on a handle that already holds one resolves a relative reference, so the base
    // must go in first: "b.png" against a base path of "/x/a.png" gives "/x/b.png". Unfamiliar
    // schemes still parse, which leaves it to check_artwork_url to refuse them.
    if (curl_url_set(u.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    return url_part(u.get(), CURLUPART_URL);
}

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::expected<std::string, std::string> check_artwork_url(std::string_view url) {
    std::string text(trim(url));
    UrlPtr u(curl_url(), curl_url_cleanup);
    if (!u || text.empty() || curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::unexpected(std::string("Invalid artwork URL"));
    auto scheme = url_part(u.get(), CURLUPART_SCHEME);
    if (!scheme || lower_for_compare(*scheme) != "https") return std::unexpected(std::string("Artwork URL must be HTTPS"));
    std::string host(trim(url_part(u.get(), CURLUPART_HOST).value_or("")));
    while (!host.empty() && host.back() == '.') host.pop_back();
    host = lower_for_compare(host);
    // A sub-domain must end at a dot: with "art.host" allowed, "cdn.art.host" passes and
    // "myart.host" does not. The length test comes first so that there is a character before the
    // suffix to look at.
    for (const auto& allowed : endpoints()->artwork_allowed_hosts)
        if (host == allowed || (host.size() > allowed.size() && host.ends_with(allowed) &&
                                host[host.size() - allowed.size() - 1] == '.'))
            return url_part(u.get(), CURLUPART_URL).value_or(text);
    return std::unexpected(std::string("Artwork host is not allowed"));
}

std::expected<std::string, std::string> reencode_artwork(std::string_view bytes) {
    if (bytes.size() > kArtworkMaxBytes) return std::unexpected(std::string("Artwork is too large"));
    auto dims = image_dimensions(bytes);
    if (!dims) return std::unexpected("Invalid artwork image: " + dims.error());
    // The picture covers the tile: scaled until both sides reach it, the
    // overflow cut off evenly. Cut first, so the scaled copy is never larger
    // than the tile (a long strip would grow to millions of pixels).
    const double w = dims->first, h = dims->second;
    // For 1920 x 1080 the sides need 0.267 and 0.2; the larger wins and gives 512 x 288, of which
    // 216 rows will be kept. The decoder is asked for these sides rounded up, but for no more than
    // the picture has.
    const double scale = std::max(kTileWidth / w, kTileHeight / h);
    auto image = decode_image(bytes, kArtworkImageLimits,
                              {static_cast<uint32_t>(std::min(w, std::ceil(w * scale))),
                               static_cast<uint32_t>(std::min(h, std::ceil(h * scale)))});
    if (!image) return std::unexpected("Invalid artwork image: " + image.error());
    // The same cut in the decoded picture, which may be a fraction of the
    // file's size.
    auto cut = [&](uint32_t have, double full, uint32_t tile) {
        // The share of the scaled side that the tile keeps, applied to the decoded length: if 1080
        // rows were decoded as 540, 216 / 288 of them keeps 405. For a picture 1 wide and 1000
        // high the kept height would be 0.42 rows, hence the lower bound of 1.
        const double part = tile / (full * scale) * have;
        return std::clamp<uint32_t>(static_cast<uint32_t>(std::lround(part)), 1, have);
    };
    const uint32_t cw = cut(image->width, w, kTileWidth), ch = cut(image->height, h, kTileHeight);
    *image = crop_image(*image, (image->width - cw) / 2, (image->height - ch) / 2, cw, ch);
    // Rounding can leave the cut slightly off the tile's shape; this step gives the exact size,
    // and also enlarges a picture smaller than the tile.
    auto resized = resize_image(*image, kTileWidth, kTileHeight);
    if (!resized) return std::unexpected("Invalid artwork image: " + resized.error());
    *image = std::move(*resized);
    auto jpeg = encode_jpeg(*image, 75);
    if (!jpeg) return std::unexpected("Artwork encode failed: " + jpeg.error());
    return std::move(*jpeg);
}

std::expected<std::string, std::string> fetch_version_tile_image(std::string_view url) {
    auto address = check_artwork_url(url);
    if (!address) return std::unexpected(address.error());

    for (int hop = 0;; ++hop) {
        http::Request req;
        req.url = *address;
        req.headers = {{"User-Agent", std::string(kDownloadUserAgent)}, {"Accept", "image/*,*/*;q=0.8"}};
        req.timeout = kArtworkTimeout;
        req.redirects = http::Redirects::Return;

        // Declared inside the loop, so a redirect leaves neither bytes nor notes behind for the
        // next request.
        std::string body;
        std::optional<std::string> refused;
        std::optional<std::string> next;
        bool got_head = false;
        http::StreamHandlers handlers;
        handlers.on_head = [&](const http::Response& head) -> bool {
            got_head = true;
            if (is_redirect(head.status)) {
                auto location = head.header("Location");
                if (!location) {
                    refused = "Artwork HTTP " + http_status_phrase(head.status);
                    return false;
                }
                auto target = resolve_location(*address, *location);
                if (!target) {
                    refused = std::string("Invalid artwork URL");
                    return false;
                }
                next = *target;
                return false;
            }
            if (!head.ok()) {
                refused = "Artwork HTTP " + http_status_phrase(head.status);
                return false;
            }
            // A declared length allows an early refusal; on_data still counts, since the header
            // may be absent.
            if (auto declared = head.content_length(); declared && *declared > kArtworkMaxBytes) {
                refused = std::string("Artwork is too large");
                return false;
            }
            return true;
        };
        handlers.on_data = [&](std::string_view chunk) -> bool {
            // Tested before the append, so `body` never grows past the limit; exactly 8 MiB is
            // accepted.
            if (body.size() + chunk.size() > kArtworkMaxBytes) {
                refused = std::string("Artwork is too large");
                return false;
            }
            body.append(chunk);
            return true;
        };
        auto res = http::send_streaming(req, handlers);
        // `next` and `refused` are looked at before `res`: a handler that stopped the transfer may
        // also make it count as failed, and the handler's own reason is the one to report.
        if (next) {
            // Ten redirects are followed, so at most eleven requests are sent; an eleventh
            // redirect arrives at hop 10 and fails here.
            if (hop + 1 > kMaxArtworkRedirects) return std::unexpected(std::string("Artwork request failed: too many redirects"));
            // A redirect is held to the same rules as the first address.
            auto checked = check_artwork_url(*next);
            if (!checked) return std::unexpected(checked.error());
            address = std::move(checked);
            continue;
        }
        if (refused) return std::unexpected(*refused);
        if (!res) {
            // Tells a request that got no answer at all from one that broke off after its header
            // had arrived.
            if (!got_head) return std::unexpected("Artwork request failed: " + res.error());
            return std::unexpected("Artwork download failed: " + res.error());
        }
        auto jpeg = reencode_artwork(body);
        if (!jpeg) return std::unexpected(jpeg.error());
        return base64::encode(*jpeg);
    }
}

}  // namespace qv
