#include "platform/image.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <webp/encode.h>
#include <zlib.h>

#include "kit/exif_orientation.h"
#include "kit/temp_home.h"
#include "media/media_fixture.h"
#include "platform/store_file.h"

namespace qv {
namespace {

// Every length a picture is scaled to somewhere in the launcher: the display
// copy, the thumbnail, the accent sample and the two sides of a version tile.
constexpr uint32_t kTargets[] = {1280, 256, 48, 512, 216};
constexpr uint32_t kMaxLength = 4096;

// A strip of `n` pixels along one axis: red rises, green falls, blue is
// constant, and alpha is constant (255, or 100 to scale four planes).
RgbaImage strip(uint32_t n, bool across, uint8_t alpha) {
    RgbaImage img(across ? n : 1, across ? 1 : n);
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t* p = across ? img.at(i, 0) : img.at(0, i);
        const uint8_t v = n == 1 ? 128 : static_cast<uint8_t>(i * 255 / (n - 1));
        p[0] = v, p[1] = static_cast<uint8_t>(255 - v), p[2] = 200, p[3] = alpha;
    }
    return img;
}

// What any correct linear scaling keeps of a strip: the order of red and
// green, the constant channels, and (roughly) the mean.
::testing::AssertionResult scaled_strip_ok(const RgbaImage& in, const RgbaImage& out, uint8_t alpha) {
    const size_t n = out.pixels.size() / 4, m = in.pixels.size() / 4;
    double in_mean = 0, out_mean = 0;
    for (size_t i = 0; i < m; ++i) in_mean += in.pixels[i * 4];
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = &out.pixels[i * 4];
        out_mean += p[0];
        if (std::abs(p[2] - 200) > 1 || std::abs(p[3] - alpha) > 1)
            return ::testing::AssertionFailure() << "constant channel changed at " << i << ": " << int(p[2]) << ","
                                                 << int(p[3]);
        if (i > 0 && (p[0] + 1 < p[-4] || p[1] > p[-3] + 1))
            return ::testing::AssertionFailure() << "order broken at " << i;
    }
    in_mean /= static_cast<double>(m);
    out_mean /= static_cast<double>(n);
    if (std::abs(in_mean - out_mean) > 6)
        return ::testing::AssertionFailure() << "mean moved from " << in_mean << " to " << out_mean;
    return ::testing::AssertionSuccess();
}

TEST(ImageScaling, EverySourceLengthToEveryTargetOnOneAxis) {
    for (uint32_t n = 1; n <= kMaxLength; ++n)
        for (bool across : {true, false}) {
            const uint8_t alpha = n % 2 ? 255 : 100;
            const RgbaImage in = strip(n, across, alpha);
            for (uint32_t t : kTargets) {
                auto out = resize_image(in, across ? t : 1, across ? 1 : t);
                ASSERT_TRUE(out) << n << " -> " << t << ": " << out.error();
                ASSERT_EQ(out->pixels.size(), size_t{t} * 4);
                ASSERT_TRUE(scaled_strip_ok(in, *out, alpha)) << n << " -> " << t << (across ? " across" : " down");
            }
        }
}

