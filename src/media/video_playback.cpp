#include "media/video_playback.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include "runtime/runtime.h"
#include "port/shell.h"
#include "media/ffmpeg.h"
#include "media/media_files.h"
#include "platform/decimal.h"
#include "platform/os_error.h"
#include "platform/part_files.h"
#include "platform/store_file.h"
#include "platform/unicode.h"
#include "platform/utf8.h"
#include "settings/instances.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

struct Jobs {
    std::mutex mutex;
    std::set<std::string> keys;
    std::atomic<std::size_t> running{0};
};

Jobs& jobs() {
    static Jobs j;
    return j;
}

// True when the key was not yet there.
bool claim_job(const std::string& key) {
    std::lock_guard lock(jobs().mutex);
    return jobs().keys.insert(key).second;
}

void release_job(const std::string& key) {
    std::lock_guard lock(jobs().mutex);
    jobs().keys.erase(key);
}

// Runs `work` as a detached job on the blocking pool.
template <class F>
void spawn_job(F work) {
    jobs().running.fetch_add(1);
    post_blocking([work = std::move(work)]() mutable {
        work();
        jobs().running.fetch_sub(1);
    });
}

std::string text_of(const fs::path& p) { return utf8_lossy(p.string()); }

// A name unique_temp_path gives: "<stem>.tmp-<pid>-<n>.<ext>".
bool is_temp_output_name(std::string_view name) { return is_numbered_temp_name(name, ".tmp-", true); }

// ffmpeg's last words on standard error, for a failure's text: its last
// non-empty line, cut short.
std::string last_words(std::string_view err) {
    err = trim(err);
    const size_t nl = err.find_last_of("\r\n");
    const std::string text = utf8_lossy(std::string(trim(err.substr(nl + 1)).substr(0, 200)));
    return text.empty() ? text : ": " + text;
}

// Runs ffmpeg into a fresh temporary file and renames it over `target` when
// the run succeeded and left a non-empty file. The temporary file is made
// and locked here before ffmpeg writes into it (ffmpeg truncates, the file
// stays the same), so the outputs of runs that were killed can be told from
// running ones and are removed when the folder is next written. A failure
// holds (lasting) when ffmpeg itself failed on the file; one that a later
// try may not meet (no ffmpeg, a start refused, a time-out, a run ended from
// outside, a full disk) does not.
std::expected<void, VideoRefusal> run_into(const fs::path& target, std::vector<std::string> args,
                                           std::chrono::milliseconds timeout, std::string_view spawn_text,
                                           std::string_view exit_text, std::string_view empty_text,
                                           uint64_t memory_limit) {
    auto passing = [](std::string text) { return std::unexpected(VideoRefusal{std::move(text), false}); };
    if (auto p = provision_ffmpeg(); !p) return passing(p.error());
    if (auto r = create_dirs(target.parent_path()); !r) return passing(r.error());
    (void)remove_stale_parts(target.parent_path(), is_temp_output_name);
    fs::path temp = unique_temp_path(target);
    std::error_code ec;
    fs::remove(temp, ec);
    PartLock lock;
    if (UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644)); fd)
        lock = PartLock::adopt(fd.get());
    args.push_back(ffmpeg_file_arg(temp));
    auto run = run_ffmpeg(args, timeout, memory_limit);
    if (!run) {
        fs::remove(temp, ec);
        return passing(std::string(spawn_text) + run.error());
    }
    if (!run->status.success()) {
        fs::remove(temp, ec);
        return std::unexpected(VideoRefusal{std::string(exit_text) + describe(run->status) + last_words(run->err),
                                            !ended_from_outside(run->status)});
    }
    if (!non_empty_file_length(temp)) {
        fs::remove(temp, ec);
        return std::unexpected(VideoRefusal{std::string(empty_text)});
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int e = errno;
        fs::remove(temp, ec);
        return passing(os_error_text(e));
    }
    return {};
}

fs::path proxy_path(const std::string& key, unsigned width) {
    return playback_cache_dir() / (key + "_" + std::to_string(width) + ".mp4");
}

// Both sides at most the proxy width, as ffprobe reports them.
bool probed_small(const fs::path& source) {
    if (!provision_ffmpeg()) return false;
    auto checked = checked_video_source(source);
    if (!checked) return false;
    auto probe = run_ffprobe({"-v", "error", "-f", checked->demuxer, "-select_streams", "v:0", "-show_entries",
                              "stream=width,height", "-of", "csv=p=0:s=x", ffmpeg_file_arg(source)},
                             kFfprobeTimeout, kFrameToolMemory);
    if (!probe || !probe->status.success()) return false;
    std::string_view text = trim(probe->out);
    size_t x = text.find('x');
    if (x == std::string_view::npos || text.find('x', x + 1) != std::string_view::npos) return false;
    auto w = parse_u32_decimal(text.substr(0, x));
    auto h = parse_u32_decimal(text.substr(x + 1));
    return w && h && std::max(*w, *h) <= kProxyWidth;
}

