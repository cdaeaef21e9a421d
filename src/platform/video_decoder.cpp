#include "platform/video_decoder.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <iostream>
#include <optional>

#include "platform/decimal.h"
#include "platform/program_folder.h"
#include "platform/video_backend.h"
#include "platform/video_check.h"
#include "platform/video_index.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

struct LoadedModule {
    const VideoBackendApi* api = nullptr;
    std::string error;
};

// The module is looked for only in the program's own folder and loaded only
// when it and that folder are safe to run code from (platform/program_folder.h),
// through the descriptor that was checked. Anything else (missing, another
// user's, writable by others, not a loadable module) leaves the program
// without video.
LoadedModule load_module() {
    LoadedModule loaded;
    auto refuse = [&](std::string why) {
        loaded.error = std::move(why);
        // Once per process: the window then shows its still background.
        std::cerr << "[Video] no video decoding: " << loaded.error << std::endl;
        return loaded;
    };
    auto file = open_in_program_folder(kVideoModuleName);
    if (!file) return refuse(std::move(file.error().text));
    const fs::path& path = file->path;
    // The descriptor's own name, so a file swapped in after the check is not the one loaded.
    const std::string by_fd = "/proc/self/fd/" + std::to_string(file->fd.get());
    void* handle = ::dlopen(by_fd.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        return refuse(path.string() + ": " + (why ? why : "dlopen failed"));
    }
    // Never closed: decoders may live until the process ends.
    auto get = reinterpret_cast<const VideoBackendApi* (*)()>(::dlsym(handle, kVideoModuleSymbol));
    const VideoBackendApi* api = get ? get() : nullptr;
    if (!api || api->abi != kVideoBackendAbi) return refuse(path.string() + " is not this build's video module");
    loaded.api = api;
    return loaded;
}

const LoadedModule& module() {
    static const LoadedModule loaded = load_module();
    return loaded;
}

}  // namespace

std::optional<std::pair<int64_t, int64_t>> refused_picture(std::string_view text) {
    constexpr std::string_view kHead = "Invalid video: ", kBy = " x ", kTail = " pixels (at most ";
    if (!text.starts_with(kHead)) return std::nullopt;
    text.remove_prefix(kHead.size());
    const size_t by = text.find(kBy);
    if (by == std::string_view::npos || !all_ascii_digits(text.substr(0, by))) return std::nullopt;
    const auto w = parse_u32_decimal(text.substr(0, by));
    text.remove_prefix(by + kBy.size());
    const size_t tail = text.find(kTail);
    if (tail == std::string_view::npos || !all_ascii_digits(text.substr(0, tail))) return std::nullopt;
    const auto h = parse_u32_decimal(text.substr(0, tail));
    if (!w || !h) return std::nullopt;
    return std::pair<int64_t, int64_t>{*w, *h};
}

VideoDecoder::VideoDecoder(std::unique_ptr<VideoBackend> s) : s_(std::move(s)) {}
VideoDecoder::~VideoDecoder() = default;

std::expected<std::unique_ptr<VideoDecoder>, std::string> VideoDecoder::open_with(VideoInput input, bool checked) {
    const LoadedModule& m = module();
    auto fail = [&](std::string why) -> std::expected<std::unique_ptr<VideoDecoder>, std::string> {
        if (input.fd >= 0) ::close(input.fd);
        return std::unexpected(std::move(why));
    };
    if (!m.api) return fail("Video decoding is unavailable: " + m.error);
    const VideoBytes bytes{.fd = input.fd, .bytes = input.bytes};
    std::optional<VideoContainer> container;
    int64_t checked_pixels = 0;
    if (checked) {
        // What opening the file costs is measured once, in a child, before this process opens it.
        auto verdict = checked_video_open(bytes);
        if (!verdict) return fail(std::move(verdict.error()));
        container = verdict->container;
        checked_pixels = verdict->pixels();
    } else {
        container = video_container(bytes);
        if (!container) return fail("Invalid video: not a container it plays");
    }
    auto backend = m.api->open(std::move(input), demuxer_name(*container), checked_pixels);
    if (!backend) return std::unexpected(std::move(backend.error()));
    return std::unique_ptr<VideoDecoder>(new VideoDecoder(std::move(*backend)));
}

std::expected<std::unique_ptr<VideoDecoder>, std::string> VideoDecoder::open(VideoInput input) {
    return open_with(std::move(input), true);
}

std::expected<std::unique_ptr<VideoDecoder>, std::string> VideoDecoder::open_unchecked(VideoInput input) {
    return open_with(std::move(input), false);
}

int VideoDecoder::width() const { return s_->width(); }
int VideoDecoder::height() const { return s_->height(); }
double VideoDecoder::duration() const { return s_->duration(); }
std::expected<std::optional<double>, std::string> VideoDecoder::next_frame() { return s_->next_frame(); }
std::expected<void, std::string> VideoDecoder::seek(double seconds) { return s_->seek(seconds); }
std::expected<void, std::string> VideoDecoder::draw_cover(uint8_t* dst, int stride, int w, int h) {
    return s_->draw_cover(dst, stride, w, h);
}

}  // namespace qv
