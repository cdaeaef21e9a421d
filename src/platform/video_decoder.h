#pragma once
// Decoding a background video and scaling its frames to the window.
//
// The file may be the player's own, so FFmpeg reads it only through our own
// reader (a descriptor we opened, or bytes in memory): no protocol, no
// second file, no network; only self-contained container formats are
// recognised, and a stream claiming a frame above kMaxVideoSide per side or
// kMaxVideoPixels in all is refused before anything is decoded. The
// container's claim is not trusted either: the decoder refuses every frame
// above those sizes as its parameters arrive, before its buffers exist, and
// the frames it holds at once (references, frames in flight) stay within
// kMaxVideoFrameBytes. What the container's own index and header cost the
// demuxer is measured before this process lets a demuxer see the file: a
// child opens it first under a memory limit (platform/video_check.h), so a
// hostile file costs this process nothing whatever its header says, and an
// ordinary one what the child measured. Errors come back as text.
//
// FFmpeg itself is loaded with the first video opened (see video_backend.h):
// a program that never opens one never maps it.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qv {

inline constexpr int kMaxVideoSide = 8192;
// 4K (3840 x 2160 and 4096 x 2160) and any shape of the same area.
inline constexpr int64_t kMaxVideoPixels = 4096 * 2304;
// The decoded frames one decoder may hold at once: its reference frames and
// a frame in flight on each of its threads. A 4K HEVC recording at 10 bits
// holds about 290 MB of them on four threads (one at 8 bits, or H.264 High
// with B-frames, about 145 MB).
inline constexpr size_t kMaxVideoFrameBytes = size_t{448} << 20;

// "Invalid video: W x H pixels (at most N per side)" (or "N in all"): a
// picture above `max_side` or `max_pixels`. The measuring child's verdict on
// a file carries the decoder's refusal in these words, and the parent reads
// the picture back from them (refused_picture): a picture too large for the
// window may still be small enough for ffmpeg to make its playable copy of.
inline std::string video_size_refusal(int64_t w, int64_t h, int64_t max_side = kMaxVideoSide,
                                      int64_t max_pixels = kMaxVideoPixels) {
    const std::string limit =
        w > max_side || h > max_side ? std::to_string(max_side) + " per side" : std::to_string(max_pixels) + " in all";
    return "Invalid video: " + std::to_string(w) + " x " + std::to_string(h) + " pixels (at most " + limit + ")";
}
// The width and height a video_size_refusal names; none for any other text.
std::optional<std::pair<int64_t, int64_t>> refused_picture(std::string_view text);

// The scaler's SIMD loops may write a little past a row's end: a frame's
// rows are this far apart (64-byte aligned, with room to spare) and its
// buffer holds one row more than its height.
constexpr int video_stride(int width) { return (width * 4 + 64 + 63) / 64 * 64; }
constexpr size_t video_buffer_size(int width, int height) {
    return static_cast<size_t>(video_stride(width)) * (static_cast<size_t>(height) + 1);
}

// Where the bytes come from: an open file (the decoder owns and closes the
// descriptor) or a buffer it shares.
class VideoBackend;

struct VideoInput {
    int fd = -1;
    std::shared_ptr<const std::string> bytes;
};

class VideoDecoder {
public:
    // Opens the input and decodes its first frame, which next_frame() then
    // hands back first.
    // What opening the input costs is measured first (platform/video_check.h).
    static std::expected<std::unique_ptr<VideoDecoder>, std::string> open(VideoInput input);
    // As open, without that measure: for the measuring child itself, and for
    // a process that is bounded by other means (a fuzzer under its own
    // memory limit).
    static std::expected<std::unique_ptr<VideoDecoder>, std::string> open_unchecked(VideoInput input);
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    int width() const;
    int height() const;
    // Seconds; 0 when the container does not say.
    double duration() const;

    // Decodes the next frame; its presentation time in seconds from the
    // stream's start, or none at the end of the stream.
    std::expected<std::optional<double>, std::string> next_frame();
    // To the key frame at or before `seconds` from the stream's start; the
    // frames that follow come next (0: the first frame).
    std::expected<void, std::string> seek(double seconds);
    // The last decoded frame scaled to cover `w` x `h` (the excess of the
    // other side cropped evenly), as 32-bit pixels 0xffRRGGBB in native
    // order, into a buffer of video_buffer_size(w, h) bytes with rows
    // video_stride(w) apart (`stride`, checked).
    std::expected<void, std::string> draw_cover(uint8_t* dst, int stride, int w, int h);

private:
    static std::expected<std::unique_ptr<VideoDecoder>, std::string> open_with(VideoInput input, bool checked);
    explicit VideoDecoder(std::unique_ptr<VideoBackend> s);
    std::unique_ptr<VideoBackend> s_;
};

}  // namespace qv
