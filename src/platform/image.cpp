#include "platform/image.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include <stb_image.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>
#include <webp/decode.h>

namespace qv {

namespace {

enum class Format { Png, Jpeg, Gif, Webp };

// Recognised by the file's signature, never by what a decoder guesses: only
// these four formats are accepted.
std::optional<Format> format_of(std::string_view b) {
    if (b.size() >= 8 && b.substr(0, 8) == "\x89PNG\r\n\x1a\n") return Format::Png;
    if (b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF") return Format::Jpeg;
    if (b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a")) return Format::Gif;
    if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return Format::Webp;
    return std::nullopt;
}

const stbi_uc* as_stbi(std::string_view b) { return reinterpret_cast<const stbi_uc*>(b.data()); }

uint32_t be32(std::string_view b, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
}

uint32_t le16(std::string_view b, size_t at) {
    return static_cast<unsigned char>(b[at]) | static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8;
}

std::string invalid(std::string_view why) { return "Invalid image: " + std::string(why); }

}  // namespace

std::expected<std::pair<uint32_t, uint32_t>, std::string> image_dimensions(std::string_view bytes) {
    auto format = format_of(bytes);
    if (!format) return std::unexpected(std::string("Unsupported image format"));
    std::pair<uint32_t, uint32_t> dims{0, 0};
    switch (*format) {
    case Format::Png:
        // The IHDR chunk must come first: length 13, then width and height.
        if (bytes.size() < 24 || bytes.substr(12, 4) != "IHDR") return std::unexpected(invalid("missing PNG header"));
        dims = {be32(bytes, 16), be32(bytes, 20)};
        break;
    case Format::Gif:
        if (bytes.size() < 10) return std::unexpected(invalid("truncated GIF header"));
        dims = {le16(bytes, 6), le16(bytes, 8)};
        break;
    case Format::Webp: {
        int w = 0, h = 0;
        if (!WebPGetInfo(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &w, &h))
            return std::unexpected(invalid("corrupt WebP header"));
        dims = {static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
        break;
    }
    case Format::Jpeg: {
        if (bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
            return std::unexpected(invalid("file too large"));
        int w = 0, h = 0, comp = 0;
        if (!stbi_info_from_memory(as_stbi(bytes), static_cast<int>(bytes.size()), &w, &h, &comp))
            return std::unexpected(invalid("corrupt JPEG header"));
        dims = {static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
        break;
    }
    }
    if (dims.first == 0 || dims.second == 0) return std::unexpected(invalid("zero-sized image"));
    return dims;
}

std::expected<RgbaImage, std::string> decode_image(std::string_view bytes, ImageLimits limits) {
    auto dims = image_dimensions(bytes);
    if (!dims) return std::unexpected(dims.error());
    auto [w, h] = *dims;
    if (limits.max_pixels != 0 && uint64_t{w} * h > limits.max_pixels)
        return std::unexpected("Image too large: " + std::to_string(w) + " x " + std::to_string(h) +
                               " pixels (at most " + std::to_string(limits.max_pixels) + " in all)");
    if (w > limits.max_side || h > limits.max_side)
        return std::unexpected("Image too large: " + std::to_string(w) + " x " + std::to_string(h) +
                               " pixels (at most " + std::to_string(limits.max_side) + " per side)");

    RgbaImage out;
    if (format_of(bytes) == Format::Webp) {
        int dw = 0, dh = 0;
        std::unique_ptr<uint8_t, void (*)(void*)> px(
            WebPDecodeRGBA(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &dw, &dh), &WebPFree);
        if (!px) return std::unexpected(std::string("Invalid image: the WebP data could not be decoded"));
        out = RgbaImage(static_cast<uint32_t>(dw), static_cast<uint32_t>(dh));
        std::memcpy(out.pixels.data(), px.get(), out.pixels.size());
        return out;
    }
    if (bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
        return std::unexpected(invalid("file too large"));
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

std::expected<std::string, std::string> encode_jpeg(const RgbaImage& image, int quality) {
    if (image.width == 0 || image.height == 0 ||
        image.pixels.size() != size_t{image.width} * image.height * 4 ||
        image.width > static_cast<uint32_t>(std::numeric_limits<int>::max() / 4) ||
        image.height > static_cast<uint32_t>(std::numeric_limits<int>::max()))
        return std::unexpected(std::string("JPEG encoding failed: the image has no valid size"));
    std::vector<uint8_t> rgb(size_t{image.width} * image.height * 3);
    for (size_t i = 0, n = size_t{image.width} * image.height; i < n; ++i)
        std::memcpy(&rgb[i * 3], &image.pixels[i * 4], 3);
    std::string out;
    auto sink = [](void* ctx, void* data, int size) {
        static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), static_cast<size_t>(size));
    };
    int ok = stbi_write_jpg_to_func(sink, &out, static_cast<int>(image.width), static_cast<int>(image.height), 3,
                                    rgb.data(), std::clamp(quality, 1, 100));
    if (!ok || out.empty()) return std::unexpected(std::string("JPEG encoding failed"));
    return out;
}

std::expected<RgbaImage, std::string> resize_image(const RgbaImage& image, uint32_t width, uint32_t height) {
    constexpr uint32_t kIntMax = static_cast<uint32_t>(std::numeric_limits<int>::max() / 4);
    if (image.width == 0 || image.height == 0 || width == 0 || height == 0 || image.width > kIntMax ||
        width > kIntMax || image.height > kIntMax || height > kIntMax)
        return std::unexpected(std::string("Image resize failed: no valid size"));
    RgbaImage out(width, height);
    int ok = stbir_resize_uint8_generic(image.pixels.data(), static_cast<int>(image.width),
                                        static_cast<int>(image.height), static_cast<int>(image.width * 4),
                                        out.pixels.data(), static_cast<int>(width), static_cast<int>(height),
                                        static_cast<int>(width * 4), 4, STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP,
                                        STBIR_FILTER_TRIANGLE, STBIR_COLORSPACE_LINEAR, nullptr);
    if (!ok) return std::unexpected(std::string("Image resize failed"));
    return out;
}

RgbaImage crop_image(const RgbaImage& image, uint32_t left, uint32_t top, uint32_t width, uint32_t height) {
    RgbaImage out(width, height);
    for (uint32_t y = 0; y < height; ++y)
        std::memcpy(out.at(0, y), image.at(left, top + y), size_t{width} * 4);
    return out;
}

}  // namespace qv
