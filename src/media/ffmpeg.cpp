#include "media/ffmpeg.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <mutex>
#include <string_view>
#include <system_error>

#include "platform/os_error.h"
#include "platform/unique_fd.h"
#include "platform/video_check.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

struct FfmpegState {
    std::mutex mutex;
    std::optional<std::string> override_path;
    std::optional<std::expected<void, std::string>> provisioned;
};

FfmpegState& state() {
    static FfmpegState s;
    return s;
}

bool executable_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

std::optional<fs::path> find_on_path(std::string_view name) {
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        size_t colon = dirs.find(':');
        std::string_view dir = dirs.substr(0, colon);
        if (!dir.empty()) {
            fs::path candidate = fs::path(std::string(dir)) / std::string(name);
            if (executable_file(candidate)) return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        dirs.remove_prefix(colon + 1);
    }
}

fs::path program_dir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}

}  // namespace

std::string locate_ffmpeg() {
    {
        std::lock_guard lock(state().mutex);
        if (state().override_path) return *state().override_path;
    }
    fs::path dir = program_dir();
    if (!dir.empty() && executable_file(dir / "ffmpeg")) return (dir / "ffmpeg").string();
    return "ffmpeg";
}

std::optional<std::string> locate_ffprobe() {
    std::string ffmpeg = locate_ffmpeg();
    if (ffmpeg.find('/') == std::string::npos) {
        if (auto p = find_on_path("ffprobe")) return p->string();
        return std::nullopt;
    }
    fs::path beside = fs::path(ffmpeg).parent_path() / "ffprobe";
    if (executable_file(beside)) return beside.string();
    return std::nullopt;
}

std::expected<void, std::string> provision_ffmpeg() {
    std::string ffmpeg = locate_ffmpeg();
    std::lock_guard lock(state().mutex);
    if (!state().provisioned) {
        auto r = run_process(ffmpeg, {"-version"},
                             ProcessOptions{.timeout = kFfprobeTimeout, .memory_limit = kFrameToolMemory});
        if (r && r->status.success()) state().provisioned.emplace();
        else state().provisioned.emplace(std::unexpected(std::string(kFfmpegMissingText)));
    }
    return *state().provisioned;
}

std::string ffmpeg_file_arg(const fs::path& path) {
    std::error_code ec;
    fs::path abs = fs::absolute(path, ec);
    return "file:" + (ec ? path : abs).string();
}

std::expected<std::string, std::string> checked_video_demuxer(const fs::path& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(os_error_text(errno));
    auto container = checked_video_open(VideoBytes{.fd = fd.get(), .bytes = nullptr});
    if (!container) return std::unexpected(std::move(container.error()));
    return std::string(demuxer_name(*container));
}

std::expected<ProcessOutput, std::string> run_ffmpeg(const std::vector<std::string>& args,
                                                     std::chrono::milliseconds timeout, uint64_t memory_limit) {
    return run_process(locate_ffmpeg(), args, ProcessOptions{.timeout = timeout, .memory_limit = memory_limit});
}

std::expected<ProcessOutput, std::string> run_ffprobe(const std::vector<std::string>& args,
                                                      std::chrono::milliseconds timeout, uint64_t memory_limit) {
    auto ffprobe = locate_ffprobe();
    if (!ffprobe) return std::unexpected(std::string("ffprobe was not found beside ffmpeg"));
    return run_process(*ffprobe, args, ProcessOptions{.timeout = timeout, .memory_limit = memory_limit});
}

void set_ffmpeg_for_tests(std::optional<std::string> ffmpeg) {
    std::lock_guard lock(state().mutex);
    state().override_path = std::move(ffmpeg);
    state().provisioned.reset();
}

}  // namespace qv