// Copies that could not be made. In this process every failure, so asking
// again answers it rather than failing once more; on disk, beside where the
// copy would be, those that hold for the file ("<key>_1280.failed": the
// first line of the failing ffmpeg's "-version", then the text), so the next
// start and the command-line tool answer them too. A failure no longer holds
// once the file changes (its key does) or another ffmpeg is installed.
struct CopyFailures {
    std::mutex mutex;
    std::map<std::string, std::string> texts;  // by the copy's path
};

CopyFailures& copy_failures() {
    static CopyFailures f;
    return f;
}

constexpr uint64_t kFailureNoteMaxBytes = 16 * 1024;

fs::path failure_note(const fs::path& proxy) { return proxy.parent_path() / (proxy.stem().string() + ".failed"); }

std::string copy_failed_text(std::string_view why) {
    return "No playable copy of this video could be made (" + std::string(why) + ").";
}

void remember_copy_failure(const fs::path& proxy, const VideoRefusal& why) {
    {
        std::lock_guard lock(copy_failures().mutex);
        copy_failures().texts.insert_or_assign(text_of(proxy), why.text);
    }
    if (why.lasting) (void)write_file_atomic(failure_note(proxy), provisioned_ffmpeg_version() + "\n" + why.text + "\n");
}

// Why the copy at `proxy` could not be made, when it could not.
std::optional<std::string> copy_failure(const fs::path& proxy) {
    {
        std::lock_guard lock(copy_failures().mutex);
        if (auto it = copy_failures().texts.find(text_of(proxy)); it != copy_failures().texts.end()) return it->second;
    }
    const fs::path note = failure_note(proxy);
    if (non_empty_file_length(note).value_or(kFailureNoteMaxBytes + 1) > kFailureNoteMaxBytes) return std::nullopt;
    auto text = read_file(note);
    if (!text) return std::nullopt;
    const size_t nl = text->find('\n');
    if (nl == std::string::npos || nl == 0 || std::string_view(*text).substr(0, nl) != provisioned_ffmpeg_version())
        return std::nullopt;
    std::string why = utf8_lossy(std::string(trim(std::string_view(*text).substr(nl + 1))));
    if (why.empty()) return std::nullopt;
    return why;
}

// The window's player opens the copy, never the source: a source above
// what it decodes is decoded by ffmpeg alone, in a process of its own.
std::expected<void, VideoRefusal> make_poster(const fs::path& source, const fs::path& poster) {
    auto checked = checked_video_source(source);
    if (!checked) return std::unexpected(std::move(checked.error()));
    // One frame, read as the accent's are (media/accent.cpp): within the same memory limit.
    return run_into(poster,
                    {"-hide_banner", "-loglevel", "error", "-y", "-threads",
                     std::to_string(decode_threads(checked->pixels)), "-ss", "0.35", "-f", checked->demuxer, "-i",
                     ffmpeg_file_arg(source), "-frames:v", "1", "-vf", ffmpeg_scale_filter(kPosterWidth), "-q:v", "7",
                     "-threads", "1", "-f", "mjpeg"},
                    kFrameTimeout, "ffmpeg poster spawn failed: ", "ffmpeg poster exited with ",
                    "ffmpeg poster exited with no frame", frame_tool_memory(checked->pixels));
}

std::expected<void, VideoRefusal> make_proxy(const fs::path& source, const fs::path& proxy) {
    auto checked = checked_video_source(source);
    if (!checked) return std::unexpected(std::move(checked.error()));
    // Decoding on the threads the picture allows and encoding on two keep
    // every source up to 8K within the memory limit.
    return run_into(proxy,
                    {"-hide_banner", "-loglevel", "error", "-y", "-threads",
                     std::to_string(decode_threads(checked->pixels)), "-f", checked->demuxer, "-i",
                     ffmpeg_file_arg(source), "-vf", ffmpeg_scale_filter(kProxyWidth), "-c:v", "libx264", "-preset",
                     "veryfast", "-crf", "20", "-threads", "2", "-an", "-movflags", "+faststart", "-pix_fmt",
                     "yuv420p", "-f", "mp4"},
                    kTranscodeTimeout, "ffmpeg spawn failed: ", "ffmpeg exited with ",
                    "ffmpeg produced an empty proxy", proxy_tool_memory(checked->pixels));
}

