#pragma once
// Which container a video file is, told by its first bytes before any
// demuxer sees it. The window's decoder and the ffmpeg programs that read an
// imported video are all told this container, so no demuxer is ever picked by
// FFmpeg's own probing (which would try formats that open other files or the
// network). What opening the file then costs is measured (video_check.h).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qv {

enum class VideoContainer { Mp4, Matroska, Avi, MpegTs, Ogg };

// FFmpeg's name for the container's demuxer ("mov", "matroska", ...).
const char* demuxer_name(VideoContainer c);

// The bytes of a file (read with pread, the descriptor's position untouched)
// or of a buffer.
struct VideoBytes {
    int fd = -1;
    std::shared_ptr<const std::string> bytes;
};

// The container, or none for anything the decoder does not open.
std::optional<VideoContainer> video_container(const VideoBytes& in);

}  // namespace qv