// Both sides at once: every length 1..4096 on each axis, against a short
// other side that varies with it, to the accent sample, the tile and the two
// fitted copies.
TEST(ImageScaling, EverySourceLengthOnBothAxesAtOnce) {
    auto fit = [](uint32_t w, uint32_t h, uint32_t side) {
        const double f = std::min(double(side) / w, double(side) / h);
        return std::pair<uint32_t, uint32_t>{std::max<uint32_t>(1, uint32_t(std::lround(w * f))),
                                             std::max<uint32_t>(1, uint32_t(std::lround(h * f)))};
    };
    for (uint32_t n = 1; n <= kMaxLength; ++n) {
        const uint32_t other = 1 + (n * 37) % 13;
        for (auto [w, h] : {std::pair{n, other}, std::pair{other, n}}) {
            RgbaImage in(w, h);
            for (size_t i = 0; i < in.pixels.size(); i += 4)
                in.pixels[i] = 10, in.pixels[i + 1] = 128, in.pixels[i + 2] = 250, in.pixels[i + 3] = 255;
            for (auto [tw, th] : {std::pair<uint32_t, uint32_t>{48, 48}, {512, 216}, fit(w, h, 1280), fit(w, h, 256)}) {
                auto out = resize_image(in, tw, th);
                ASSERT_TRUE(out) << w << "x" << h << " -> " << tw << "x" << th << ": " << out.error();
                ASSERT_EQ(out->width, tw);
                ASSERT_EQ(out->height, th);
                for (size_t i = 0; i < out->pixels.size(); i += 4)
                    ASSERT_TRUE(std::abs(out->pixels[i] - 10) <= 1 && std::abs(out->pixels[i + 1] - 128) <= 1 &&
                                std::abs(out->pixels[i + 2] - 250) <= 1 && out->pixels[i + 3] == 255)
                        << w << "x" << h << " -> " << tw << "x" << th << " at " << i / 4;
            }
        }
    }
}

TEST(ImageScaling, RefusesWhatHasNoSizeOrIsTooLarge) {
    RgbaImage one(1, 1);
    EXPECT_FALSE(resize_image(RgbaImage(), 4, 4));
    EXPECT_FALSE(resize_image(one, 0, 4));
    EXPECT_EQ(resize_image(one, 20000, 20000).error(), "Image resize failed: 20000 x 20000 is too large");
}

// ---------------------------------------------------------------- decoding

RgbaImage pattern(uint32_t w, uint32_t h) {
    RgbaImage img(w, h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = img.at(x, y);
            p[0] = uint8_t(x * 255 / std::max(w - 1, 1u)), p[1] = uint8_t(y * 255 / std::max(h - 1, 1u));
            p[2] = 90, p[3] = uint8_t(x % 2 ? 255 : 40);
        }
    return img;
}

std::string webp_lossless(const RgbaImage& img) {
    uint8_t* out = nullptr;
    size_t n = WebPEncodeLosslessRGBA(img.pixels.data(), int(img.width), int(img.height), int(img.width * 4), &out);
    std::string bytes(reinterpret_cast<char*>(out), n);
    WebPFree(out);
    return bytes;
}

// A GIF made by ffmpeg (its palette of a red picture).
std::string gif_of(uint32_t w, uint32_t h) {
    test::TempHome home;
    auto path = home.root() / "p.gif";
    test::make_image(path, w, h, "red");
    return read_file(path).value_or("");
}

void put_be16(std::string& b, size_t at, uint32_t v) {
    b[at] = char(v >> 8), b[at + 1] = char(v);
}

TEST(ImageDecoding, ReadsEachFormatItWrites) {
    const RgbaImage img = pattern(61, 37);
    auto png = encode_png(img);
    ASSERT_TRUE(png);
    auto back = decode_image(*png);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->pixels, img.pixels) << "PNG keeps every pixel and its alpha";

    auto webp = decode_image(webp_lossless(img));
    ASSERT_TRUE(webp) << webp.error();
    EXPECT_EQ(webp->pixels, img.pixels);

    for (int quality : {40, 84, 95}) {
        auto jpeg = encode_jpeg(img, quality);
        ASSERT_TRUE(jpeg);
        auto j = decode_image(*jpeg);
        ASSERT_TRUE(j) << j.error();
        ASSERT_EQ(std::pair(j->width, j->height), std::pair(61u, 37u));
        const uint8_t* mid = j->at(30, 18);
        EXPECT_NEAR(mid[0], img.at(30, 18)[0], 24) << quality;
        EXPECT_NEAR(mid[2], 90, 24) << quality;
        EXPECT_EQ(mid[3], 255) << "JPEG has no alpha";
    }

    auto gif = decode_image(gif_of(33, 17));
    ASSERT_TRUE(gif) << gif.error();
    EXPECT_EQ(std::pair(gif->width, gif->height), std::pair(33u, 17u));
    EXPECT_GT(gif->at(16, 8)[0], 200);
    EXPECT_LT(gif->at(16, 8)[1], 50);
}

