/*
 * Manages a folder of media files that itself serves as the list. An import judges the source,
 * copies it under a free name, lets the shell serve the copy, and only then computes its accent.
 * Paths handed back later for deletion or for an accent must pass is_in_backgrounds_dir before the
 * disk is touched. The file extension alone decides between image and video, through
 * media_type_from_extension, and so which accent routine runs.
 */
#include "media/backgrounds.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "port/shell.h"
#include "media/accent.h"
#include "media/ffmpeg.h"
#include "platform/os_error.h"
#include "platform/store_file.h"
#include "platform/unicode.h"
#include "platform/utf8.h"
#include "platform/video_decoder.h"
#include "settings/instances.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

// "cat.PNG" gives "PNG", with its case kept. A name without a dot, or one like ".png" whose only
// dot comes first, has no extension; the empty case is answered apart because substr(1) would
// throw on it.
std::string extension_text(const fs::path& p) {
    std::string ext = p.extension().string();
    return ext.empty() ? ext : ext.substr(1);
}

std::optional<std::string> media_type_of(const fs::path& p) {
    std::string ext = extension_text(p);
    if (ext.empty() || !is_valid_utf8(ext)) return std::nullopt;
    return media_type_from_extension(ext);
}

// Separators turn into "_" and leading dots go, so the result is always one plain path component
// and never "..". "my cat.png" becomes "my_cat.png", "..a.png" becomes "a.png".
std::string clean_name(std::string_view name) {
    std::string out;
    for (size_t i = 0; i < name.size();) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        size_t len = 1;
        // The lead byte tells how many bytes the character takes, so the two bytes of an accented
        // letter become one "_" rather than two.
        if (c >= 0xF0) len = 4;
        else if (c >= 0xE0) len = 3;
        else if (c >= 0xC0) len = 2;
        bool keep = len == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                 c == '-' || c == '.');
        out += keep ? static_cast<char>(c) : '_';
        // A character cut off at the end of the name advances only by what is left, which keeps i
        // from passing the size.
        i += std::min(len, name.size() - i);
    }
    size_t dots = out.find_first_not_of('.');
    out = dots == std::string::npos ? std::string() : out.substr(dots);
    return out.empty() ? "background" : out;
}

uint64_t now_ms() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    // A clock set before the epoch would otherwise wrap round to a huge unsigned number.
    return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

// Looks at the entry itself, so a link whose target is gone still counts as taken. A status that
// cannot be read counts as free: the naming loop then ends, and the copy that follows meets the
// error.
bool nothing_at(const fs::path& p) {
    std::error_code ec;
    return !fs::exists(fs::symlink_status(p, ec));
}

}  // namespace

std::optional<std::string> media_type_from_extension(std::string_view extension) {
    std::string e = to_lower(extension);
    for (const char* img : {"png", "jpg", "jpeg", "gif", "bmp", "webp"})
        if (e == img) return "image";
    for (const char* vid : {"mp4", "mov", "mkv", "webm"})
        if (e == vid) return "video";
    return std::nullopt;
}

fs::path backgrounds_dir() { return kevo_data_dir() / "backgrounds"; }

bool is_in_backgrounds_dir(const fs::path& path) {
    fs::path dir = backgrounds_dir();
    // "backgrounds/../x" begins with the right folder and still leads out of it, so this is ruled
    // out before the prefix is compared.
    for (const auto& part : path)
        if (part == "..") return false;
    auto it = path.begin();
    // Whole components are compared because a text prefix would also accept a sibling such as
    // "backgrounds2". The folder itself passes, which is why callers go on to ask for a regular
    // file.
    for (const auto& part : dir) {
        if (it == path.end() || *it != part) return false;
        ++it;
    }
    return true;
}

std::expected<void, std::string> register_backgrounds_scope(Shell& shell) {
    fs::path dir = backgrounds_dir();
    // The folder is created first, so that it exists by the time the shell is asked to allow it.
    if (auto r = create_dirs(dir); !r) return r;
    return shell.allow_asset_dir(dir, true);
}

