/*
 * Decides which default videos exist, where each copy lives and which missing one to fetch next,
 * and keeps the manifest cache and the download states as JSON files beside the downloads. A video
 * is missing when neither the download folder nor the packaged folder holds it; the stored states
 * do not steer the queue. The path builders join names unchecked, so names must pass
 * is_plain_video_name first. Edits of the states hold one mutex across load, change and save, and
 * a priority request waits in a slot with its own mutex.
 */
#include "media/default_videos.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "port/shell.h"
#include "media/media_files.h"
#include "net/endpoints.h"
#include "platform/path_component.h"
#include "platform/store_file.h"
#include "platform/unicode.h"
#include "platform/utf8.h"
#include "settings/instances.h"
#include "settings/settings_store.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

// The text after the last "." of the last path component; none when the
// component's only "." is its first character, or it has none.
std::optional<std::string_view> extension_of(std::string_view name) {
    size_t slash = name.find_last_of("/\\");
    std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
    size_t dot = last.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return last.substr(dot + 1);
}

// Relies on the extension being a suffix of the name; the extra 1 is the dot. "clip.old.mp4" gives
// "clip.old", while ".mp4" has no extension and comes back whole.
std::string_view stem_of(std::string_view name) {
    auto ext = extension_of(name);
    return ext ? name.substr(0, name.size() - ext->size() - 1) : name;
}

// Names with the stem "default" come first and the rest follow without regard to case: "Zoo.mp4",
// "default.mov", "alps.mp4" become "default.mov", "alps.mp4", "Zoo.mp4".
bool video_sort_less(const std::string& a, const std::string& b) {
    bool da = !is_default_stem(a), db = !is_default_stem(b);
    if (da != db) return !da;
    return to_lower(a) < to_lower(b);
}

void sort_videos(std::vector<std::string>& names) { std::stable_sort(names.begin(), names.end(), video_sort_less); }

std::optional<VideoManifest> read_manifest_file(const fs::path& p) {
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return std::nullopt;
    auto text = read_file(p);
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    auto parsed = parse_video_manifest_json(*text);
    if (!parsed) return std::nullopt;
    return normalize_video_manifest(std::move(*parsed));
}

// Regular files with supported, valid names of a folder, in listing order.
std::vector<std::string> video_files_in(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return out;
    // A listing error ends the loop, and the names found so far are returned.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        if (!it->is_regular_file(e2)) continue;
        std::string name = it->path().filename().string();
        if (is_valid_utf8(name) && is_supported_video_filename(name)) out.push_back(name);
    }
    return out;
}

// The caller must hold state_file_mutex from before it loaded the state, or a change made by
// another thread in between would be overwritten.
std::expected<void, std::string> save_download_state_locked(const DownloadStateFile& state) {
    if (auto r = create_dirs(default_videos_dir()); !r) return r;
    return write_file_atomic(download_state_path(), serialize_download_state_file(state));
}

std::mutex& state_file_mutex() { return store_mutex(download_state_path()); }

// There is a single slot: a new request replaces an older one that has not been taken yet.
struct PriorityRequest {
    std::mutex mutex;
    std::optional<std::string> name;
};

PriorityRequest& priority_request() {
    static PriorityRequest r;
    return r;
}

}  // namespace

// ---------------------------------------------------------------- names

bool is_supported_video_filename(std::string_view name) {
    std::string lower = to_lower(name);
    if (!lower.empty() && lower.front() == '.') return false;
    auto ext = extension_of(name);
    if (!ext || !is_valid_utf8(*ext)) return false;
    std::string e = to_lower(*ext);
    return e == "mp4" || e == "mov" || e == "mkv" || e == "webm";
}

bool is_plain_video_name(std::string_view name) {
    return name.find_first_of("/\\:") == std::string_view::npos && check_path_component(name).has_value();
}

bool is_default_stem(std::string_view name) { return to_lower(stem_of(name)) == "default"; }

std::string video_label_from_filename(std::string_view name) {
    std::string label(stem_of(name));
    std::replace(label.begin(), label.end(), '_', ' ');
    return label;
}

// ---------------------------------------------------------------- folders

fs::path default_videos_dir() { return kevo_data_dir() / "default-videos"; }
fs::path default_video_file_path(std::string_view name) { return default_videos_dir() / std::string(name); }
fs::path default_video_part_path(std::string_view name) {
    return default_videos_dir() / (std::string(name) + ".part");
}
fs::path download_state_path() { return default_videos_dir() / "download-state.json"; }
fs::path manifest_cache_path() { return default_videos_dir() / "manifest-cache.json"; }

namespace {

fs::path resource_dir() {
    // Only an absolute override is taken. Otherwise the folder beside the executable is used, and
    // an empty path means the executable could not be located.
    if (const char* dir = std::getenv("QUORVANE_RESOURCE_DIR"); dir && *dir == '/') return dir;
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path() / "resources";
}

fs::path build_videos_dir() { return fs::path(QUORVANE_CONFIG_DIR).parent_path() / "frontend" / "public" / "videos"; }

}  // namespace

