// Pictures decoded at the size they are shown at: the same picture as a full
// decode scaled down, in every layout the formats allow, and a cost that
// follows the shown size, not the size a file claims.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>

#include "kit/child_process.h"
#include "kit/recording_shell.h"
#include "kit/temp_home.h"
#include "media/accent.h"
#include "media/backgrounds.h"
#include "media/image_playback.h"
#include "platform/image.h"
#include "platform/store_file.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// A smooth picture with detail in it, as a background is, as 16-bit
// samples; or a single colour (a picture that compresses to almost nothing).
class Picture {
public:
    // `bands`: only that many colours, in vertical bands.
    Picture(uint32_t w, uint32_t h, bool solid = false, uint32_t bands = 0)
        : w(w), h(h), solid_(solid), bands_(bands) {
        if (solid || bands) return;
        samples_.resize(size_t{w} * h * 4);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                uint16_t* p = &samples_[(size_t{y} * w + x) * 4];
                p[0] = uint16_t(uint64_t{x} * 65535 / std::max(w - 1, 1u));
                p[1] = uint16_t(uint64_t{y} * 65535 / std::max(h - 1, 1u));
                p[2] = uint16_t(32768 + 24000 * std::sin(x / 23.0 + y / 31.0));
                p[3] = uint16_t(40000 + 20000 * std::cos(x / 41.0 - y / 29.0));
            }
    }
    uint16_t operator()(uint32_t x, uint32_t y, int c) const {
        if (bands_) return uint16_t(x * bands_ / w * (60000 / bands_) + 1000 * uint32_t(c));
        return solid_ ? 0x5a5a : samples_[(size_t{y} * w + x) * 4 + size_t(c)];
    }
    uint8_t byte(uint32_t x, uint32_t y, int c) const { return uint8_t((*this)(x, y, c) >> 8); }
    bool solid() const { return solid_; }

    const uint32_t w, h;

private:
    bool solid_;
    uint32_t bands_;
    std::vector<uint16_t> samples_;
};

// ---------------------------------------------------------------- encoders

void append_out(png_structp png, png_bytep data, png_size_t n) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), n);
}

struct PngForm {
    const char* name;
    int colour;  // PNG colour type
    int depth;
    bool interlaced = false;
    bool trns = false;
    double gamma = 0;  // a gAMA chunk's value, if any
};

