#pragma once
// The background library: the user's own images and videos, copied into the
// folder "backgrounds" of the active game directory's data folder ("kevo")
// under unique names, listed newest first, deleted one by one or all at once,
// and allowed in the web view's asset scope before a path is handed out.
// Nothing is held in memory: the folder and the shell's scope are the state.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/media.h"
#include "records/settings.h"

namespace qv {

class Shell;

// "image" for png, jpg, jpeg, gif, bmp, webp; "video" for mp4, mov, mkv,
// webm (compared lower-cased, without the dot); none otherwise.
std::optional<std::string> media_type_from_extension(std::string_view extension);

// The folder, computed afresh (after moving an older build's data folder);
// not created.
std::filesystem::path backgrounds_dir();

// True when `path`, component by component, starts with backgrounds_dir()
// and has no ".." component. The path need not exist.
bool is_in_backgrounds_dir(const std::filesystem::path& path);

// Creates the folder and allows it, with everything below it.
std::expected<void, std::string> register_backgrounds_scope(Shell& shell);

// The accent colour of a library file, by its extension; blocking.
std::optional<std::string> background_accent_color(const std::filesystem::path& path);

// The path a new copy of `name` gets in `dir`: "{ms}-{clean name}", or
// "{ms}-{n}-{clean name}" when that is taken. The clean name keeps ASCII
// letters, digits, "-" and "."; every other character becomes "_"; leading
// dots go ("background" when nothing is left).
std::filesystem::path imported_background_name(const std::filesystem::path& dir, std::string_view name);

// The commands. Errors are the user-facing texts, or a system or shell error's
// text passed on alone.
std::expected<std::vector<BackgroundEntry>, std::string> list_backgrounds(Shell& shell);
std::expected<BackgroundMedia, std::string> import_background_from_path(Shell& shell, std::string_view source_path);
std::expected<void, std::string> delete_background(std::string_view path);
std::expected<void, std::string> clear_custom_background();
// Null for anything but an existing file of the library; never an error.
std::optional<std::string> extract_background_accent(std::string_view path);

// Lets the page show the user's own background files through the asset
// scheme: the library's images and videos, or, when the library cannot be
// listed, the custom background of `s`; nothing else of its folder.
void allow_background_files(Shell& shell, const Settings& s);

}  // namespace qv