fs::path packaged_videos_dir() {
    fs::path res = resource_dir();
    std::error_code ec;
    if (!res.empty() && fs::is_directory(res / "videos", ec)) return res / "videos";
    return build_videos_dir();
}

std::optional<fs::path> downloaded_default_video_path(std::string_view name) {
    if (!is_plain_video_name(name)) return std::nullopt;
    fs::path p = default_video_file_path(name);
    if (non_empty_file_length(p)) return p;
    return std::nullopt;
}

std::optional<fs::path> packaged_default_video_path(std::string_view name) {
    if (!is_plain_video_name(name)) return std::nullopt;
    fs::path dir = packaged_videos_dir();
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return std::nullopt;
    // The exact spelling is tried first. The scan then ignores case and returns the entry as
    // spelled on disk, so asking for "Clip.mp4" can find "clip.MP4".
    fs::path exact = dir / std::string(name);
    if (fs::is_regular_file(exact, ec)) return exact;
    std::string wanted = to_lower(name);
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        std::string entry = it->path().filename().string();
        if (it->is_regular_file(e2) && is_valid_utf8(entry) && to_lower(entry) == wanted) return it->path();
    }
    return std::nullopt;
}

std::optional<fs::path> resolve_default_video_path(std::string_view name) {
    std::string_view t = trim(name);
    if (t.empty() || t.find_first_of("/\\") != std::string_view::npos) return std::nullopt;
    if (auto p = downloaded_default_video_path(t)) return p;
    return packaged_default_video_path(t);
}

// Both lookups give none for a name that is not plain, so such a name can count as remote here;
// check it with is_plain_video_name first.
bool is_remote_default_video(std::string_view name) {
    return is_supported_video_filename(name) && !downloaded_default_video_path(name) &&
           !packaged_default_video_path(name);
}

// ---------------------------------------------------------------- manifest

std::string remote_video_manifest_address() { return endpoints()->backend_base + std::string(kRemoteManifestPath); }

// Drops the last path segment, so videos are looked for beside the manifest: an address ending in
// "/a/list.json" gives one ending in "/a".
std::string default_remote_base() {
    std::string address = remote_video_manifest_address();
    size_t slash = address.rfind('/');
    if (slash == std::string::npos) return {};
    address.resize(slash);
    while (!address.empty() && address.back() == '/') address.pop_back();
    return address;
}

VideoManifest normalize_video_manifest(VideoManifest manifest) {
    std::vector<std::string> kept;
    for (auto& name : manifest.videos)
        if (is_plain_video_name(name) && is_supported_video_filename(name)) kept.push_back(std::move(name));
    sort_videos(kept);
    manifest.videos = std::move(kept);
    if (!manifest.remote_base || trim(*manifest.remote_base).empty()) manifest.remote_base = default_remote_base();
    return manifest;
}