// The failure is noted before the job ends and told after, so a request
// the event prompts finds it.
void video_proxy_task(Shell& shell, const fs::path& source, const fs::path& proxy, const std::string& job) {
    auto r = make_proxy(source, proxy);
    if (!r) remember_copy_failure(proxy, r.error());
    release_job(job);
    if (!r) {
        std::cerr << "[VideoPlayback] Proxy failed for " << text_of(source) << ": " << r.error().text << std::endl;
        shell.emit("video-playback:proxy-failed",
                   json::to_compact(ProxyFailed{text_of(source), copy_failed_text(r.error().text)}));
        return;
    }
    (void)allow_playback_cache_scope(shell, proxy);
    shell.emit("video-playback:proxy-ready", json::to_compact(ProxyReady{text_of(source), text_of(proxy)}));
    std::cout << "[VideoPlayback] Proxy ready: " << text_of(source) << " \u2192 " << text_of(proxy) << " (max "
              << kProxyWidth << "px)" << std::endl;
    (void)make_video_poster(shell, source);
}

}  // namespace

fs::path playback_cache_dir() { return kevo_data_dir() / "video-playback-cache"; }

std::optional<std::string> playback_cache_key(const fs::path& path) {
    std::error_code ec;
    auto status = fs::status(path, ec);
    if (ec || !fs::exists(status)) return std::nullopt;
    auto size = fs::is_regular_file(status) ? fs::file_size(path, ec) : 0;
    if (ec) return std::nullopt;
    auto mtime = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::file_clock::to_sys(mtime).time_since_epoch())
                    .count();
    std::string stem = path.stem().string();
    if (path.filename().empty() || !is_valid_utf8(stem)) stem = "video";
    std::string text = stem + "_" + std::to_string(size) + "_" + std::to_string(secs < 0 ? 0 : secs);
    std::string out;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        bool keep = len == 1 && (std::isalnum(c) || c == '-' || c == '_');
        out += keep ? static_cast<char>(c) : '_';
        i += std::min(len, text.size() - i);
    }
    return out;
}

fs::path unique_temp_path(const fs::path& target) {
    static std::atomic<uint64_t> counter{0};
    std::string stem = target.stem().string();
    std::string ext = target.extension().string();
    if (stem.empty() || !is_valid_utf8(stem)) stem = "out";
    ext = ext.size() > 1 && is_valid_utf8(ext) ? ext.substr(1) : "bin";
    return target.parent_path() /
           (stem + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "." + ext);
}

std::expected<void, std::string> allow_playback_cache_scope(Shell& shell, const fs::path& path) {
    fs::path dir = playback_cache_dir();
    if (auto r = create_dirs(dir); !r) return r;
    if (auto r = shell.allow_asset_dir(dir, true); !r) return r;
    return shell.allow_asset_file(path);
}

std::optional<fs::path> poster_cache_path(const fs::path& source) {
    auto key = playback_cache_key(source);
    if (!key) return std::nullopt;
    return playback_cache_dir() / (*key + "_poster" + std::to_string(kPosterWidth) + ".jpg");
}

std::optional<fs::path> cached_poster_path(Shell& shell, const fs::path& source) {
    auto poster = poster_cache_path(source);
    if (!poster || !non_empty_file_length(*poster)) return std::nullopt;
    (void)allow_playback_cache_scope(shell, *poster);
    return poster;
}

std::expected<void, std::string> extract_poster_frame(const fs::path& source, const fs::path& poster) {
    if (auto r = make_poster(source, poster); !r) return std::unexpected(std::move(r.error().text));
    return {};
}

std::expected<void, std::string> transcode_playback_proxy(const fs::path& source, const fs::path& proxy) {
    if (auto r = make_proxy(source, proxy); !r) return std::unexpected(std::move(r.error().text));
    return {};
}

std::optional<fs::path> make_video_poster(Shell& shell, const fs::path& source) {
    auto poster = poster_cache_path(source);
    if (!poster) return std::nullopt;
    if (!non_empty_file_length(*poster) && !extract_poster_frame(source, *poster)) return std::nullopt;
    (void)allow_playback_cache_scope(shell, *poster);
    return poster;
}

void ensure_video_poster(Shell& shell, const fs::path& source, std::optional<std::string> filename) {
    auto poster = poster_cache_path(source);
    if (!poster) return;
    if (non_empty_file_length(*poster)) {
        (void)allow_playback_cache_scope(shell, *poster);
        shell.emit("video-playback:poster-ready",
                   json::to_compact(PosterReady{text_of(source), text_of(*poster), filename}));
        return;
    }
    std::string key = "poster:" + text_of(*poster);
    if (!claim_job(key)) return;
    spawn_job([&shell, source, poster = *poster, key, filename] {
        auto r = extract_poster_frame(source, poster);
        release_job(key);
        if (!r) return;
        (void)allow_playback_cache_scope(shell, poster);
        shell.emit("video-playback:poster-ready",
                   json::to_compact(PosterReady{text_of(source), text_of(poster), filename}));
    });
}