// libpng writes the rows it is given, pass after pass when interlaced.
std::string png_encode(const PngForm& f, const Picture& pic) {
    const uint32_t w = pic.w, h = pic.h;
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<uint8_t> row;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return "";
    }
    png_set_write_fn(png, &out, append_out, nullptr);
        png_set_IHDR(png, info, w, h, f.depth, f.colour, f.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    const int entries = 1 << f.depth;
    if (f.colour == PNG_COLOR_TYPE_PALETTE) {
        std::vector<png_color> palette(static_cast<size_t>(entries));
        std::vector<png_byte> alpha(static_cast<size_t>(entries));
        for (int i = 0; i < entries; ++i) {
            const int v = i * 255 / (entries - 1);
            palette[size_t(i)] = {png_byte(v), png_byte(255 - v), png_byte(90 + v / 3)};
            alpha[size_t(i)] = png_byte(60 + v * 3 / 4);
        }
        png_set_PLTE(png, info, palette.data(), entries);
        if (f.trns) png_set_tRNS(png, info, alpha.data(), entries, nullptr);
    } else if (f.trns) {
        // A colour key some of the picture's pixels have.
        png_color_16 key{};
        key.red = key.gray = png_uint_16(pic(w / 2, 0, 0) >> (16 - f.depth));
        key.green = png_uint_16(pic(0, 0, 1) >> (16 - f.depth));
        key.blue = png_uint_16(pic(w / 2, 0, 2) >> (16 - f.depth));
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    if (f.gamma > 0) png_set_gAMA(png, info, f.gamma);
    png_write_info(png, info);
    static constexpr int kChannels[] = {1, 0, 3, 1, 2, 0, 4};
    const int channels = kChannels[f.colour];
    // Grey takes the first channel, grey and alpha the first and the last.
    auto channel_of = [&](int i) { return f.colour == PNG_COLOR_TYPE_GRAY_ALPHA && i == 1 ? 3 : i; };
    const size_t row_bytes = (size_t{w} * channels * f.depth + 7) / 8;
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass)
        for (uint32_t y = 0; y < h; ++y) {
            row.assign(row_bytes, 0);
            for (uint32_t x = 0; x < w; ++x)
                for (int i = 0; i < channels; ++i) {
                    const uint32_t v = (f.colour == PNG_COLOR_TYPE_PALETTE ? (uint32_t(pic(x, y, 0)) + pic(x, y, 1)) / 2
                                                                           : pic(x, y, channel_of(i))) >>
                                       (16 - f.depth);
                    const size_t bit = (size_t{x} * channels + size_t(i)) * f.depth;
                    if (f.depth == 16) row[bit / 8] = uint8_t(v >> 8), row[bit / 8 + 1] = uint8_t(v);
                    else row[bit / 8] |= uint8_t(v << (8 - f.depth - bit % 8));
                }
            png_write_row(png, row.data());
        }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

struct JpegForm {
    const char* name;
    J_COLOR_SPACE space;
    bool progressive = false;
};

std::string jpeg_encode(const JpegForm& f, const Picture& pic) {
    const uint32_t w = pic.w, h = pic.h;
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = w;
    c.image_height = h;
    c.input_components = f.space == JCS_GRAYSCALE ? 1 : f.space == JCS_CMYK ? 4 : 3;
    c.in_color_space = f.space;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 92, TRUE);
    if (f.progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(size_t{w} * c.input_components);
    while (c.next_scanline < h) {
        const uint32_t y = c.next_scanline;
        for (uint32_t x = 0; x < w; ++x)
            for (int i = 0; i < c.input_components; ++i)
                row[size_t{x} * c.input_components + size_t(i)] = pic.byte(x, y, i);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::string out(reinterpret_cast<char*>(buffer), size);
    std::free(buffer);
    return out;
}

struct GifForm {
    const char* name;
    bool interlaced = false;
    bool transparent = false;
    bool partial = false;  // a frame smaller than the canvas, off its corner
};

int gif_append(GifFileType* gif, const GifByteType* data, int n) {
    static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), size_t(n));
    return n;
}

constexpr int kGifTransparent = 7;