TEST(ImageDecoding, AJpegDecodesSmallerOnlyDownToWhatTheCallerNeeds) {
    auto jpeg = encode_jpeg(pattern(4000, 3000), 80);
    ASSERT_TRUE(jpeg);
    struct Case {
        DecodeAtLeast at_least;
        uint32_t w, h;
    } cases[] = {
        {{0, 0}, 4000, 3000}, {{48, 48}, 500, 375}, {{1280, 960}, 1500, 1125}, {{256, 192}, 500, 375},
        {{3999, 1}, 4000, 3000}, {{1, 2251}, 3500, 2625}, {{9000, 9000}, 4000, 3000},
    };
    for (const auto& c : cases) {
        auto img = decode_image(*jpeg, {}, c.at_least);
        ASSERT_TRUE(img) << img.error();
        EXPECT_EQ(std::pair(img->width, img->height), std::pair(c.w, c.h)) << c.at_least.width << "x" << c.at_least.height;
    }
}

// Damaged pictures of every format: each cut short at every length, a header
// that claims a huge canvas, nothing at all and noise. Each gives an error
// text; none ends the process.
TEST(ImageDecoding, DamagedPicturesGiveErrorTexts) {
    const RgbaImage img = pattern(40, 30);
    const std::string png = *encode_png(img), jpeg = *encode_jpeg(img, 80), webp = webp_lossless(img), gif = gif_of(40, 30);
    // Only what follows the picture's data may be missing from a file that
    // still decodes: a PNG's end chunk (12 bytes), a GIF's trailer (1).
    for (auto [whole, tail] : {std::pair{&png, 12}, {&jpeg, 0}, {&webp, 0}, {&gif, 1}}) {
        auto full = decode_image(*whole);
        ASSERT_TRUE(full) << full.error();
        for (size_t cut = 0; cut < whole->size(); ++cut) {
            auto r = decode_image(std::string_view(*whole).substr(0, cut), ImageLimits{});
            if (r) {
                ASSERT_GE(cut + tail, whole->size()) << whole->substr(0, 4) << " cut at " << cut << " decoded";
                ASSERT_EQ(r->pixels, full->pixels);
                continue;
            }
            ASSERT_TRUE(r.error().starts_with("Invalid image: ") || r.error() == "Unsupported image format") << r.error();
        }
    }

    // Headers that claim 60000 x 60000 (or, for WebP, its largest canvas).
    std::string png_big = png, jpeg_big = jpeg, webp_big = webp, gif_big = gif;
    const std::string huge("\x00\x00\xEA\x60", 4);
    png_big.replace(16, 4, huge);
    png_big.replace(20, 4, huge);
    const size_t sof = jpeg_big.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    put_be16(jpeg_big, sof + 5, 60000);
    put_be16(jpeg_big, sof + 7, 60000);
    gif_big[6] = gif_big[8] = char(0x60), gif_big[7] = gif_big[9] = char(0xEA);
    // VP8L: 14 bits of width - 1, then 14 of height - 1, after the 0x2f.
    ASSERT_EQ(webp_big.substr(12, 4), "VP8L");
    const uint32_t bits = 16382u | 16382u << 14 | (uint32_t(uint8_t(webp_big[24])) & 0xF0u) << 24;
    for (int i = 0; i < 4; ++i) webp_big[21 + i] = char(bits >> (8 * i));
    // A lossless WebP is held to its own, lower cap.
    for (const auto& [bytes, text] : {std::pair{png_big, "60000 x 60000 pixels (at most 100000000"},
                                      {jpeg_big, "60000 x 60000 pixels (at most 100000000"},
                                      {gif_big, "60000 x 60000 pixels (at most 100000000"},
                                      {webp_big, "16383 x 16383 pixels (at most 50000000"}}) {
        auto r = decode_image(bytes, ImageLimits{70000, 0});
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error(), "Image too large: " + std::string(text) + " in all)");
    }

    std::string png_zero = png;
    png_zero.replace(16, 4, std::string(4, '\0'));
    std::mt19937 rng(7);
    std::string noise(4096, '\0');
    for (char& c : noise) c = char(rng());
    struct Case {
        std::string bytes;
        const char* error;
    } cases[] = {
        {"", "Unsupported image format"},
        {noise, "Unsupported image format"},
        {png_zero, "Invalid image: zero-sized image"},
        {"\x89PNG\r\n\x1a\n" + noise, "Invalid image: missing PNG header"},
        {"\xFF\xD8\xFF" + noise, ""},
        {"GIF89a" + noise, ""},
        {std::string("RIFF\x10\0\0\0WEBP", 12) + noise, "Invalid image: corrupt WebP header"},
    };
    for (const auto& c : cases) {
        auto r = decode_image(c.bytes);
        ASSERT_FALSE(r) << c.error;
        if (*c.error) EXPECT_EQ(r.error(), c.error);
        else EXPECT_TRUE(r.error().starts_with("Invalid image: ") || r.error().starts_with("Image too large: ")) << r.error();
    }
}