// Trailing slashes go because run_once puts its own "/" before the video name: "base//" becomes
// "base". The fallback also serves the manifest that load_video_manifest builds from folder
// listings without setting a base.
std::string manifest_remote_base(const VideoManifest& manifest) {
    if (!manifest.remote_base || manifest.remote_base->empty()) return default_remote_base();
    std::string base = *manifest.remote_base;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

// Takes the first manifest that can be read: the cache, then the packaged one, then the one under
// build_videos_dir. When all of them fail, a list is made from the files on disk, packaged names
// first, with downloads added unless the same spelling is already there.
VideoManifest load_video_manifest() {
    if (auto m = read_manifest_file(manifest_cache_path())) return *m;
    for (const fs::path& candidate : {packaged_videos_dir() / "manifest.json", build_videos_dir() / "manifest.json"})
        if (auto m = read_manifest_file(candidate)) return *m;
    VideoManifest listed;
    listed.videos = video_files_in(packaged_videos_dir());
    for (auto& name : video_files_in(default_videos_dir()))
        if (std::find(listed.videos.begin(), listed.videos.end(), name) == listed.videos.end())
            listed.videos.push_back(name);
    sort_videos(listed.videos);
    return listed;
}

std::expected<void, std::string> save_manifest_cache(const VideoManifest& manifest) {
    std::lock_guard lock(store_mutex(manifest_cache_path()));
    if (auto r = create_dirs(default_videos_dir()); !r) return r;
    return write_file_atomic(manifest_cache_path(), serialize_video_manifest(manifest));
}

// ---------------------------------------------------------------- state file

DownloadStateFile load_download_state() {
    // Takes no lock itself, because the functions that edit the state call it while holding the
    // mutex. A missing, unreadable or invalid file reads as an empty state, and the next save
    // starts from that.
    fs::path p = download_state_path();
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return {};
    auto text = read_file(p);
    if (!text || !is_valid_utf8(*text)) return {};
    auto parsed = parse_download_state_file_json(*text);
    return parsed ? std::move(*parsed) : DownloadStateFile{};
}

// Reloading under the lock keeps the entries of other videos. A failed save is dropped;
// refresh_default_video_states can restore Complete entries from the files later.
void set_download_state_entry(const std::string& name, const FileDownloadState& entry) {
    std::lock_guard lock(state_file_mutex());
    DownloadStateFile state = load_download_state();
    state.files[name] = entry;
    (void)save_download_state_locked(state);
}

void reset_failed_download_states() {
    std::lock_guard lock(state_file_mutex());
    DownloadStateFile state = load_download_state();
    bool changed = false;
    for (auto& [name, entry] : state.files)
        if (entry.status == DownloadStatus::Failed) {
            entry.status = DownloadStatus::Pending;
            changed = true;
        }
    if (changed) (void)save_download_state_locked(state);
}

void refresh_default_video_states() {
    std::lock_guard lock(state_file_mutex());
    DownloadStateFile state = load_download_state();
    bool changed = false;
    // Moves entries only towards Complete: a Pending entry with a 5000-byte file becomes Complete
    // with 5000 of 5000. An entry whose file is gone stays as it is, which does not block a new
    // download because the queue is built from the files.
    auto complete_if_present = [&](const std::string& name, FileDownloadState& entry) {
        auto length = non_empty_file_length(default_video_file_path(name));
        if (length && entry.status != DownloadStatus::Complete) {
            entry = {DownloadStatus::Complete, *length, *length};
            changed = true;
        }
    };
    // Recorded names come from a JSON file, so they are checked before being joined to the folder.
    for (auto& [name, entry] : state.files)
        if (is_plain_video_name(name)) complete_if_present(name, entry);
    // This second pass finds files that have no entry yet. Those without a length are skipped
    // before try_emplace, which would otherwise add an entry for them.
    for (const auto& name : video_files_in(default_videos_dir())) {
        if (!non_empty_file_length(default_video_file_path(name))) continue;
        auto [it, added] = state.files.try_emplace(name);
        if (added) changed = true;
        complete_if_present(name, it->second);
    }
    if (changed) (void)save_download_state_locked(state);
}

// ---------------------------------------------------------------- order

std::vector<std::string> next_default_video_to_download() {
    // Builds the order from the weakest wish to the strongest, each one moving to the front:
    // manifest order, then the chosen background or else the default video, then the priority
    // request. [a, b, c] with b chosen and c requested becomes [b, a, c], then [c, b, a]. Each
    // call uses up the request.
    refresh_default_video_states();
    VideoManifest manifest = load_video_manifest();
    std::vector<std::string> queue;
    for (const auto& name : manifest.videos)
        if (is_remote_default_video(name)) queue.push_back(name);

    auto move_to_front = [&](const std::string& name) {
        auto it = std::find(queue.begin(), queue.end(), name);
        if (it == queue.end()) return false;
        // Rotating, unlike swapping, keeps the order of the names that are passed over.
        std::rotate(queue.begin(), it, it + 1);
        return true;
    };

    Settings settings = load_settings();
    const auto& chosen = settings.background_default_video;
    // A chosen video that is already local is not in the queue, so the default one moves up
    // instead.
    if (!(chosen && move_to_front(*chosen))) {
        auto it = std::find_if(queue.begin(), queue.end(), [](const std::string& n) { return is_default_stem(n); });
        if (it != queue.end()) std::rotate(queue.begin(), it, it + 1);
    }

    std::optional<std::string> request;
    {
        std::lock_guard lock(priority_request().mutex);
        request = std::exchange(priority_request().name, std::nullopt);
    }
    // A requested video that the manifest lacks is added if it has no local copy; a request for a
    // local one is dropped.
    if (request && !move_to_front(*request) && is_plain_video_name(*request) && is_remote_default_video(*request))
        queue.insert(queue.begin(), *request);
    return queue;
}

void request_default_video_priority(std::string name) {
    std::lock_guard lock(priority_request().mutex);
    priority_request().name = std::move(name);
}

std::optional<std::string> pending_default_video_priority_request() {
    std::lock_guard lock(priority_request().mutex);
    return priority_request().name;
}

bool has_default_video_priority_request() {
    std::lock_guard lock(priority_request().mutex);
    return priority_request().name.has_value();
}

// ---------------------------------------------------------------- shell

std::expected<void, std::string> register_default_videos_scope(Shell& shell) {
    fs::path dir = default_videos_dir();
    if (auto r = create_dirs(dir); !r) return r;
    return shell.allow_asset_dir(dir, true);
}

std::expected<void, std::string> allow_asset_path(Shell& shell, const fs::path& path) {
    return shell.allow_asset_file(path);
}

// Sends the figures as given and stores nothing. Callers that change a video's state write it with
// set_download_state_entry first, so the file is already updated when the event goes out.
void emit_default_video_progress(Shell& shell, const std::string& filename, DownloadStatus status,
                                 uint64_t bytes_downloaded, std::optional<uint64_t> bytes_total,
                                 std::optional<std::string> error) {
    shell.emit("default-videos:progress",
               json::to_compact(DefaultVideoProgress{filename, status, bytes_downloaded, bytes_total, std::move(error)}));
}

}  // namespace qv
