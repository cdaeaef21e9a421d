#pragma once
// Cached JPEG copies of the background library's images, in two sizes:
// "display" (longest side 1280, quality 84) for the full-window background
// and "thumb" (256, quality 72) for the library tiles. A JPEG of the library
// that is already small enough is shown as it is. Copies live in the playback
// cache folder (see video_playback.h) as "{key}_idisp1280.jpg" and
// "{key}_ithumb256.jpg" and are written atomically under unique temporary
// names, so concurrent requests never see or delete each other's half files.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "records/media.h"

namespace qv {

class Shell;

enum class ImageKind { Display, Thumb };

// "thumb" in any ASCII case is the thumb kind; anything else, display.
ImageKind image_kind_from_text(const std::optional<std::string>& kind);

std::optional<std::filesystem::path> playback_image_cache_path(const std::filesystem::path& source, ImageKind kind);

// Errors: "Invalid image path", "Image file not found", "Unsupported image
// type", "Could not cache image", the decoder's, the encoder's, a file
// operation's or the scope's text. Blocking.
std::expected<PlaybackImageSource, std::string> cache_playback_image(Shell& shell, std::string_view path,
                                                                     ImageKind kind);

}  // namespace qv