// ---------------------------------------------------------------- PNG data
// PNG files written by hand, to put into them what no encoder of ours writes:
// a compressed stream that goes on long after the picture's last row, stored
// blocks, every layout and interlacing, image data cut into tiny chunks.

void put_be32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += char(v >> shift);
}

std::string png_chunk(std::string_view type, std::string_view data) {
    std::string out;
    put_be32(out, uint32_t(data.size()));
    out += type;
    out += data;
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), uInt(type.size()));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size()));
    put_be32(out, uint32_t(crc));
    return out;
}

struct PngLayout {
    uint32_t w, h;
    int colour = 6, depth = 8;
    bool interlaced = false;
};

// The filtered rows of a picture of that layout (filter "none", patterned
// samples), pass after pass when it is interlaced.
std::string png_rows(const PngLayout& l) {
    static constexpr int kChannels[] = {1, 0, 3, 1, 2, 0, 4};
    const uint64_t bpp = uint64_t(kChannels[l.colour]) * l.depth;
    std::string rows;
    auto pass = [&](uint32_t pw, uint32_t ph) {
        if (!pw || !ph) return;
        for (uint32_t y = 0; y < ph; ++y) {
            rows += '\0';
            for (uint64_t i = 0; i < (pw * bpp + 7) / 8; ++i) rows += char((i * 7 + y * 3) & (l.colour == 3 ? 0 : 0xff));
        }
    };
    if (!l.interlaced) {
        pass(l.w, l.h);
        return rows;
    }
    const uint32_t x0[] = {0, 4, 0, 2, 0, 1, 0}, dx[] = {8, 8, 4, 4, 2, 2, 1}, y0[] = {0, 0, 4, 0, 2, 0, 1},
                   dy[] = {8, 8, 8, 4, 4, 2, 2};
    for (int p = 0; p < 7; ++p)
        pass(l.w > x0[p] ? (l.w - x0[p] + dx[p] - 1) / dx[p] : 0, l.h > y0[p] ? (l.h - y0[p] + dy[p] - 1) / dy[p] : 0);
    return rows;
}

// A zlib stream of `data` in stored blocks of at most `block` bytes: the
// largest a stream of that data can honestly be.
std::string zlib_stored(std::string_view data, size_t block) {
    const uLong check = adler32(1, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size()));
    std::string out = "\x78\x01";
    do {
        const size_t n = std::min(block, data.size());
        out += char(n == data.size() ? 1 : 0);
        out += char(n & 0xff), out += char(n >> 8), out += char(~n & 0xff), out += char((~n >> 8) & 0xff);
        out += data.substr(0, n);
        data.remove_prefix(n);
    } while (!data.empty());
    put_be32(out, uint32_t(check));
    return out;
}

