#pragma once
// Decoding and encoding of small raster images (skin textures, icons).
//
// decode_image() recognises PNG, JPEG, GIF (first frame) and WebP from the
// bytes themselves, reads the dimensions from the header first and refuses an
// image larger than the caller's limit before a pixel is decoded, so a hostile
// header cannot make the program reserve gigabytes.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// 8-bit RGBA, rows top to bottom, four bytes per pixel.
struct RgbaImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;  // width * height * 4

    RgbaImage() = default;
    RgbaImage(uint32_t w, uint32_t h) : width(w), height(h), pixels(size_t{w} * h * 4, 0) {}
    uint8_t* at(uint32_t x, uint32_t y) { return &pixels[(size_t{y} * width + x) * 4]; }
    const uint8_t* at(uint32_t x, uint32_t y) const { return &pixels[(size_t{y} * width + x) * 4]; }
};

struct ImageLimits {
    uint32_t max_side = 4096;
    // Width times height; 0: only the side limit applies.
    uint64_t max_pixels = 0;
};

// The image's dimensions as its header gives them; the decoder's text when
// the bytes are no image it knows.
std::expected<std::pair<uint32_t, uint32_t>, std::string> image_dimensions(std::string_view bytes);

// Decodes PNG, JPEG, GIF or WebP to RGBA. Errors: "Unsupported image
// format", "Image too large:
// W x H pixels (at most N per side)", or "Invalid image: <decoder's reason>".
std::expected<RgbaImage, std::string> decode_image(std::string_view bytes, ImageLimits limits = {});

// An 8-bit RGBA PNG file of the image.
std::expected<std::string, std::string> encode_png(const RgbaImage& image);

// A baseline JPEG of the image's colour channels (alpha is dropped, not
// blended) at `quality` 1..100.
std::expected<std::string, std::string> encode_jpeg(const RgbaImage& image, int quality);

// The image scaled to exactly `width` x `height` (both at least 1) with a
// triangle (linear) filter. Errors only for an empty source.
std::expected<RgbaImage, std::string> resize_image(const RgbaImage& image, uint32_t width, uint32_t height);

// The rectangle at (`left`, `top`) of `width` x `height`, which must lie
// inside the image.
RgbaImage crop_image(const RgbaImage& image, uint32_t left, uint32_t top, uint32_t width, uint32_t height);

}  // namespace qv
