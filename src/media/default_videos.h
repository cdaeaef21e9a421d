#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

namespace qv {

// The folder of default videos that ships with the program.
std::filesystem::path bundled_videos_dir();

// The file of a default video: the downloaded copy in the active game
// directory's "kevo/default-videos" when it is a non-empty regular file, else
// the bundled file of that name (compared without regard to case). Names that
// are not a plain file name give nothing.
std::optional<std::filesystem::path> default_video_path(std::string_view filename);

}  // namespace qv