// A zlib stream of `rows` compressed, then `zero_mib` MiB of zero bytes more
// (about a thousandth of that compressed), with a correct check value.
std::string zlib_with_trailing_zeros(std::string_view rows, size_t zero_mib) {
    auto deflated = [](std::string_view in, int window_bits, int flush) {
        z_stream z{};
        EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, window_bits, 9, Z_DEFAULT_STRATEGY), Z_OK);
        std::string out(deflateBound(&z, uLong(in.size())) + 64, '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z.avail_in = uInt(in.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = uInt(out.size());
        deflate(&z, flush);
        out.resize(out.size() - z.avail_out);
        deflateEnd(&z);
        return out;
    };
    // Each block ends on a byte with no reference behind it, so copies of
    // one follow each other as they are.
    std::string out = deflated(rows, 15, Z_FULL_FLUSH);
    const std::string zeros(1 << 20, '\0');
    const std::string block = deflated(zeros, -15, Z_FULL_FLUSH);
    uLong check = adler32(1, reinterpret_cast<const Bytef*>(rows.data()), uInt(rows.size()));
    const uLong zeros_check = adler32(1, reinterpret_cast<const Bytef*>(zeros.data()), uInt(zeros.size()));
    for (size_t i = 0; i < zero_mib; ++i) {
        out += block;
        check = adler32_combine(check, zeros_check, z_off_t(zeros.size()));
    }
    out += std::string("\x03\x00", 2);  // the last block: empty
    put_be32(out, uint32_t(check));
    return out;
}

// The file: header, a grey palette when it needs one, the stream in IDAT
// chunks of `chunk` bytes, the end.
std::string png_file(const PngLayout& l, std::string_view stream, size_t chunk) {
    std::string ihdr;
    put_be32(ihdr, l.w);
    put_be32(ihdr, l.h);
    ihdr += char(l.depth), ihdr += char(l.colour), ihdr += '\0', ihdr += '\0', ihdr += char(l.interlaced);
    std::string out = "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", ihdr);
    if (l.colour == 3) {
        std::string plte;
        for (int i = 0; i < (1 << l.depth); ++i) plte += std::string(3, char(i));
        out += png_chunk("PLTE", plte);
    }
    for (size_t at = 0; at < stream.size(); at += chunk) out += png_chunk("IDAT", stream.substr(at, chunk));
    return out + png_chunk("IEND", "");
}

// A picture's compressed data may not go on past its rows: libpng inflates
// all of it, so a 2 MB skin took 6 s and an 8 MB tile 24 s. Such files, and
// ones that stay under the byte bound yet inflate to a thousand times their
// rows, are refused before libpng sees them; a little extra past the rows
// is still read as it was.
TEST(ImageDecoding, APngCarriesNoMoreDataThanItsPictureHolds) {
    const PngLayout skin{64, 64}, tile{512, 288};
    const std::string skin_rows = png_rows(skin), tile_rows = png_rows(tile);
    const ImageLimits limits{4096, 40'000'000};
    struct Case {
        const char* what;
        PngLayout layout;
        std::string stream;
        size_t chunk;
    };
    const Case refused[] = {
        {"a skin with 2 MB more", skin, zlib_with_trailing_zeros(skin_rows, 2000), 1 << 30},
        {"a tile with 8 MB more", tile, zlib_with_trailing_zeros(tile_rows, 8000), 1 << 16},
        {"a skin under the byte bound", skin, zlib_with_trailing_zeros(skin_rows, 80), 8192},
        {"a tile under the byte bound", tile, zlib_with_trailing_zeros(tile_rows, 1000), 1 << 16},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        const std::string file = png_file(c.layout, c.stream, c.chunk);
        auto r = decode_image(file, limits);
        ASSERT_FALSE(r) << file.size() << " bytes decoded";
        EXPECT_EQ(r.error(), "Invalid image: more PNG data than a " + std::to_string(c.layout.w) + " x " +
                                 std::to_string(c.layout.h) + " picture holds");
    }
    // A few KB past the rows: the picture as without them.
    for (const auto& [layout, rows] : {std::pair{skin, skin_rows}, {tile, tile_rows}}) {
        auto plain = decode_image(png_file(layout, zlib_with_trailing_zeros(rows, 0), 8192), limits);
        std::string more(rows);
        more += std::string(4096, '\0');
        auto extra = decode_image(png_file(layout, zlib_stored(more, 65535), 8192), limits);
        ASSERT_TRUE(plain) << plain.error();
        ASSERT_TRUE(extra) << extra.error();
        EXPECT_EQ(extra->pixels, plain->pixels);
    }
}

