#include "platform/video_decoder.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/video_backend.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

struct LoadedModule {
    const VideoBackendApi* api = nullptr;
    std::string error;
};

// Beside the program (the build folder holds both), one folder up (the
// benchmarks' and fuzz targets' folders), then the build folder itself.
std::vector<fs::path> module_candidates() {
    std::vector<fs::path> out;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        out.push_back(exe.parent_path() / kVideoModuleName);
        out.push_back(exe.parent_path().parent_path() / kVideoModuleName);
    }
#ifdef QUORVANE_VIDEO_MODULE_DIR
    out.push_back(fs::path(QUORVANE_VIDEO_MODULE_DIR) / kVideoModuleName);
#endif
    return out;
}

LoadedModule load_module() {
    LoadedModule loaded;
    for (const auto& path : module_candidates()) {
        std::error_code ec;
        if (!fs::is_regular_file(path, ec)) continue;
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = ::dlerror();
            loaded.error = why ? why : "dlopen failed";
            continue;
        }
        // Never closed: decoders may live until the process ends.
        auto get = reinterpret_cast<const VideoBackendApi* (*)()>(::dlsym(handle, kVideoModuleSymbol));
        const VideoBackendApi* api = get ? get() : nullptr;
        if (!api || api->abi != kVideoBackendAbi) {
            loaded.error = path.string() + " is not this build's video module";
            continue;
        }
        loaded.api = api;
        return loaded;
    }
    if (loaded.error.empty()) loaded.error = std::string(kVideoModuleName) + " not found beside the program";
    return loaded;
}

const LoadedModule& module() {
    static const LoadedModule loaded = load_module();
    return loaded;
}

}  // namespace

VideoDecoder::VideoDecoder(std::unique_ptr<VideoBackend> s) : s_(std::move(s)) {}
VideoDecoder::~VideoDecoder() = default;

std::expected<std::unique_ptr<VideoDecoder>, std::string> VideoDecoder::open(VideoInput input) {
    const LoadedModule& m = module();
    if (!m.api) {
        if (input.fd >= 0) ::close(input.fd);
        return std::unexpected("Video decoding is unavailable: " + m.error);
    }
    auto backend = m.api->open(std::move(input));
    if (!backend) return std::unexpected(std::move(backend.error()));
    return std::unique_ptr<VideoDecoder>(new VideoDecoder(std::move(*backend)));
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