std::string gif_encode(const GifForm& f, const Picture& pic) {
    const uint32_t w = pic.w, h = pic.h;
    std::string out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, gif_append, &error);
    if (!gif) return "";
    ColorMapObject* map = GifMakeMapObject(256, nullptr);
    for (int i = 0; i < 256; ++i) map->Colors[i] = {GifByteType(i), GifByteType(255 - i), GifByteType(90 + i / 3)};
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, int(w), int(h), 8, 0, map);
    if (f.transparent) {
        const GifByteType gce[4] = {1, 0, 0, kGifTransparent};
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, gce);
    }
    const uint32_t left = f.partial ? w / 5 : 0, top = f.partial ? h / 7 : 0;
    const uint32_t fw = f.partial ? std::max(w / 2, 1u) : w, fh = f.partial ? std::max(h / 2, 1u) : h;
    EGifPutImageDesc(gif, int(left), int(top), int(fw), int(fh), f.interlaced, nullptr);
    std::vector<GifPixelType> line(fw);
    auto put = [&](uint32_t y) {
        for (uint32_t x = 0; x < fw; ++x) {
            const uint32_t cx = left + x, cy = top + y;
            GifPixelType v = GifPixelType((uint32_t(pic(cx, cy, 0)) + pic(cx, cy, 1)) >> 9);
            if (f.transparent && (cx / 16 + cy / 16) % 5 == 0) v = kGifTransparent;
            line[x] = v;
        }
        EGifPutLine(gif, line.data(), int(fw));
    };
    if (f.interlaced) {
        static constexpr uint32_t kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (uint32_t y = kStart[pass]; y < fh; y += kStep[pass]) put(y);
    } else {
        for (uint32_t y = 0; y < fh; ++y) put(y);
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

struct WebpForm {
    const char* name;
    bool lossless = false;
    bool alpha = false;
};

// Encoded as fast as libwebp can. A single colour in a lossy file fills its
// colour planes directly: libwebp cannot turn 100 megapixels of RGBA into
// them in one go.
std::string webp_encode(const WebpForm& f, const Picture& pic) {
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = f.lossless;
    config.method = 0;
    // A lossy file's first partition holds every block's modes in at most
    // 512 KB: a 100-megapixel one fits only at a low quality.
    config.quality = f.lossless ? 0 : pic.solid() ? 50 : 90;
    WebPPicture p;
    WebPPictureInit(&p);
    p.width = int(pic.w);
    p.height = int(pic.h);
    p.use_argb = !(pic.solid() && !f.lossless);
    if (f.alpha) p.colorspace = WEBP_YUV420A;
    if (!WebPPictureAlloc(&p)) return "";
    if (!p.use_argb) {
        std::fill(p.y, p.y + size_t(p.y_stride) * pic.h, uint8_t(120));
        std::fill(p.u, p.u + size_t(p.uv_stride) * ((pic.h + 1) / 2), uint8_t(100));
        std::fill(p.v, p.v + size_t(p.uv_stride) * ((pic.h + 1) / 2), uint8_t(150));
        if (f.alpha) std::fill(p.a, p.a + size_t(p.a_stride) * pic.h, uint8_t(128));
    }
    for (uint32_t y = 0; y < pic.h && p.use_argb; ++y)
        for (uint32_t x = 0; x < pic.w; ++x)
            p.argb[size_t{y} * size_t(p.argb_stride) + x] = uint32_t(f.alpha ? pic.byte(x, y, 3) : 255) << 24 |
                                                            uint32_t(pic.byte(x, y, 0)) << 16 |
                                                            uint32_t(pic.byte(x, y, 1)) << 8 | pic.byte(x, y, 2);
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    p.writer = WebPMemoryWrite;
    p.custom_ptr = &writer;
    const bool ok = WebPEncode(&config, &p);
    WebPPictureFree(&p);
    std::string out = ok ? std::string(reinterpret_cast<char*>(writer.mem), writer.size) : "";
    WebPMemoryWriterClear(&writer);
    return out;
}

// ---------------------------------------------------------------- comparing

// The picture as libpng's simplified reader makes it.
RgbaImage simplified_png(const std::string& bytes) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return {};
    png.format = PNG_FORMAT_RGBA;
    RgbaImage out(png.width, png.height);
    if (!png_image_finish_read(&png, nullptr, out.pixels.data(), 0, nullptr)) out = {};
    png_image_free(&png);
    return out;
}

// Sizes a picture is shown at: the display copy and the thumbnail fitted
// into their squares, and the accent's sample.
std::pair<uint32_t, uint32_t> fit(uint32_t w, uint32_t h, uint32_t side) {
    if (std::max(w, h) <= side) return {w, h};
    const double f = std::min(double(side) / w, double(side) / h);
    return {std::max<uint32_t>(1, uint32_t(std::lround(w * f))), std::max<uint32_t>(1, uint32_t(std::lround(h * f)))};
}

struct Difference {
    int largest = 0;
    double mean = 0;
};

Difference difference(const RgbaImage& a, const RgbaImage& b) {
    Difference d;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        const int e = std::abs(int(a.pixels[i]) - int(b.pixels[i]));
        d.largest = std::max(d.largest, e);
        d.mean += e;
    }
    d.mean /= double(std::max<size_t>(a.pixels.size(), 1));
    return d;
}