// A GIF of a `cw` x `ch` canvas with one `fw` x `fh` frame whose compressed
// data is `codes` (value, width in bits), packed as giflib reads them.
std::string gif_file(uint16_t cw, uint16_t ch, uint16_t fw, uint16_t fh, int code_size,
                     const std::vector<std::pair<uint32_t, int>>& codes) {
    auto le16 = [](uint16_t v) { return std::string{char(v & 0xff), char(v >> 8)}; };
    std::string out = "GIF89a" + le16(cw) + le16(ch) + "\x87" + std::string(2, '\0');
    for (int i = 0; i < 256; ++i) out += std::string{char(i), char(255 - i), '\x40'};
    out += "," + le16(0) + le16(0) + le16(fw) + le16(fh) + '\0' + char(code_size);
    std::string data;
    uint64_t word = 0;
    int have = 0;
    for (auto [code, bits] : codes) {
        word |= uint64_t{code} << have;
        for (have += bits; have >= 8; have -= 8, word >>= 8) data += char(word & 0xff);
    }
    if (have) data += char(word & 0xff);
    for (size_t at = 0; at < data.size(); at += 255) {
        const std::string block = data.substr(at, 255);
        out += char(block.size()) + block;
    }
    return out + '\0' + ';';
}

// giflib wipes its code table at every clear code: a 64 x 64 GIF of 7.5 MB
// of them took 15 s. A frame larger than the canvas is decoded whole, so it
// is held to the caller's limits. What honest encoders write still decodes,
// also without compression (a clear every 254 codes).
TEST(ImageDecoding, AGifCarriesNoMoreWorkThanItsFrame) {
    const ImageLimits skin{4096};
    // Code size 2: codes of 3 bits, 4 clears, 5 ends.
    std::vector<std::pair<uint32_t, int>> flood(20'000'000, {4, 3});
    for (int i = 0; i < 64 * 64; ++i) flood.insert(flood.end(), {{4, 3}, {1, 3}});
    flood.push_back({5, 3});
    auto r = decode_image(gif_file(64, 64, 64, 64, 2, flood), skin);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Invalid image: more GIF data than a 64 x 64 frame holds");
    flood.clear();

    r = decode_image(gif_file(64, 64, 65535, 65535, 2, {{4, 3}, {1, 3}, {5, 3}}), skin);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Image too large: 65535 x 65535 pixels (at most 4096 per side)");

    // Without compression: code size 8, every pixel a 9-bit code, a clear
    // before the codes would widen.
    for (auto [w, h] : {std::pair<uint16_t, uint16_t>{64, 64}, {512, 288}, {1, 1000}}) {
        std::vector<std::pair<uint32_t, int>> plain;
        for (uint32_t i = 0; i < uint32_t{w} * h; ++i) {
            if (i % 254 == 0) plain.push_back({256, 9});
            plain.push_back({i % 200, 9});
        }
        plain.push_back({257, 9});
        auto ok = decode_image(gif_file(w, h, w, h, 8, plain), skin);
        ASSERT_TRUE(ok) << ok.error() << ": " << w << "x" << h;
        const uint8_t* last = ok->at(w - 1, h - 1);
        const uint32_t index = (uint32_t{w} * h - 1) % 200;
        EXPECT_EQ((std::array<int, 3>{last[0], last[1], last[2]}), (std::array<int, 3>{int(index), int(255 - index), 0x40}));
    }
}