std::optional<std::string> background_accent_color(const fs::path& path) {
    auto type = media_type_of(path);
    if (type == "image") return image_accent_color(path);
    if (type == "video") return ffprobe_video_frame(path);
    return std::nullopt;
}

// Two imports of cat.png in the same millisecond 1700 get "1700-cat.png" and "1700-1-cat.png". The
// name is only found free, not reserved.
fs::path imported_background_name(const fs::path& dir, std::string_view name) {
    std::string clean = clean_name(name);
    std::string t = std::to_string(now_ms());
    fs::path candidate = dir / (t + "-" + clean);
    for (uint64_t n = 1; !nothing_at(candidate); ++n) candidate = dir / (t + "-" + std::to_string(n) + "-" + clean);
    return candidate;
}

std::expected<std::vector<BackgroundEntry>, std::string> list_backgrounds(Shell& shell) {
    if (auto r = register_backgrounds_scope(shell); !r) return std::unexpected(r.error());
    fs::path dir = backgrounds_dir();
    std::error_code ec;
    if (!fs::exists(dir, ec)) return std::vector<BackgroundEntry>{};
    // Carries the time needed for sorting, which the returned entry has no place for.
    struct Kept {
        BackgroundEntry entry;
        fs::file_time_type mtime;
    };
    std::vector<Kept> kept;
    fs::directory_iterator it(dir, ec);
    if (ec) return std::unexpected(os_error_text(ec));
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return std::unexpected(os_error_text(ec));
        // An entry that vanished or cannot be examined counts as not regular and is skipped; it
        // does not fail the listing.
        if (!it->is_regular_file(ec)) continue;
        auto type = media_type_of(it->path());
        if (!type) continue;
        std::string filename = utf8_lossy(it->path().filename().string());
        if (filename.empty()) filename = "background";
        std::string path = utf8_lossy(it->path().string());
        (void)shell.allow_asset_file(it->path());
        auto mtime = it->last_write_time(ec);
        // A file whose time cannot be read is still listed, at the very end.
        if (ec) mtime = fs::file_time_type::min();
        kept.push_back({BackgroundEntry{path, *type, filename}, mtime});
    }
    // A successful step clears ec, so what it holds here is the outcome of the last step. A walk
    // that broke off is thus reported instead of passing for a short list.
    if (ec) return std::unexpected(os_error_text(ec));
    // Files with equal times keep the order in which the folder gave them.
    std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.mtime > b.mtime; });
    std::vector<BackgroundEntry> out;
    for (auto& k : kept) out.push_back(std::move(k.entry));
    return out;
}

