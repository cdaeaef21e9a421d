/*
 * Turns pixels into one hex colour. An image file or a video frame is decoded down to no less than
 * the sample's side and handed to compute_accent_color, which walks one small sample up to three
 * times and judges each pixel through measure. What it averages is checked once more by
 * snap_neutral_accent, so a faint near-black or near-white comes out as exactly black or white.
 * The video path relies on that: it reads the finished text back with parse_hex_color to decide
 * whether another frame is worth decoding. No state is kept between calls.
 */
#include "media/accent.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <iostream>

#include "media/ffmpeg.h"
#include "platform/store_file.h"
#include "platform/unicode.h"
#include "platform/utf8.h"
#include "platform/video_decoder.h"

namespace qv {

namespace {

constexpr uint32_t kSampleSide = 48;
// Out of 255. A pixel of alpha 63 is left out altogether, while one of alpha 64 counts as fully as
// a solid one: alpha never enters a weight.
constexpr uint8_t kOpaqueAlpha = 64;
// Tied to the literal 10 degrees in the bucket index and in the centre below; changing one means
// changing all three.
constexpr int kBuckets = 36;

// Lightness and saturation run from 0 to 100, hue in degrees around the circle. For a grey pixel
// saturation and hue stay 0, and that 0 does not mean red, so a reader of the hue has to test grey
// or the saturation first.
struct Hsl {
    float l_pct = 0;
    float s_pct = 0;
    float hue = 0;
    bool grey = false;
};

// Example: (200, 100, 50) has lightness 250 / 510 = 49 %, saturation 150 / 250 = 60 %, and, red
// being the largest channel, a hue of (100 - 50) / 150 * 60 = 20 degrees.
Hsl measure(uint8_t R, uint8_t G, uint8_t B) {
    float r = R / 255.0f, g = G / 255.0f, b = B / 255.0f;
    float mx = std::max({r, g, b}), mn = std::min({r, g, b});
    float l = (mx + mn) / 2.0f;
    float c = mx - mn;
    Hsl out;
    out.l_pct = 100.0f * l;
    // Leaving here protects the divisions below: equal channels make c zero, and pure black or
    // pure white would also make a saturation divisor zero.
    if (std::fabs(c) < FLT_EPSILON) {
        out.grey = true;
        return out;
    }
    float s = l > 0.5f ? c / (2.0f - mx - mn) : c / (mx + mn);
    float h;
    if (std::fabs(mx - r) < FLT_EPSILON) {
        h = (g - b) / c;
        // More blue than green puts the hue just below red, which would be negative. (200, 50,
        // 100) gives -0.333, turned into 5.667, so 340 degrees.
        if (g < b) h += 6.0f;
    } else if (std::fabs(mx - g) < FLT_EPSILON) {
        h = (b - r) / c + 2.0f;
    } else {
        h = (r - g) / c + 4.0f;
    }
    out.hue = h * 60.0f;
    out.s_pct = 100.0f * s;
    return out;
}

// Uses the same limits as snap_neutral_accent. A colour returned by compute_accent_color therefore
// passes this test only when it is already "#000000" or "#ffffff".
bool is_neutral_extreme(const Hsl& m) { return (m.grey || m.s_pct < 16.0f) && (m.l_pct <= 16.0f || m.l_pct >= 84.0f); }

std::string hex_color(double r, double g, double b) {
    // Rounding and clamping keep each channel at two hex digits, so "#", six digits and the
    // terminator fill the eight bytes exactly.
    auto channel = [](double v) { return static_cast<unsigned>(std::clamp(std::round(v), 0.0, 255.0)); };
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", channel(r), channel(g), channel(b));
    return buf;
}

}  // namespace

std::optional<std::string> compute_accent_color(const RgbaImage& picture) {
    auto sample = resize_image(picture, kSampleSide, kSampleSide);
    if (!sample) return std::nullopt;
    const auto& px = sample->pixels;
    const size_t count = size_t{kSampleSide} * kSampleSide;
    auto opaque = [&](size_t i) { return px[i * 4 + 3] >= kOpaqueAlpha; };

    // First pass: is the picture essentially black or white?
    size_t n = 0, vivid = 0, dark = 0, light = 0;
    for (size_t i = 0; i < count; ++i) {
        if (!opaque(i)) continue;
        ++n;
        Hsl m = measure(px[i * 4], px[i * 4 + 1], px[i * 4 + 2]);
        // The three counts need not add up to n: a mid-grey pixel is in none of them, yet it still
        // lowers the share of each.
        if (!m.grey && m.l_pct > 10.0f && m.l_pct < 92.0f && m.s_pct >= 16.0f) ++vivid;
        else if (m.l_pct <= 16.0f) ++dark;
        else if (m.l_pct >= 84.0f) ++light;
    }
    // With all 2304 pixels opaque, the shortcut needs at most 184 vivid ones and at least 922 dark
    // or light ones. When dark and light are equal in number, black wins. The test of n keeps a
    // fully transparent sample from dividing by zero.
    if (n >= 1 && static_cast<double>(vivid) / n < 0.08) {
        if (dark >= light && static_cast<double>(dark) / n >= 0.4) return "#000000";
        if (light > dark && static_cast<double>(light) / n >= 0.4) return "#ffffff";
    }

    // Second pass: a hue histogram and a weighted mean.
    std::array<float, kBuckets> buckets{};
    float sr = 0, sg = 0, sb = 0, sw = 0;
    for (size_t i = 0; i < count; ++i) {
        if (!opaque(i)) continue;
        Hsl m = measure(px[i * 4], px[i * 4 + 1], px[i * 4 + 2]);
        if (m.l_pct < 4.0f || m.l_pct > 97.0f) continue;
        // The floor of 8 lets colourless pixels pull a little on the mean. Example: saturation 50
        // at lightness 52 weighs 0.5; at lightness 9 it weighs 0.5 * (0.5 * 0.65 + 0.35) = 0.3375.
        float w = std::max(m.s_pct, 8.0f) / 100.0f;
        if (m.l_pct < 18.0f) w *= m.l_pct / 18.0f * 0.65f + 0.35f;
        else w *= 1.0f - 0.3f * std::fabs(m.l_pct - 52.0f) / 48.0f;
        // Faint pixels stay out of the histogram, as their hue is unreliable, but still count in
        // the mean and in sw. The min guards the array's end should rounding bring a hue up to
        // 360.
        if (m.s_pct >= 12.0f) buckets[std::min(static_cast<int>(m.hue / 10.0f), kBuckets - 1)] += w;
        sr += px[i * 4] * w;
        sg += px[i * 4 + 1] * w;
        sb += px[i * 4 + 2] * w;
        sw += w;
    }

    std::string color;
    if (sw == 0.0f) {
        // Without a single pixel that is opaque enough there is no colour to give.
        if (n == 0) return std::nullopt;
        uint64_t r = 0, g = 0, b = 0;
        for (size_t i = 0; i < count; ++i)
            if (opaque(i)) {
                r += px[i * 4];
                g += px[i * 4 + 1];
                b += px[i * 4 + 2];
            }
        color = hex_color(static_cast<double>(r / n), static_cast<double>(g / n), static_cast<double>(b / n));
    } else {
        int dominant = 0;
        for (int i = 0; i < kBuckets; ++i)
            if (buckets[i] >= buckets[dominant]) dominant = i;  // ties go to the higher hue
        // The middle of the bucket: index 3 holds hues from 30 to 40 and gives 35.
        float centre = dominant * 10.0f + 5.0f;
        std::optional<std::string> near;
        // The winning hue must carry more than 8 % of all weight, otherwise the overall mean is
        // used. With every bucket empty the loop above ends on index 35, and this test turns that
        // meaningless winner away.
        if (buckets[dominant] > 0.08f * sw) {
            // Third pass: the pixels close to the dominant hue.
            float tr = 0, tg = 0, tb = 0, tv = 0;
            for (size_t i = 0; i < count; ++i) {
                if (!opaque(i)) continue;
                Hsl m = measure(px[i * 4], px[i * 4 + 1], px[i * 4 + 2]);
                if (m.grey || m.l_pct < 4.0f || m.l_pct > 97.0f || m.s_pct < 10.0f) continue;
                float d = std::fabs(m.hue - centre);
                // The distance is taken the short way round the circle: from centre 5 to hue 350
                // it is 15, not 345. A reach of 22 degrees takes in neighbouring buckets, so
                // centre 35 collects hues 13 to 57.
                if (std::min(d, 360.0f - d) > 22.0f) continue;
                float v = m.s_pct / 100.0f;
                // Dark pixels count for less, without a jump at the limit: the factor is 0.75 at
                // lightness 10 and reaches 1 at 20.
                if (m.l_pct < 20.0f) v *= m.l_pct / 40.0f + 0.5f;
                tr += px[i * 4] * v;
                tg += px[i * 4 + 1] * v;
                tb += px[i * 4 + 2] * v;
                tv += v;
            }
            if (tv > 0.0f) near = hex_color(tr / tv, tg / tv, tb / tv);
        }
        color = near ? *near : hex_color(sr / sw, sg / sw, sb / sw);
    }
    return snap_neutral_accent(color);
}

// Example: "#202020" is grey at lightness 12.5 and becomes "#000000", while "#000020" is darker
// still but fully saturated, and stays.
std::string snap_neutral_accent(const std::string& color) {
    auto rgb = parse_hex_color(color);
    if (!rgb) return color;
    Hsl m = measure((*rgb)[0], (*rgb)[1], (*rgb)[2]);
    if (m.grey || m.s_pct < 16.0f) {
        if (m.l_pct <= 16.0f) return "#000000";
        if (m.l_pct >= 84.0f) return "#ffffff";
    }
    return color;
}

// Any number of leading "#" is dropped, and exactly six digits must remain, so the three-digit
// short form gives none. "#1a2B3c" gives 26, 43, 60.
std::optional<std::array<uint8_t, 3>> parse_hex_color(std::string_view text) {
    std::string_view t = trim(text);
    while (!t.empty() && t.front() == '#') t.remove_prefix(1);
    if (t.size() != 6) return std::nullopt;
    std::array<uint8_t, 3> out{};
    for (size_t i = 0; i < 3; ++i) {
        unsigned v = 0;
        for (char c : t.substr(i * 2, 2)) {
            v <<= 4;
            if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
            else return std::nullopt;
        }
        out[i] = static_cast<uint8_t>(v);
    }
    return out;
}

std::expected<std::string, std::string> read_image_file(const std::filesystem::path& path) {
    std::error_code ec;
    // A size that cannot be read is no error here: the read below is still tried and its own
    // result passed on. A file of exactly the limit is accepted.
    if (auto size = std::filesystem::file_size(path, ec); !ec && size > kMaxImageFileBytes)
        return std::unexpected("Image file too large: " + std::to_string(size) + " bytes");
    return read_file(path);
}

std::expected<RgbaImage, std::string> decode_image_file(const std::filesystem::path& path, DecodeAtLeast at_least) {
    auto bytes = read_image_file(path);
    if (!bytes) return std::unexpected(bytes.error());
    return decode_image(*bytes, kMediaImageLimits, at_least);
}

std::optional<std::string> image_accent_color(const std::filesystem::path& path) {
    auto picture = decode_image_file(path, {kSampleSide, kSampleSide});
    if (!picture) return std::nullopt;
    return compute_accent_color(*picture);
}

std::vector<double> frame_sample_offsets(double duration) {
    // A video shorter than 0.1 s leaves no room between the two margins: it
    // is sampled once, in its middle.
    if (!(duration >= 0.1)) return {duration > 0 ? duration / 2 : 0.0};
    std::vector<double> out;
    // A 10 s video is sampled at 1.2, 2.8, 4.5 and 6.2 s. At 0.2 s the first offset, 0.024, is
    // lifted to 0.05. The early return above also keeps clamp's lower bound from exceeding its
    // upper one, and catches a NaN duration.
    for (double f : {0.12, 0.28, 0.45, 0.62}) out.push_back(std::clamp(f * duration, 0.05, duration - 0.05));
    return out;
}

// In a short video the later offsets may lie past the end; they yield no picture and are skipped
// by the caller's loop.
std::vector<double> fixed_frame_offsets() { return {0.5, 2.0, 5.0, 10.0}; }

// Runs ffmpeg once per offset, one after the other, and stops at the first frame with a real
// colour, so the later offsets cost nothing in the usual case. A frame that fails is passed over,
// not reported.
std::optional<std::string> ffprobe_video_frame(const std::filesystem::path& path) {
    if (!provision_ffmpeg()) return std::nullopt;
    // What opening the file costs is bounded before either program reads it.
    auto checked = checked_video_source(path);
    if (!checked) {
        std::cerr << "[Accent] " << utf8_lossy(path.string()) << ": " << checked.error().text << std::endl;
        return std::nullopt;
    }
    const std::string& demuxer = checked->demuxer;
    const std::string threads = std::to_string(decode_threads(checked->pixels));
    const uint64_t memory = frame_tool_memory(checked->pixels);
    // A picture above 4K is handed over at the proxy's width: the colour of
    // its 48 x 48 sample is the same, and a PNG of a whole 8K frame would
    // cost ffmpeg its encoding and this process its bytes.
    std::vector<std::string> scaled;
    if (checked->pixels > kMaxVideoPixels) scaled = {"-vf", ffmpeg_scale_filter(1280)};

    std::optional<double> duration;
    auto probe = run_ffprobe({"-v", "error", "-f", demuxer, "-show_entries", "format=duration", "-of",
                              "default=noprint_wrappers=1:nokey=1", ffmpeg_file_arg(path)},
                             kFfprobeTimeout, kFrameToolMemory);
    if (probe && probe->status.success()) {
        // The whole trimmed text has to be one finite number above zero. Anything else, such as
        // "N/A", leaves the duration unset and the fixed offsets are used.
        std::string text(trim(probe->out));
        char* end = nullptr;
        double d = std::strtod(text.c_str(), &end);
        if (!text.empty() && end == text.c_str() + text.size() && std::isfinite(d) && d > 0) duration = d;
    }

    std::optional<std::string> fallback;
    for (double t : duration ? frame_sample_offsets(*duration) : fixed_frame_offsets()) {
        char at[32];
        std::snprintf(at, sizeof at, "%.3f", t);
        // Decoding on the threads the picture allows and encoding on one keep
        // every source up to 8K within the memory limit.
        std::vector<std::string> args = {"-loglevel", "level+info", "-hide_banner", "-loglevel", "error", "-threads",
                                         threads, "-ss", at, "-f", demuxer, "-i", ffmpeg_file_arg(path), "-frames:v",
                                         "1"};
        // ffmpeg applies options by position: those before "-i" govern reading, so "-ss" seeks in
        // the input, while the scale filter and the second "-threads" have to follow it to govern
        // the output.
        args.insert(args.end(), scaled.begin(), scaled.end());
        args.insert(args.end(), {"-threads", "1", "-f", "image2pipe", "-c:v", "png", "-"});
        auto run = run_ffmpeg(args, kFrameTimeout, memory);
        if (!run || !run->status.success() || run->out.empty()) continue;
        auto picture = decode_image(run->out, kMediaImageLimits, {kSampleSide, kSampleSide});
        if (!picture) continue;
        auto color = compute_accent_color(*picture);
        if (!color) continue;
        auto rgb = parse_hex_color(*color);
        // Black or white is often just a fade or a title card, so it is only remembered. Frames
        // giving black, white and "#3060a0" return the last; black, white, white, white returns
        // black.
        if (rgb && is_neutral_extreme(measure((*rgb)[0], (*rgb)[1], (*rgb)[2]))) {
            if (!fallback) fallback = color;
            continue;
        }
        return color;
    }
    return fallback;
}

}  // namespace qv
