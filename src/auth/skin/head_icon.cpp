/*
 * Turns the address of a skin image into a small head icon held in a data URL. skin_head_data_url
 * downloads and decodes the image, render_skin_head cuts out the face, lays the hat layer over it
 * and enlarges the result, and encode_png_data_url packs it as PNG. The first failure to download,
 * decode or encode is returned as text, while an undersized skin still yields an icon.
 */
#include "auth/skin/head_icon.h"

#include <algorithm>

#include "net/http_client.h"
#include "platform/base64.h"

namespace qv {

namespace {

constexpr uint32_t kFace = 8;

// Copies four bytes per pixel without a bounds check, so the caller must ensure that the 8 by 8
// region lies inside `src`.
void copy_region(const RgbaImage& src, uint32_t left, uint32_t top, RgbaImage& dst) {
    for (uint32_t y = 0; y < kFace; ++y)
        for (uint32_t x = 0; x < kFace; ++x) std::copy_n(src.at(left + x, top + y), 4, dst.at(x, y));
}

// Lays `hat` over `face` as the game does: clear pixels leave the face,
// opaque ones replace it, the rest blend in single precision and truncate.
void compose_hat(RgbaImage& face, const RgbaImage& hat) {
    for (uint32_t y = 0; y < kFace; ++y)
        for (uint32_t x = 0; x < kFace; ++x) {
            uint8_t* f = face.at(x, y);
            const uint8_t* h = hat.at(x, y);
            if (h[3] == 0) continue;
            const float alpha = static_cast<float>(h[3]) / 255.0f;
            // Among byte values only 255 gets here, as 254 / 255 is about 0.996.
            if (alpha >= 0.999f) {
                std::copy_n(h, 4, f);
                continue;
            }
            for (int c = 0; c < 3; ++c) {
                // Face 100 under hat 200 with hat alpha 128 gives about 150.2, stored as 150.
                float v = static_cast<float>(f[c]) * (1.0f - alpha) + static_cast<float>(h[c]) * alpha;
                f[c] = static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
            }
            // Taking the larger alpha keeps the blended pixel from becoming more transparent than
            // the face was.
            f[3] = std::max(f[3], h[3]);
        }
}

}  // namespace

RgbaImage render_skin_head(const RgbaImage& skin, std::uint32_t edge) {
    RgbaImage out(edge, edge);
    // Guards the copies below, which reach column 47 and row 15. Smaller images become a plain
    // opaque grey square instead of an error.
    if (skin.width < 64 || skin.height < 32) {
        for (size_t i = 0; i < out.pixels.size(); i += 4) {
            out.pixels[i] = out.pixels[i + 1] = out.pixels[i + 2] = 120;
            out.pixels[i + 3] = 255;
        }
        return out;
    }
    RgbaImage face(kFace, kFace);
    copy_region(skin, 8, 8, face);
    // Shorter skins, such as 64 by 32, are drawn with the face alone.
    if (skin.height >= 64) {
        RgbaImage hat(kFace, kFace);
        copy_region(skin, 40, 8, hat);
        compose_hat(face, hat);
    }
    // Source pixel of output pixel x: floor((x + 0.5) * 8 / edge), in whole
    // numbers as floor((2x + 1) * 8 / (2 * edge)).
    for (uint32_t y = 0; y < edge; ++y)
        for (uint32_t x = 0; x < edge; ++x) {
            // With edge 16, x = 2 gives 5 * 8 / 32 = 1 and x = 15 gives 248 / 32 = 7. The 64-bit
            // operands keep the products from overflowing for a large edge.
            auto sx = static_cast<uint32_t>((uint64_t{2} * x + 1) * kFace / (uint64_t{2} * edge));
            auto sy = static_cast<uint32_t>((uint64_t{2} * y + 1) * kFace / (uint64_t{2} * edge));
            std::copy_n(face.at(std::min(sx, kFace - 1), std::min(sy, kFace - 1)), 4, out.at(x, y));
        }
    return out;
}

std::expected<std::string, std::string> encode_png_data_url(const RgbaImage& image) {
    auto png = encode_png(image);
    if (!png) return std::unexpected(png.error());
    return "data:image/png;base64," + base64::encode(*png);
}

std::expected<std::string, std::string> skin_head_data_url(std::string_view url) {
    http::Request req;
    req.url = std::string(url);
    // Caps the download; the side limit below is separate because a small compressed file can
    // unpack into a very large image.
    req.max_body_bytes = kMaxTextureBytes;
    auto resp = http::send(req);
    if (!resp) return std::unexpected(resp.error());
    auto skin = decode_image(resp->body, ImageLimits{.max_side = kMaxTextureSide, .as_stored = true});
    if (!skin) return std::unexpected(skin.error());
    return encode_png_data_url(render_skin_head(*skin, kHeadIconSize));
}

}  // namespace qv
