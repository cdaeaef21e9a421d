#pragma once
// Between the video decoder (platform/video_decoder.h) and its FFmpeg half,
// which lives in a module loaded on first use. Both sides are built together
// from this header; the ABI number guards against a stale module.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "platform/video_decoder.h"

namespace qv {

class VideoBackend {
public:
    virtual ~VideoBackend() = default;
    virtual int width() const = 0;
    virtual int height() const = 0;
    virtual double duration() const = 0;
    virtual std::expected<std::optional<double>, std::string> next_frame() = 0;
    virtual std::expected<void, std::string> seek(double seconds) = 0;
    virtual std::expected<void, std::string> draw_cover(uint8_t* dst, int stride, int w, int h) = 0;
};

inline constexpr int kVideoBackendAbi = 3;

struct VideoBackendApi {
    int abi;
    // Owns `input` (closes its descriptor) whatever the outcome. `demuxer` is
    // FFmpeg's name of the one demuxer to open it with, the container
    // video_container (platform/video_index.h) told. `checked_pixels`, when
    // above zero, is the largest picture the measuring child decoded
    // (platform/video_check.h): a larger one ends the video with the check's
    // refusal.
    std::expected<std::unique_ptr<VideoBackend>, std::string> (*open)(VideoInput input, const char* demuxer,
                                                                       int64_t checked_pixels);
};

// The module's file name and its one exported symbol.
inline constexpr const char* kVideoModuleName = "libquorvane_video.so";
inline constexpr const char* kVideoModuleSymbol = "qv_video_backend_api";

}  // namespace qv