namespace {

// Both sides at most the proxy width by what the window's own check
// measured (its largest picture): for when ffprobe cannot say. It knows no
// turn a file asks for, which only the copy gives a picture.
bool measured_small(const fs::path& source) {
    const UniqueFd fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    auto checked = checked_video_open(VideoBytes{.fd = fd.get(), .bytes = nullptr});
    return checked && std::max(checked->width, checked->height) <= kProxyWidth;
}

// prepare_playback_video; `upright`: the file is known to need no turn.
std::expected<PlaybackVideoSource, std::string> prepare_video(Shell& shell, const fs::path& source,
                                                              bool prepare_proxy, bool upright) {
    std::error_code ec;
    if (!fs::exists(source, ec)) return std::unexpected(std::string("Video file not found"));
    if (auto r = allow_playback_cache_scope(shell, source); !r) return std::unexpected(r.error());

    PlaybackVideoSource out;
    auto poster = cached_poster_path(shell, source);
    if (poster) out.poster = text_of(*poster);
    if (!prepare_proxy) return out;

    auto key = playback_cache_key(source);
    if (key)
        for (unsigned width : {kProxyWidth, 960u, 720u}) {
            fs::path candidate = proxy_path(*key, width);
            if (!non_empty_file_length(candidate)) continue;
            if (auto r = allow_playback_cache_scope(shell, candidate); !r) return std::unexpected(r.error());
            out.src = text_of(candidate);
            out.is_proxy = true;
            return out;
        }

    // Whether it plays directly is for ffprobe to say, and any other video
    // needs ffmpeg for its copy: without it, that is the answer, in place of
    // a copy that would never come. A default video is made upright by its
    // maker, so what the window's own check measured tells as well.
    const auto length = fs::file_size(source, ec);
    const bool within_bytes = !ec && length <= kDirectPlayMaxBytes;
    if (!provision_ffmpeg()) {
        if (upright && within_bytes && measured_small(source)) {
            out.src = text_of(source);
            return out;
        }
        return std::unexpected(std::string(kFfmpegNeededText));
    }
    const std::optional<fs::path> proxy_at =
        key ? std::optional<fs::path>(proxy_path(*key, kProxyWidth)) : std::nullopt;
    if (proxy_at)
        if (auto failed = copy_failure(*proxy_at)) return std::unexpected(copy_failed_text(*failed));

    if (within_bytes && probed_small(source)) {
        out.src = text_of(source);
        return out;
    }

    out.proxy_pending = true;
    if (!proxy_at) return out;
    const fs::path& proxy = *proxy_at;
    std::string job = text_of(proxy);
    if (claim_job(job))
        spawn_job([&shell, source, proxy, job] { video_proxy_task(shell, source, proxy, job); });
    return out;
}

}  // namespace

std::expected<PlaybackVideoSource, std::string> prepare_playback_video(Shell& shell, const fs::path& source,
                                                                       bool prepare_proxy) {
    return prepare_video(shell, source, prepare_proxy, false);
}

PlaybackVideoSource resolve_video_source(Shell& shell, const fs::path& source, bool prepare_proxy) {
    auto r = prepare_video(shell, source, prepare_proxy, true);
    if (r) return *r;
    PlaybackVideoSource pending;
    pending.proxy_pending = true;
    return pending;
}

bool is_supported_video_path(const fs::path& path) {
    std::string ext = path.extension().string();
    if (ext.size() < 2 || !is_valid_utf8(ext)) return false;
    std::string e = lower_for_compare(ext.substr(1));
    return e == "mp4" || e == "mov" || e == "mkv" || e == "m4v" || e == "webm";
}

std::expected<PlaybackVideoSource, std::string> resolve_playback_video_src(Shell& shell, std::string_view path,
                                                                           bool prepare_proxy) {
    fs::path source{std::string(trim(path))};
    std::error_code ec;
    if (source.empty() || !fs::exists(source, ec)) return std::unexpected(std::string("Video file not found"));
    if (!is_supported_video_path(source)) return std::unexpected(std::string("Unsupported video type"));
    return prepare_playback_video(shell, source, prepare_proxy);
}

std::size_t playback_jobs_running() { return jobs().running.load(); }

}  // namespace qv