// The source is judged before anything is written, so a refusal at that stage leaves no file. Only
// the video measurement waits for the copy, and removes it again on refusal.
std::expected<BackgroundMedia, std::string> import_background_from_path(Shell& shell, std::string_view source_path) {
    fs::path source{std::string(trim(source_path))};
    std::error_code ec;
    // What a link points to is what gets copied, so that is what is judged:
    // a folder, a device or a pipe (which a read would wait on forever) is no
    // picture, and a file of no bytes (an empty one, or one of /proc, which
    // only makes its text when read) would be kept as a background of nothing.
    const fs::file_status status = source.empty() ? fs::file_status() : fs::status(source, ec);
    // An empty path, and a status that could not be read, both count as not existing and end here.
    if (!fs::exists(status)) return std::unexpected(std::string("File not found."));
    if (!fs::is_regular_file(status))
        return std::unexpected(std::string("Not a regular file: a folder, device or pipe cannot be a background."));
    const auto size = fs::file_size(source, ec);
    if (ec) return std::unexpected(os_error_text(ec));
    if (size == 0) return std::unexpected(std::string("The file is empty."));
    std::string ext = extension_text(source);
    if (ext.empty() || !is_valid_utf8(ext)) return std::unexpected(std::string("Unsupported file type."));
    auto media = media_type_from_extension(ext);
    if (!media) return std::unexpected(std::string("Unsupported file type. Use an image or video."));
    if (*media == "image") {
        // A picture too large to ever be decoded is refused now, with the
        // text its display would give, rather than kept and never shown.
        auto bytes = read_image_file(source);
        if (!bytes) return std::unexpected(bytes.error());
        if (auto refused = image_size_refusal(*bytes, kMediaImageLimits)) return std::unexpected(*refused);
    }
    if (auto r = register_backgrounds_scope(shell); !r) return std::unexpected(r.error());
    fs::path dir = backgrounds_dir();
    if (auto r = create_dirs(dir); !r) return std::unexpected(r.error());

    std::string name = utf8_lossy(source.filename().string());
    if (name.empty()) name = "background." + ext;
    fs::path target = imported_background_name(dir, name);
    // With no copy option set an existing target is an error, so a file that took the name since
    // it was chosen is not overwritten.
    fs::copy_file(source, target, fs::copy_options::none, ec);
    if (ec) return std::unexpected(os_error_text(ec));
    // The copy takes over the source's own time, which is what the listing sorts by: an old photo
    // imported now is placed by its age, not by its import.
    auto mtime = fs::last_write_time(source, ec);
    if (!ec) fs::last_write_time(target, mtime, ec);
    // Covers both steps: when reading the time failed, writing it was skipped and ec still holds
    // the first error.
    if (ec) return std::unexpected(os_error_text(ec));
    if (*media == "video") {
        // A picture too large for even ffmpeg to make its playable copy of
        // within its limits is refused now, with the size and the largest
        // taken, rather than kept and never played. The copy is what is
        // measured (once: the accent below reads the same verdict).
        auto checked = checked_video_source(target);
        // Both conditions must hold. Any other failure of the check, such as one that may pass
        // later, keeps the copy and lets the import go on.
        if (!checked && checked.error().lasting && refused_picture(checked.error().text)) {
            fs::remove(target, ec);
            return std::unexpected(std::move(checked.error().text));
        }
    }
    if (auto r = shell.allow_asset_file(target); !r) return std::unexpected(r.error());

    // An accent that cannot be found does not fail the import; the result just carries none.
    std::optional<std::string> accent =
        *media == "image" ? image_accent_color(target) : ffprobe_video_frame(target);
    return BackgroundMedia{utf8_lossy(target.string()), *media, name, accent};
}

std::expected<void, std::string> delete_background(std::string_view path_text) {
    fs::path path{std::string(trim(path_text))};
    if (!is_in_backgrounds_dir(path)) return std::unexpected(std::string("Invalid background path."));
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) {
        // remove returns false without an error when the file is already gone, and that counts as
        // success. A path inside the folder that is no regular file is left alone, also without an
        // error.
        if (!fs::remove(path, ec) && ec) return std::unexpected(os_error_text(ec));
    }
    return {};
}

// Goes by regular file and not by extension, so files the listing leaves out are deleted as well,
// while subfolders stay. The first failure stops the walk, and files deleted before it stay
// deleted.
std::expected<void, std::string> clear_custom_background() {
    fs::path dir = backgrounds_dir();
    std::error_code ec;
    if (!fs::exists(dir, ec)) return {};
    fs::directory_iterator it(dir, ec);
    if (ec) return std::unexpected(os_error_text(ec));
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return std::unexpected(os_error_text(ec));
        if (!it->is_regular_file(ec)) continue;
        if (!fs::remove(it->path(), ec) && ec) return std::unexpected(os_error_text(ec));
    }
    if (ec) return std::unexpected(os_error_text(ec));
    return {};
}

std::optional<std::string> extract_background_accent(std::string_view path_text) {
    fs::path path{std::string(trim(path_text))};
    std::error_code ec;
    if (!is_in_backgrounds_dir(path) || !fs::is_regular_file(path, ec)) return std::nullopt;
    return background_accent_color(path);
}

void allow_background_files(Shell& shell, const Settings& s) {
    std::error_code ec;
    // An empty library is still a successful listing, so the custom path from the settings is
    // consulted only when the listing itself failed.
    if (auto listed = list_backgrounds(shell)) {
        for (const auto& entry : *listed)
            if (fs::is_regular_file(entry.path, ec)) (void)shell.allow_asset_file(entry.path);
    } else if (s.background_custom_path && fs::is_regular_file(*s.background_custom_path, ec)) {
        (void)shell.allow_asset_file(*s.background_custom_path);
    }
}

}  // namespace qv
