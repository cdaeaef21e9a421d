#include "platform/image.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include <stb_image.h>
#include <stb_image_write.h>
#include <webp/decode.h>

namespace qv {

namespace {

bool is_webp(std::string_view b) {
    return b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP";
}

const stbi_uc* as_stbi(std::string_view b) { return reinterpret_cast<const stbi_uc*>(b.data()); }

std::string unsupported() { return "Unsupported image format"; }

}  // namespace

std::expected<std::pair<uint32_t, uint32_t>, std::string> image_dimensions(std::string_view bytes) {
    if (bytes.empty()) return std::unexpected(unsupported());
    if (is_webp(bytes)) {
        int w = 0, h = 0;
        if (!WebPGetInfo(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &w, &h))
            return std::unexpected(std::string("Invalid image: corrupt WebP header"));
        return std::pair{static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
    }
    if (bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
        return std::unexpected(unsupported());
    int w = 0, h = 0, comp = 0;
    if (!stbi_info_from_memory(as_stbi(bytes), static_cast<int>(bytes.size()), &w, &h, &comp)) {
        const char* why = stbi_failure_reason();
        if (why == nullptr || std::strcmp(why, "unknown image type") == 0) return std::unexpected(unsupported());
        return std::unexpected("Invalid image: " + std::string(why));
    }
    if (w <= 0 || h <= 0) return std::unexpected(std::string("Invalid image: zero-sized image"));
    return std::pair{static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
}

std::expected<RgbaImage, std::string> decode_image(std::string_view bytes, ImageLimits limits) {
    auto dims = image_dimensions(bytes);
    if (!dims) return std::unexpected(dims.error());
    auto [w, h] = *dims;
    if (w > limits.max_side || h > limits.max_side)
        return std::unexpected("Image too large: " + std::to_string(w) + " x " + std::to_string(h) +
                               " pixels (at most " + std::to_string(limits.max_side) + " per side)");

    RgbaImage out;
    if (is_webp(bytes)) {
        int dw = 0, dh = 0;
        std::unique_ptr<uint8_t, void (*)(void*)> px(
            WebPDecodeRGBA(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &dw, &dh), &WebPFree);
        if (!px) return std::unexpected(std::string("Invalid image: the WebP data could not be decoded"));
        out = RgbaImage(static_cast<uint32_t>(dw), static_cast<uint32_t>(dh));
        std::memcpy(out.pixels.data(), px.get(), out.pixels.size());
        return out;
    }
    int dw = 0, dh = 0, comp = 0;
    std::unique_ptr<stbi_uc, void (*)(void*)> px(
        stbi_load_from_memory(as_stbi(bytes), static_cast<int>(bytes.size()), &dw, &dh, &comp, 4),
        &stbi_image_free);
    if (!px) {
        const char* why = stbi_failure_reason();
        return std::unexpected("Invalid image: " + std::string(why ? why : "unknown error"));
    }
    // The header was checked; a decoder that reports other dimensions than it
    // announced is not trusted either.
    if (static_cast<uint32_t>(dw) > limits.max_side || static_cast<uint32_t>(dh) > limits.max_side)
        return std::unexpected(std::string("Invalid image: dimensions changed while decoding"));
    out = RgbaImage(static_cast<uint32_t>(dw), static_cast<uint32_t>(dh));
    std::memcpy(out.pixels.data(), px.get(), out.pixels.size());
    return out;
}

std::expected<std::string, std::string> encode_png(const RgbaImage& image) {
    if (image.width == 0 || image.height == 0 ||
        image.pixels.size() != size_t{image.width} * image.height * 4 ||
        image.width > static_cast<uint32_t>(std::numeric_limits<int>::max() / 4) ||
        image.height > static_cast<uint32_t>(std::numeric_limits<int>::max()))
        return std::unexpected(std::string("PNG encoding failed: the image has no valid size"));
    std::string out;
    auto sink = [](void* ctx, void* data, int size) {
        static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), static_cast<size_t>(size));
    };
    int ok = stbi_write_png_to_func(sink, &out, static_cast<int>(image.width), static_cast<int>(image.height), 4,
                                    image.pixels.data(), static_cast<int>(image.width * 4));
    if (!ok) return std::unexpected(std::string("PNG encoding failed"));
    return out;
}

}  // namespace qv
