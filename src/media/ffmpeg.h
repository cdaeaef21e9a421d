#pragma once
// ffmpeg and ffprobe, as the system provides them. They are never downloaded:
// the program uses "ffmpeg" in its own folder when one lies there that is
// safe to run (platform/program_folder.h: it and the folder the user's or
// root's, no one else may write them, no symbolic link; run through the
// descriptor that was checked), else the one on PATH, and "ffprobe" beside
// that ffmpeg, held to the same rule (or on PATH when ffmpeg came from PATH).
// A tool beside the program that is refused is named once in the log.
//
// Every run goes through run_process: both output pipes are drained
// together, each run has its own time-out, and file arguments are passed as
// "file:<absolute path>" so that no name is ever read as an option or a
// protocol.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/video_check.h"

namespace qv {

inline constexpr std::string_view kFfmpegMissingText = "FFmpeg failed to install, please install manually.";

inline constexpr std::chrono::seconds kFfprobeTimeout{30};
inline constexpr std::chrono::seconds kFrameTimeout{60};
// The memory (RLIMIT_DATA) ffprobe and ffmpeg may take while reading one
// frame of a video. Ordinary recordings (4K HEVC at 8 and 10 bits, H.264
// High with B-frames at 60 frames a second, AV1, VP9, portrait and rotated)
// need up to 420 MB of it to read one frame on two threads and encode it on
// one (10-bit HEVC, whose PNG frame holds 16 bits a sample); for ffmpeg the
// limit and what it uses differ by a fifth at most.
inline constexpr uint64_t kFrameToolMemory = uint64_t{640} << 20;
// And ffmpeg while it makes a playback proxy: the same recordings decoded on
// two threads, scaled, and encoded on two need up to 600 MB (a rotated 4K
// one, whose proxy is upright and so taller).
inline constexpr uint64_t kProxyToolMemory = uint64_t{1} << 30;
// A picture above 4K (the window never decodes one; ffmpeg makes its copy)
// is decoded on one thread, as each frame in flight costs four times a 4K
// one, and still costs in proportion. Measured at 8K (7680 x 4320 and
// 8192 x 4320; H.264 High with B-frames, HEVC at 8 and 10 bits, 10-bit
// 4:2:2 as cameras record it, 10-bit AV1, VP9): one frame read takes up to
// 1020 MB (10-bit 4:2:2 HEVC; H.264 430 MB), a proxy up to 1190 MB (H.264
// 590 MB). On two threads a 10-bit AV1 proxy took 1830 MB.
inline constexpr uint64_t kLargeFrameToolMemory = uint64_t{1280} << 20;
inline constexpr uint64_t kLargeProxyToolMemory = uint64_t{1536} << 20;
// The limits for a picture of `pixels` (width times height).
uint64_t frame_tool_memory(int64_t pixels);
uint64_t proxy_tool_memory(int64_t pixels);
inline constexpr std::chrono::minutes kTranscodeTimeout{30};

// Makes sure ffmpeg runs ("-version" exits with 0). Checked once per process;
// later calls give the stored outcome. The error is kFfmpegMissingText.
std::expected<void, std::string> provision_ffmpeg();

// "file:" and the absolute form of `path`.
std::string ffmpeg_file_arg(const std::filesystem::path& path);

// A video ffmpeg and ffprobe may read, once what opening it costs has been
// measured (platform/video_check.h): the demuxer ("mov", "matroska", ...)
// they are given with -f before the file, so they read it as the container
// that was measured, and its picture (width times height), which may be
// above what the window decodes, up to kMaxCopyPixels.
struct CheckedSource {
    std::string demuxer;
    int64_t pixels = 0;
};
// The reason when refused, and whether it holds for the file.
std::expected<CheckedSource, VideoRefusal> checked_video_source(const std::filesystem::path& path);

// The filter that scales a picture to at most `width` wide, never larger,
// its height following at an even number.
std::string ffmpeg_scale_filter(unsigned width);

// ffmpeg's decoding threads for a picture of `pixels`: two, and one above 4K.
int decode_threads(int64_t pixels);

// The first line ffmpeg's "-version" printed when it was provisioned: what
// tells one installed ffmpeg from another. Empty before, or when it failed.
std::string provisioned_ffmpeg_version();

// Runs the located ffmpeg or ffprobe with `args`, a time-out and a memory
// limit (ProcessOptions::memory_limit): no run of either goes without one.
std::expected<ProcessOutput, std::string> run_ffmpeg(const std::vector<std::string>& args,
                                                     std::chrono::milliseconds timeout, uint64_t memory_limit);
std::expected<ProcessOutput, std::string> run_ffprobe(const std::vector<std::string>& args,
                                                      std::chrono::milliseconds timeout, uint64_t memory_limit);

// Test seam: use `ffmpeg` (a path or a bare name) from now on and forget the
// stored provisioning outcome; none goes back to the normal lookup.
void set_ffmpeg_for_tests(std::optional<std::string> ffmpeg);

}  // namespace qv
