#pragma once
// Accent colours: one colour taken from a background picture or video, as
// "#rrggbb" (lower-case). "#000000" and "#ffffff" stand for a dark and a
// light background.
//
// A picture is reduced to a 48 x 48 sample; when it is essentially black or
// white (few vivid pixels, many dark or light ones) that is the answer;
// otherwise the dominant hue (36 buckets of 10 degrees, weighted by
// saturation and lightness) is found and the pixels near it are averaged. A
// colour that ends up nearly colourless and very dark or very light snaps to
// black or white. A video is sampled at a few frames (ffprobe for the
// duration, ffmpeg for one PNG frame each through a pipe); the first frame
// with a real colour wins, else the first black or white one.
//
// Everything here blocks its caller; nothing is cached.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/image.h"

namespace qv {

std::optional<std::string> compute_accent_color(const RgbaImage& picture);

// Black or white for a nearly colourless very dark or very light colour; any
// other text unchanged.
std::string snap_neutral_accent(const std::string& color);

// "#rrggbb" (either case, leading "#" optional, white space trimmed).
std::optional<std::array<uint8_t, 3>> parse_hex_color(std::string_view text);

// The colour of an image file; none for what cannot be decoded (BMP, TIFF,
// a missing file, ...).
std::optional<std::string> image_accent_color(const std::filesystem::path& path);

// The four seconds at which a video of `duration` seconds is sampled.
std::vector<double> frame_sample_offsets(double duration);
// Without a known duration.
std::vector<double> fixed_frame_offsets();

// The colour of a video file; none when ffmpeg is missing or no frame gives
// a colour.
std::optional<std::string> ffprobe_video_frame(const std::filesystem::path& path);

// Limits for pictures decoded here and in the playback caches: the header's
// dimensions are checked before any pixel is decoded. A panorama may be long
// on one side; the pixel count is what memory depends on.
inline constexpr ImageLimits kMediaImageLimits{65535, kMaxImagePixels};

// The bytes of an image file; files above kMaxImageFileBytes are not read at
// all.
inline constexpr uint64_t kMaxImageFileBytes = 256ull * 1024 * 1024;
std::expected<std::string, std::string> read_image_file(const std::filesystem::path& path);

// Reads and decodes an image file within kMediaImageLimits, at `at_least`
// (see decode_image) when the caller scales it down anyway.
std::expected<RgbaImage, std::string> decode_image_file(const std::filesystem::path& path, DecodeAtLeast at_least = {});

}  // namespace qv