// Every layout of each format, at a size a shown copy shrinks a little and
// one it shrinks much, decoded at each shown size: the same picture, within
// what averaging in another order changes, as the full decode scaled by
// resize_image. A size the picture already fits is the full decode itself,
// and a PNG's full decode is the one of libpng's simplified reader, which
// the decoder used before it read rows one at a time.
TEST(ImageScaledDecoding, EveryLayoutGivesTheFullPictureScaled) {
    const PngForm pngs[] = {
        {"grey", PNG_COLOR_TYPE_GRAY, 8},
        {"grey 2-bit", PNG_COLOR_TYPE_GRAY, 2},
        {"grey and alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8},
        {"palette", PNG_COLOR_TYPE_PALETTE, 8},
        {"palette 4-bit with tRNS", PNG_COLOR_TYPE_PALETTE, 4, false, true},
        {"palette with tRNS", PNG_COLOR_TYPE_PALETTE, 8, false, true},
        {"RGB with a tRNS key", PNG_COLOR_TYPE_RGB, 8, false, true},
        {"RGB", PNG_COLOR_TYPE_RGB, 8},
        {"RGBA", PNG_COLOR_TYPE_RGB_ALPHA, 8},
        {"grey 16-bit", PNG_COLOR_TYPE_GRAY, 16},
        {"RGBA 16-bit", PNG_COLOR_TYPE_RGB_ALPHA, 16},
        {"RGBA interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 8, true},
        {"palette interlaced with tRNS", PNG_COLOR_TYPE_PALETTE, 8, true, true},
        {"grey and alpha 16-bit interlaced", PNG_COLOR_TYPE_GRAY_ALPHA, 16, true},
        {"RGB with a linear gAMA", PNG_COLOR_TYPE_RGB, 8, false, false, 1.0},
        {"RGBA 16-bit with an sRGB gAMA", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false, 1 / 2.2},
    };
    const JpegForm jpegs[] = {
        {"JPEG baseline", JCS_RGB}, {"JPEG progressive", JCS_RGB, true}, {"JPEG grey", JCS_GRAYSCALE},
        {"JPEG CMYK", JCS_CMYK}, {"JPEG progressive CMYK", JCS_CMYK, true},
    };
    const GifForm gifs[] = {
        {"GIF"}, {"GIF interlaced", true}, {"GIF transparent", false, true}, {"GIF partial frame", false, false, true},
        {"GIF interlaced partial transparent", true, true, true},
    };
    const WebpForm webps[] = {
        {"WebP lossy"}, {"WebP lossless", true}, {"WebP lossy with alpha", false, true},
        {"WebP lossless with alpha", true, true},
    };
    for (auto [w, h] : {std::pair<uint32_t, uint32_t>{1500, 1000}, {333, 1001}}) {
        struct File {
            std::string name, bytes;
            RgbaImage full;  // what the full decode must be, if known
        };
        std::vector<File> files;
        const Picture pic(w, h);
        for (const auto& f : pngs) {
            // libpng's simplified reader gets a 16-bit interlaced picture with
            // alpha wrong: the reference is the same picture not interlaced.
            PngForm plain = f;
            plain.interlaced = false;
            files.push_back({std::string("PNG ") + f.name, png_encode(f, pic), simplified_png(png_encode(plain, pic))});
        }
        for (const auto& f : jpegs) files.push_back({f.name, jpeg_encode(f, pic), {}});
        for (const auto& f : gifs) files.push_back({f.name, gif_encode(f, pic), {}});
        for (const auto& f : webps) files.push_back({f.name, webp_encode(f, pic), {}});
        for (const auto& [name, bytes, reference] : files) {
            ASSERT_FALSE(bytes.empty()) << name;
            // JPEG's own scaling works on its blocks' frequencies, not on
            // pixels, and differs from an area average a little more.
            const bool jpeg = bytes.starts_with("\xFF\xD8");
            auto full = decode_image(bytes);
            ASSERT_TRUE(full) << name << ": " << full.error();
            ASSERT_EQ(std::pair(full->width, full->height), std::pair(w, h)) << name;
            if (!reference.pixels.empty()) {
                ASSERT_EQ(full->pixels, reference.pixels) << name;
            }
            for (auto [tw, th] : {fit(w, h, 1280), fit(w, h, 256), std::pair<uint32_t, uint32_t>{48, 48}}) {
                SCOPED_TRACE(name + " " + std::to_string(w) + "x" + std::to_string(h) + " at " + std::to_string(tw) +
                             "x" + std::to_string(th));
                auto shown = decode_image(bytes, {65535, kMaxImagePixels}, {tw, th});
                ASSERT_TRUE(shown) << shown.error();
                ASSERT_GE(shown->width, std::min(tw, w));
                ASSERT_GE(shown->height, std::min(th, h));
                if (shown->width != tw || shown->height != th) *shown = *resize_image(*shown, tw, th);
                auto expected = resize_image(*full, tw, th);
                ASSERT_TRUE(expected);
                const Difference d = difference(*shown, *expected);
                EXPECT_LE(d.largest, jpeg ? 24 : 10);
                EXPECT_LE(d.mean, jpeg ? 2.5 : 1.0);
            }
        }
    }
}

// Each shown pixel the mean of the source area it covers, worked out in
// doubles from where its edges fall.
RgbaImage area_average(const RgbaImage& full, uint32_t tw, uint32_t th) {
    RgbaImage out(tw, th);
    const double sx = double(full.width) / tw, sy = double(full.height) / th;
    for (uint32_t ty = 0; ty < th; ++ty)
        for (uint32_t tx = 0; tx < tw; ++tx) {
            const double x0 = tx * sx, x1 = (tx + 1) * sx, y0 = ty * sy, y1 = (ty + 1) * sy;
            double sum[4] = {};
            for (uint32_t y = uint32_t(y0); y < std::min<double>(y1, full.height); ++y)
                for (uint32_t x = uint32_t(x0); x < std::min<double>(x1, full.width); ++x) {
                    const double part = (std::min<double>(x + 1, x1) - std::max<double>(x, x0)) *
                                        (std::min<double>(y + 1, y1) - std::max<double>(y, y0));
                    for (int c = 0; c < 4; ++c) sum[c] += full.at(x, y)[c] * part;
                }
            for (int c = 0; c < 4; ++c) out.at(tx, ty)[c] = uint8_t(std::lround(sum[c] / (sx * sy)));
        }
    return out;
}

// Every small picture, plain and interlaced, to every size at most its own:
// where a source pixel straddles two shown ones, where an interlaced pass is
// empty, where a frame covers part of the canvas. Each comes out the exact
// area average, or (interlaced, where summing every shown row would cost
// more than the picture) at its full size.
TEST(ImageScaledDecoding, EverySmallSizeToEverySmallerSize) {
    constexpr uint32_t kMax = 20;
    for (uint32_t w = 1; w <= kMax; ++w)
        for (uint32_t h = 1; h <= kMax; ++h) {
            const Picture pic(w, h);
            const std::pair<std::string, std::string> files[] = {
                {"PNG", png_encode({"", PNG_COLOR_TYPE_RGB_ALPHA, 8}, pic)},
                {"PNG interlaced", png_encode({"", PNG_COLOR_TYPE_RGB_ALPHA, 8, true}, pic)},
                {"GIF partial transparent", gif_encode({"", false, true, true}, pic)},
                {"GIF interlaced", gif_encode({"", true}, pic)},
            };
            for (const auto& [name, bytes] : files) {
                const bool interlaced = name.ends_with("interlaced");
                auto full = decode_image(bytes);
                ASSERT_TRUE(full) << name << " " << w << "x" << h << ": " << full.error();
                for (uint32_t tw = 1; tw <= w; ++tw)
                    for (uint32_t th = 1; th <= h; ++th) {
                        SCOPED_TRACE(name + " " + std::to_string(w) + "x" + std::to_string(h) + " at " +
                                     std::to_string(tw) + "x" + std::to_string(th));
                        auto shown = decode_image(bytes, {}, {tw, th});
                        ASSERT_TRUE(shown) << shown.error();
                        if (interlaced && tw * th * 4 > w * h) {
                            ASSERT_EQ(shown->pixels, full->pixels);
                            continue;
                        }
                        ASSERT_EQ(std::pair(shown->width, shown->height), std::pair(tw, th));
                        ASSERT_LE(difference(*shown, area_average(*full, tw, th)).largest, 1);
                    }
            }
        }
}

// ---------------------------------------------------------------- cost

// A JPEG of 64 x 64 whose header then claims `w` x `h`: its scans stop
// early, and the decoder fills in the rest.
std::string jpeg_claiming(const JpegForm& f, uint16_t w, uint16_t h) {
    std::string jpeg = jpeg_encode(f, Picture(64, 64, true));
    const size_t sof = jpeg.find(f.progressive ? "\xFF\xC2" : "\xFF\xC0");
    if (sof == std::string::npos) return "";
    jpeg[sof + 5] = char(h >> 8), jpeg[sof + 6] = char(h & 0xff);
    jpeg[sof + 7] = char(w >> 8), jpeg[sof + 8] = char(w & 0xff);
    return jpeg;
}

// A JPEG of several scans is decoded from the coefficients of its whole
// picture, at any size it is shown at: up to 192 MiB of them decode, and
// cost no more than the bound; one more row of blocks is refused from its
// header. A JPEG of one scan of any size decodes at the size it is shown at.
TEST(ImageScaledDecoding, AJpegOfSeveralScansIsHeldToWhatItsCoefficientsTake) {
    struct Case {
        const char* what;
        JpegForm form;
        uint16_t w, h;
        const char* error;  // "" when it decodes
    } cases[] = {
        // 8 bytes a pixel: 4 components at full resolution.
        {"progressive CMYK at the cap", {"", JCS_CMYK, true}, 5016, 5016, ""},
        {"progressive CMYK a row of blocks more", {"", JCS_CMYK, true}, 5016, 5024,
         "Image too large: 5016 x 5024 pixels (at most 25165824 in all)"},
        // 3 bytes a pixel: colour at half resolution both ways.
        {"progressive colour", {"", JCS_RGB, true}, 8000, 8000, ""},
        {"progressive colour too large", {"", JCS_RGB, true}, 10000, 10000,
         "Image too large: 10000 x 10000 pixels (at most 67108864 in all)"},
        {"baseline CMYK", {"", JCS_CMYK}, 10000, 10000, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string jpeg = jpeg_claiming(c.form, c.w, c.h);
        ASSERT_FALSE(jpeg.empty());
        const test::ChildCost cost = test::cost_of_child([&] {
            auto r = decode_image(jpeg, {65535, kMaxImagePixels}, {1280, 1280});
            return r ? std::to_string(r->width) + "x" + std::to_string(r->height) : r.error();
        });
        EXPECT_LT(cost.peak_growth, 300u << 20);
        if (*c.error) {
            EXPECT_EQ(cost.text, c.error);
            continue;
        }
        unsigned w = 0, h = 0;
        EXPECT_TRUE(std::sscanf(cost.text.c_str(), "%ux%u", &w, &h) == 2 && w >= 1280 && h >= 1280 && w < c.w &&
                    h < c.h)
            << cost.text;
    }
}


// Small files of every format whose headers claim a size, against the
// caller's limits: each refusal, from the header as at import and from the
// decoder as at display, names the cap that refused the picture, the lowest
// where several would (a side, the caller's total, the program's own, a
// lossless WebP's, what a JPEG of several scans takes in coefficients).
TEST(ImageScaledDecoding, EveryRefusalNamesTheCapThatRefusedIt) {
    const auto put_le = [](std::string& b, size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) b[at + size_t(i)] = char(v >> (8 * i) & 0xff);
    };
    const auto put_be = [](std::string& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + size_t(i)] = char(v >> (8 * (3 - i)) & 0xff);
    };
    const std::string small_png = png_encode({"", PNG_COLOR_TYPE_RGB, 8}, Picture(16, 16, true));
    const std::string small_gif = gif_encode({""}, Picture(16, 16, true));
    const std::string small_lossy = webp_encode({""}, Picture(16, 16, true));
    const std::string small_lossless = webp_encode({"", true}, Picture(16, 16, true));
    ASSERT_EQ(small_lossy.substr(12, 4), "VP8 ");
    ASSERT_EQ(small_lossless.substr(12, 4), "VP8L");
    struct Format {
        const char* name;
        std::function<std::string(uint16_t, uint16_t)> claiming;
    };
    const Format formats[] = {
        {"png", [&](uint16_t w, uint16_t h) { std::string b = small_png; put_be(b, 16, w), put_be(b, 20, h); return b; }},
        {"gif", [&](uint16_t w, uint16_t h) { std::string b = small_gif; put_le(b, 6, w, 2), put_le(b, 8, h, 2); return b; }},
        {"jpeg", [](uint16_t w, uint16_t h) { return jpeg_claiming({"", JCS_RGB}, w, h); }},
        {"progressive jpeg", [](uint16_t w, uint16_t h) { return jpeg_claiming({"", JCS_RGB, true}, w, h); }},
        {"progressive cmyk jpeg", [](uint16_t w, uint16_t h) { return jpeg_claiming({"", JCS_CMYK, true}, w, h); }},
        // VP8: 14 bits a side after the start code; VP8L: 14 bits of each
        // side less one, then the alpha and version bits, which stay.
        {"webp", [&](uint16_t w, uint16_t h) { std::string b = small_lossy; put_le(b, 26, w, 2), put_le(b, 28, h, 2); return b; }},
        {"lossless webp", [&](uint16_t w, uint16_t h) {
             std::string b = small_lossless;
             put_le(b, 21, (w - 1u) | (h - 1u) << 14 | (uint32_t(uint8_t(b[24])) & 0xF0u) << 24, 4);
             return b;
         }},
    };
    // The refusal per format, in the order above; "" where the picture is taken.
    struct Case {
        uint16_t w, h;
        ImageLimits limits;
        std::array<std::string, 7> refusal;
    };
    const std::string side = "at most 4096 per side", caller = "at most 1000000 in all",
                      all = "at most 100000000 in all", lossless = "at most 50000000 in all",
                      colour = "at most 67108864 in all", cmyk = "at most 25165824 in all";
    const Case cases[] = {
        {5000, 10, {}, {side, side, side, side, side, side, side}},
        {2000, 1000, {65535, 1'000'000}, {caller, caller, caller, caller, caller, caller, caller}},
        {12000, 12000, {65535, 0}, {all, all, all, colour, cmyk, all, lossless}},
        {12000, 12000, {65535, 120'000'000}, {all, all, all, colour, cmyk, all, lossless}},
        {10000, 8800, {65535, 80'000'000}, {"at most 80000000 in all", "at most 80000000 in all",
                                            "at most 80000000 in all", colour, cmyk, "at most 80000000 in all",
                                            lossless}},
        {8800, 9600, {65535, 0}, {"", "", "", colour, cmyk, "", lossless}},
        {6000, 6000, {65535, 0}, {"", "", "", "", cmyk, "", ""}},
        {10000, 5000, {65535, 0}, {"", "", "", "", cmyk, "", ""}},
    };
    for (const auto& c : cases)
        for (size_t f = 0; f < std::size(formats); ++f) {
            SCOPED_TRACE(std::string(formats[f].name) + " " + std::to_string(c.w) + " x " + std::to_string(c.h) +
                         " of at most " + std::to_string(c.limits.max_pixels));
            const std::string bytes = formats[f].claiming(c.w, c.h);
            ASSERT_EQ(image_dimensions(bytes), (std::pair<uint32_t, uint32_t>{c.w, c.h}));
            const std::string expected = c.refusal[f].empty() ? ""
                                         : "Image too large: " + std::to_string(c.w) + " x " + std::to_string(c.h) +
                                               " pixels (" + c.refusal[f] + ")";
            EXPECT_EQ(image_size_refusal(bytes, c.limits).value_or(""), expected);
            // A picture that is taken is not decoded here: its data ends early.
            if (expected.empty()) continue;
            auto decoded = decode_image(bytes, c.limits, {1280, 1280});
            ASSERT_FALSE(decoded);
            EXPECT_EQ(decoded.error(), expected);
        }
}


// Files of a few KB that claim 100 megapixels, each made the background's
// display copy and its accent colour in a child process: neither may take
// the memory of the full picture. A picture scaling cannot make cheap is
// refused instead.
TEST(ImageScaledDecoding, AHugeClaimedPictureCostsWhatItIsShownAt) {
    test::TempHome home;
    test::RecordingShell shell;
    const fs::path dir = backgrounds_dir();
    ASSERT_TRUE(create_dirs(dir));
    constexpr uint32_t kSide = 10000;
    constexpr size_t kBound = 300u << 20;

    // The encoders need the full picture: they run in a child too, so this
    // process does not keep their memory.
    auto made = [](const std::function<std::string()>& make) { return test::output_of_child(make); };
    const std::string jpeg = jpeg_claiming({"", JCS_CMYK, true}, kSide, kSide);
    ASSERT_FALSE(jpeg.empty());
    struct Case {
        const char* name;
        std::string bytes;
        bool shown;  // false: refused
    } cases[] = {
        {"webp", made([&] { return webp_encode({""}, Picture(kSide, kSide, true)); }), true},
        {"alpha.webp", made([&] { return webp_encode({"", false, true}, Picture(kSide, kSide, true)); }), true},
        {"lossless.webp", made([&] { return webp_encode({"", true}, Picture(kSide, kSide, true)); }), false},
        // More colours than a lossless WebP packs several to a byte.
        {"banded-lossless.webp", made([&] { return webp_encode({"", true}, Picture(kSide, kSide, false, 40)); }),
         false},
        {"png", made([&] { return png_encode({"", PNG_COLOR_TYPE_PALETTE, 8}, Picture(kSide, kSide, true)); }), true},
        {"interlaced.png", made([&] { return png_encode({"", PNG_COLOR_TYPE_RGB, 8, true}, Picture(kSide, kSide, true)); }),
         true},
        {"gif", made([&] { return gif_encode({""}, Picture(kSide, kSide, true)); }), true},
        {"interlaced.gif", made([&] { return gif_encode({"", true}, Picture(kSide, kSide, true)); }), true},
        {"progressive-cmyk.jpg", jpeg, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(image_dimensions(c.bytes), (std::pair<uint32_t, uint32_t>{kSide, kSide}));
        const fs::path file = dir / (std::string("huge.") + c.name);
        ASSERT_TRUE(write_file_atomic(file, c.bytes));
        const auto start = std::chrono::steady_clock::now();
        const test::ChildCost display = test::cost_of_child([&] {
            auto r = cache_playback_image(shell, file.string(), ImageKind::Display);
            if (!r) return "refused: " + r.error();
            auto copy = read_file(r->src);
            auto dims = image_dimensions(copy.value_or(""));
            return dims ? std::to_string(dims->first) + "x" + std::to_string(dims->second) : "unreadable copy";
        });
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const test::ChildCost accent =
            test::cost_of_child([&] { return image_accent_color(file).value_or("no colour"); });
        std::printf("%-22s %8zu bytes: display %7.1f MB %5.2f s (%s), accent %7.1f MB\n", c.name, c.bytes.size(),
                    double(display.peak_growth) / (1 << 20), seconds, display.text.c_str(),
                    double(accent.peak_growth) / (1 << 20));
        EXPECT_LT(display.peak_growth, kBound);
        EXPECT_LT(accent.peak_growth, kBound);
        if (c.shown) {
            EXPECT_EQ(display.text, "1280x1280");
            EXPECT_TRUE(accent.text.starts_with("#")) << accent.text;
        } else {
            EXPECT_TRUE(display.text.starts_with("refused: Image too large: 10000 x 10000")) << display.text;
            EXPECT_EQ(accent.text, "no colour");
        }
    }
}

}  // namespace
}  // namespace qv
