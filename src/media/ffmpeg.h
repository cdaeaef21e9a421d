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
inline constexpr std::chrono::minutes kTranscodeTimeout{30};

// Makes sure ffmpeg runs ("-version" exits with 0). Checked once per process;
// later calls give the stored outcome. The error is kFfmpegMissingText.
std::expected<void, std::string> provision_ffmpeg();

// "file:" and the absolute form of `path`.
std::string ffmpeg_file_arg(const std::filesystem::path& path);

// The demuxer ("mov", "matroska", ...) ffmpeg and ffprobe are to open the
// video at `path` with, once what opening it costs has been measured
// (platform/video_check.h): they are given it with -f before the file, so
// they read it as the container that was measured. The reason when refused.
std::expected<std::string, std::string> checked_video_demuxer(const std::filesystem::path& path);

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
