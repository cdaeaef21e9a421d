#pragma once
// What a video file's own index and headers would cost a demuxer, read from
// the file before any demuxer sees it.
//
// A container describes its samples in tables whose counts it states itself:
// an MP4 track may claim 89 million samples in a few bytes, and a demuxer
// builds an entry for each (24 bytes, and more for its time tables and edit
// lists) while it opens the file, long before a frame is decoded. The same
// holds for Matroska's header elements (each empty track entry of two bytes
// becomes a track structure of over a kilobyte) and an AVI's index. So the
// container is recognised by its first bytes, its structure walked (box and
// element headers and the few table headers that carry counts, never the
// media), and what the demuxer would build estimated from those claims; a
// file whose estimate passes kMaxVideoIndexBytes is refused. Both the
// window's decoder and the ffmpeg programs that read an imported video are
// told the container found here, so the demuxer that opens the file is the
// one whose cost was estimated.
//
// MPEG-TS and Ogg carry no index a demuxer builds while opening; they are
// recognised and pass.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace qv {

inline constexpr uint64_t kMaxVideoIndexBytes = uint64_t{64} << 20;

enum class VideoContainer { Mp4, Matroska, Avi, MpegTs, Ogg };

// FFmpeg's name for the container's demuxer ("mov", "matroska", ...).
const char* demuxer_name(VideoContainer c);

// The bytes of a file (read with pread, the descriptor's position untouched)
// or of a buffer.
struct VideoBytes {
    int fd = -1;
    std::shared_ptr<const std::string> bytes;
};

// The container, when its estimated index fits kMaxVideoIndexBytes; else the
// reason, which starts "Invalid video: ".
std::expected<VideoContainer, std::string> check_video_index(const VideoBytes& in);

}  // namespace qv
