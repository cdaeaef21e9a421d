#pragma once
// Decoding, scaling and encoding of raster pictures: skin textures, icons,
// the user's backgrounds and version-tile artwork from the services.
//
// Every picture here may come from outside, so each format goes through its
// own maintained decoder (libpng, libjpeg-turbo, giflib, libwebp) and the
// scaling through libswscale, or, for a picture decoded at the size it is
// shown at, through the decoder itself. The format is recognised by the file's
// signature; the dimensions are read from the header and checked against the
// caller's limits and kMaxImagePixels before any pixel buffer is allocated,
// so a hostile header cannot make the program reserve gigabytes. The work
// follows the picture, not the file: a PNG's compressed data may not reach
// far past its rows, a GIF's frame is held to the same limits and its data
// to a bounded number of table resets. A damaged file gives an error text;
// nothing here aborts or exits.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

// No picture above this many pixels is decoded, whatever a caller allows.
inline constexpr uint64_t kMaxImagePixels = 100'000'000;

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
    // Width times height; 0: only the side limit (and kMaxImagePixels) apply.
    uint64_t max_pixels = 0;
    // Read the pixels as stored, whatever the EXIF orientation says: a game
    // texture (a skin) is not a photo, and the game turns none.
    bool as_stored = false;
};

// The size the caller will scale a picture down to, so the decoder may hand
// back a smaller one that is still at least this large on both sides (or the
// picture's own size on a side it does not reach): a JPEG decodes at 1/8 to
// 8/8 of its size; PNG, GIF and WebP decode straight to this size, each side
// on its own (a side left at 0 shrinks as the other one does), their rows
// averaged into it one at a time, so the full picture never exists. An
// interlaced PNG or GIF is decoded at its full size instead where the sums
// of every shown row would take more. 0 x 0: the full size.
struct DecodeAtLeast {
    uint32_t width = 0;
    uint32_t height = 0;
};

// The image's dimensions as its header gives them, turned as its EXIF
// orientation turns the picture (see decode_image); the decoder's text when
// the bytes are no image it knows.
std::expected<std::pair<uint32_t, uint32_t>, std::string> image_dimensions(std::string_view bytes);

// Why decode_image would refuse the picture for its size alone, read from
// its header only: the same "Image too large: ..." text. None for a picture
// whose size decode_image takes, and for bytes whose header does not read
// (decode_image then says what is wrong).
std::optional<std::string> image_size_refusal(std::string_view bytes, ImageLimits limits = {});

// Decodes PNG, JPEG, GIF (first frame) or WebP to RGBA, turned upright as
// the EXIF orientation of a JPEG (its APP1 segment) or a PNG (an eXIf chunk
// before the image data) says, as the window's engine shows the file; a
// WebP's EXIF, which follows its image data, is not read. `at_least` is of
// the turned picture. Errors: "Unsupported
// image format", "Image too large: W x H pixels (at most N per side)" (or
// "... N in all"), "Invalid image: more PNG data than a W x H picture holds"
// (or "... GIF data than a W x H frame holds"), or "Invalid image:
// <decoder's reason>". Two kinds of picture cost their full size whatever
// size they are decoded at, and are held to less than kMaxImagePixels: a
// lossless WebP (50 megapixels) and a JPEG of several scans, a progressive
// one say (192 MiB of coefficients: 25 megapixels of CMYK, 33 of full-colour
// YCbCr, 67 of the usual half-resolution colour).
std::expected<RgbaImage, std::string> decode_image(std::string_view bytes, ImageLimits limits = {},
                                                   DecodeAtLeast at_least = {});

// An 8-bit RGBA PNG file of the image.
std::expected<std::string, std::string> encode_png(const RgbaImage& image);

// A baseline JPEG of the image's colour channels (alpha is dropped, not
// blended) at `quality` 1..100.
std::expected<std::string, std::string> encode_jpeg(const RgbaImage& image, int quality);

// The image scaled to exactly `width` x `height` (both at least 1): area
// averaging where it shrinks, linear where it grows, each channel on its own
// (alpha is not premultiplied). Any ratio of sizes works. Errors only for an empty source
// or a result above kMaxImagePixels.
std::expected<RgbaImage, std::string> resize_image(const RgbaImage& image, uint32_t width, uint32_t height);

// The rectangle at (`left`, `top`) of `width` x `height`, which must lie
// inside the image.
RgbaImage crop_image(const RgbaImage& image, uint32_t left, uint32_t top, uint32_t width, uint32_t height);

}  // namespace qv