// Every colour type at every depth, plain and interlaced, at sizes from one
// pixel to long strips, stored a block a row or in one block, in chunks of
// one byte up: all decode. The bound on a picture's data never refuses what
// an encoder may honestly write.
TEST(ImageDecoding, EveryHonestPngLayoutStillDecodes) {
    const std::pair<int, std::vector<int>> kinds[] = {
        {0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
    const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {1, 300}, {300, 1}, {7, 5}, {33, 17}, {9, 130}};
    int decoded = 0;
    for (const auto& [colour, depths] : kinds)
        for (int depth : depths)
            for (bool interlaced : {false, true})
                for (auto [w, h] : sizes) {
                    const PngLayout l{w, h, colour, depth, interlaced};
                    const std::string rows = png_rows(l);
                    // One stored block per filtered row of the first pass, and one for all.
                    const size_t row = rows.size() / h;
                    for (size_t block : {std::max<size_t>(row, 1), size_t{65535}})
                        for (size_t chunk : {size_t{1}, size_t{8192}}) {
                            auto r = decode_image(png_file(l, zlib_stored(rows, block), chunk));
                            ASSERT_TRUE(r) << r.error() << ": colour " << colour << ", depth " << depth
                                           << (interlaced ? ", interlaced, " : ", ") << w << "x" << h << ", blocks of "
                                           << block << ", chunks of " << chunk;
                            EXPECT_EQ(std::pair(r->width, r->height), std::pair(w, h));
                            ++decoded;
                        }
                }
    EXPECT_EQ(decoded, 15 * 2 * 6 * 4);
}

// A picture stored on its side comes out turned as its EXIF orientation says,
// at full size and at a smaller size asked of the turned picture; the
// header's dimensions are the turned ones too. Which corner the stored
// picture's first pixels land in tells the eight apart with the size.
TEST(ImageDecoding, TurnsAPictureAsItsExifOrientationSays) {
    constexpr uint32_t kW = 64, kH = 48;
    RgbaImage stored(kW, kH);
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
            uint8_t* p = stored.at(x, y);
            const bool mark = x < 16 && y < 16;
            p[0] = mark ? 230 : 100, p[1] = mark ? 20 : 100, p[2] = mark ? 20 : 100, p[3] = 255;
        }
    const std::string jpeg = *encode_jpeg(stored, 95), png = *encode_png(stored);
    // The corner (0 top left, then clockwise) of the stored first pixels, for orientations 1 to 8.
    constexpr int kCorner[] = {0, 1, 2, 3, 0, 1, 2, 3};
    auto corner_of = [](const RgbaImage& img) {
        const std::pair<uint32_t, uint32_t> at[] = {{1, 1}, {img.width - 2, 1}, {img.width - 2, img.height - 2}, {1, img.height - 2}};
        int found = -1;
        for (int c = 0; c < 4; ++c)
            if (img.at(at[c].first, at[c].second)[0] > 180) found = found < 0 ? c : 9;
        return found;
    };
    for (int o = 1; o <= 8; ++o)
        for (bool little : {false, true})
            for (const std::string& bytes :
                 {test::jpeg_with_orientation(jpeg, o, little), test::png_with_orientation(png, o, little)}) {
                const bool swapped = o >= 5;
                const uint32_t w = swapped ? kH : kW, h = swapped ? kW : kH;
                SCOPED_TRACE("orientation " + std::to_string(o) + (little ? " II " : " MM ") + bytes.substr(1, 3));
                EXPECT_EQ(image_dimensions(bytes), (std::pair{w, h}));
                // A quarter of each side: a JPEG at 2/8, a PNG straight to it.
                for (DecodeAtLeast at_least : {DecodeAtLeast{}, DecodeAtLeast{w / 4, h / 4}}) {
                    auto img = decode_image(bytes, {}, at_least);
                    ASSERT_TRUE(img) << img.error();
                    EXPECT_EQ(img->width, at_least.width ? at_least.width : w);
                    EXPECT_EQ(img->height, at_least.height ? at_least.height : h);
                    EXPECT_EQ(corner_of(*img), kCorner[o - 1]);
                }
            }

    // Tags that are no orientation to follow leave the picture as stored.
    std::string exif = test::exif_block(6);
    const size_t value = exif.find(std::string("\x01\x12\x00\x03", 4));
    ASSERT_NE(value, std::string::npos);
    auto with = [&](size_t at, std::string_view bytes) {
        std::string block = test::exif_block(6);
        block.replace(at, bytes.size(), bytes);
        return block;
    };
    const std::string png6 = test::png_with_orientation(png, 6);
    std::string png_late = png;  // eXIf after the image data
    png_late.insert(png.size() - 12, png6.substr(33, png6.size() - png.size()));
    std::string png_bad_crc = png6;
    png_bad_crc[33 + 8 + exif.size()] ^= 1;
    std::string two_app1 = test::jpeg_with_orientation(jpeg, 6);  // XMP first, then the Exif segment
    two_app1.insert(2, std::string("\xFF\xE1\x00\x10", 4) + "http://ns.adob");
    const struct {
        const char* what;
        std::string bytes;
        bool turned;
    } forms[] = {
        {"value 0", test::png_with_exif_block(png, with(value + 8, std::string("\x00\x00", 2))), false},
        {"value 9", test::png_with_exif_block(png, with(value + 8, std::string("\x00\x09", 2))), false},
        {"a LONG, not a SHORT", test::png_with_exif_block(png, with(value + 2, std::string("\x00\x04", 2))), false},
        {"two values", test::png_with_exif_block(png, with(value + 4, std::string("\x00\x00\x00\x02", 4))), false},
        {"the IFD past the end", test::png_with_exif_block(png, with(4, std::string("\x00\x00\x10\x00", 4))), false},
        {"no TIFF header", test::png_with_exif_block(png, with(0, "XX")), false},
        {"eXIf after the image data", png_late, false},
        {"eXIf damaged", png_bad_crc, false},
        {"eXIf with an APP1 header", test::png_with_exif_block(png, std::string("Exif\0\0", 6) + exif), true},
        {"XMP before the Exif segment", two_app1, true},
    };
    for (const auto& f : forms) {
        auto img = decode_image(f.bytes);
        ASSERT_TRUE(img) << f.what << ": " << img.error();
        EXPECT_EQ(img->width, f.turned ? kH : kW) << f.what;
    }

    // The block cut at every length: read or not, never past its end.
    for (size_t n = 0; n <= exif.size(); ++n) {
        const std::string cut = test::png_with_exif_block(png, exif.substr(0, n));
        auto img = decode_image(cut);
        ASSERT_TRUE(img) << n;
        EXPECT_EQ(img->width, n >= value + 12 ? kH : kW) << n;
    }
}

// Bytes flipped anywhere in valid files: the decoders may read a picture or
// refuse it, never fail any other way.
TEST(ImageDecoding, FlippedBytesNeverEndTheProcess) {
    const RgbaImage img = pattern(48, 40);
    const std::string files[] = {*encode_png(img),
                                 *encode_jpeg(img, 80),
                                 webp_lossless(img),
                                 gif_of(48, 40),
                                 test::jpeg_with_orientation(*encode_jpeg(img, 80), 7),
                                 test::png_with_orientation(*encode_png(img), 8, true)};
    std::mt19937 rng(11);
    for (const std::string& whole : files)
        for (int round = 0; round < 400; ++round) {
            std::string bytes = whole;
            for (int k = 0; k < 1 + round % 4; ++k) bytes[rng() % bytes.size()] ^= char(1 + rng() % 255);
            auto r = decode_image(bytes);
            if (r) EXPECT_EQ(r->pixels.size(), size_t{r->width} * r->height * 4);
            else EXPECT_FALSE(r.error().empty());
        }
}

}  // namespace
}  // namespace qv
