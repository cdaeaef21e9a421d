/*
 * Finds ffmpeg and ffprobe and runs them through run_process with a time-out and a memory limit.
 * Every run looks the tool up again: the override first, then the program's own folder, then the
 * bare name, and ffprobe's place follows from where ffmpeg was found. The check that ffmpeg works
 * is separate: provision_ffmpeg stores its outcome and version line in the mutex-guarded state,
 * and run_ffmpeg and run_ffprobe do not ask for it. The other functions turn a file or a picture
 * size into arguments and limits for such a run.
 */
#include "media/ffmpeg.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>

#include "platform/os_error.h"
#include "platform/program_folder.h"
#include "platform/unique_fd.h"
#include "platform/video_check.h"
#include "platform/video_decoder.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

struct FfmpegState {
    std::mutex mutex;
    std::optional<std::string> override_path;
    // Unset until the first check; then success or the error text, a failure being kept just as a
    // success is.
    std::optional<std::expected<void, std::string>> provisioned;
    std::string version;  // the first line "-version" printed
    std::set<std::string> told;  // refusals already in the log
};

FfmpegState& state() {
    static FfmpegState s;
    return s;
}

bool executable_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

// Folders are tried in order and an empty entry is skipped, not taken as the current folder:
// "/a::/b" tries /a, then /b. An unset PATH falls back to three usual folders.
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

// A tool to run: a path or a bare name looked up on PATH, or one from the
// program's own folder with the descriptor it was checked on and runs through.
struct Tool {
    std::string name;
    std::optional<ProgramFolderFile> file;
};

// Says once per process why a tool beside the program is not used.
void tell_refused(const std::string& why) {
    std::lock_guard lock(state().mutex);
    if (!state().told.insert(why).second) return;
    std::cerr << "[Media] a tool beside the program is not run: " << why << std::endl;
}

// `name` from the program's own folder when one lies there that is safe to
// run (platform/program_folder.h) and executable. A refused one is told.
std::optional<Tool> tool_beside_program(const char* name) {
    auto file = open_in_program_folder(name);
    if (!file) {
        if (!file.error().missing) tell_refused(file.error().text);
        return std::nullopt;
    }
    // The empty path with AT_EMPTY_PATH tests the open descriptor itself, so the answer is about
    // the file that will run, whatever its path names by now. AT_EACCESS asks for the effective
    // user, where access() would use the real one.
    if (::faccessat(file->fd.get(), "", X_OK, AT_EMPTY_PATH | AT_EACCESS) != 0) {
        tell_refused(file->path.string() + ": " + os_error_text(errno));
        return std::nullopt;
    }
    std::string path = file->path.string();
    return Tool{std::move(path), std::move(*file)};
}

// ffmpeg beside the program when a safe one lies there, else the one on PATH.
Tool locate_ffmpeg() {
    {
        // The lock ends with this block because tool_beside_program may take the same mutex in
        // tell_refused, and it is not recursive.
        std::lock_guard lock(state().mutex);
        if (state().override_path) return Tool{*state().override_path, std::nullopt};
    }
    if (auto beside = tool_beside_program("ffmpeg")) return std::move(*beside);
    return Tool{"ffmpeg", std::nullopt};
}

// ffprobe from where ffmpeg came from: beside it, or on PATH.
std::expected<Tool, std::string> locate_ffprobe(const Tool& ffmpeg) {
    constexpr const char* kMissing = "ffprobe was not found beside ffmpeg";
    if (ffmpeg.file) {
        if (auto beside = tool_beside_program("ffprobe")) return std::move(*beside);
        return std::unexpected(std::string(kMissing));
    }
    if (ffmpeg.name.find('/') == std::string::npos) {
        if (auto p = find_on_path("ffprobe")) return Tool{p->string(), std::nullopt};
        return std::unexpected(std::string(kMissing));
    }
    // Only the override can give a name with a slash here: "/opt/t/ffmpeg" leads to
    // "/opt/t/ffprobe", and PATH is not tried after it.
    fs::path beside = fs::path(ffmpeg.name).parent_path() / "ffprobe";
    if (executable_file(beside)) return Tool{beside.string(), std::nullopt};
    return std::unexpected(std::string(kMissing));
}

// `options` is this call's own copy. The descriptor put into it is borrowed from `tool`, which
// must therefore live until run_process returns.
std::expected<ProcessOutput, std::string> run_tool(const Tool& tool, const std::vector<std::string>& args,
                                                   ProcessOptions options) {
    if (tool.file) options.program_fd = tool.file->fd.get();
    return run_process(tool.name, args, options);
}

}  // namespace

std::expected<void, std::string> provision_ffmpeg() {
    // Located before the lock is taken, as locate_ffmpeg locks the same mutex. The lock is then
    // held for the whole run, so callers arriving together wait for one check rather than each
    // starting ffmpeg.
    const Tool ffmpeg = locate_ffmpeg();
    std::lock_guard lock(state().mutex);
    if (!state().provisioned) {
        auto r = run_tool(ffmpeg, {"-version"},
                          ProcessOptions{.timeout = kFfprobeTimeout, .memory_limit = kFrameToolMemory});
        if (r && r->status.success()) {
            state().provisioned.emplace();
            state().version = r->out.substr(0, r->out.find('\n'));
        } else {
            state().provisioned.emplace(std::unexpected(std::string(kFfmpegMissingText)));
        }
    }
    return *state().provisioned;
}

std::string ffmpeg_file_arg(const fs::path& path) {
    std::error_code ec;
    fs::path abs = fs::absolute(path, ec);
    return "file:" + (ec ? path : abs).string();
}

std::string provisioned_ffmpeg_version() {
    std::lock_guard lock(state().mutex);
    return state().version;
}

std::expected<CheckedSource, VideoRefusal> checked_video_source(const fs::path& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // A failed open does not count against the file (false), since a later try may succeed; a
    // refusal by the check below keeps its own verdict.
    if (!fd) return std::unexpected(VideoRefusal{os_error_text(errno), false});
    auto checked = checked_video_for_copy(VideoBytes{.fd = fd.get(), .bytes = nullptr});
    if (!checked) return std::unexpected(std::move(checked.error()));
    return CheckedSource{std::string(demuxer_name(checked->container)), checked->pixels()};
}

// The quotes keep the comma inside min() from ending the filter. With a width of 1280, 1920 x 1080
// becomes 1280 x 720, and a picture 800 wide stays 800 wide.
std::string ffmpeg_scale_filter(unsigned width) { return "scale='min(" + std::to_string(width) + ",iw)':-2"; }

// The memory limits below switch at the same threshold, so one thread and the larger limit go
// together; a picture of exactly kMaxVideoPixels still gets two threads.
int decode_threads(int64_t pixels) { return pixels > kMaxVideoPixels ? 1 : 2; }

uint64_t frame_tool_memory(int64_t pixels) {
    return pixels > kMaxVideoPixels ? kLargeFrameToolMemory : kFrameToolMemory;
}

uint64_t proxy_tool_memory(int64_t pixels) {
    return pixels > kMaxVideoPixels ? kLargeProxyToolMemory : kProxyToolMemory;
}

std::expected<ProcessOutput, std::string> run_ffmpeg(const std::vector<std::string>& args,
                                                     std::chrono::milliseconds timeout, uint64_t memory_limit) {
    return run_tool(locate_ffmpeg(), args, ProcessOptions{.timeout = timeout, .memory_limit = memory_limit});
}

std::expected<ProcessOutput, std::string> run_ffprobe(const std::vector<std::string>& args,
                                                      std::chrono::milliseconds timeout, uint64_t memory_limit) {
    auto ffprobe = locate_ffprobe(locate_ffmpeg());
    if (!ffprobe) return std::unexpected(std::move(ffprobe.error()));
    return run_tool(*ffprobe, args, ProcessOptions{.timeout = timeout, .memory_limit = memory_limit});
}

void set_ffmpeg_for_tests(std::optional<std::string> ffmpeg) {
    std::lock_guard lock(state().mutex);
    state().override_path = std::move(ffmpeg);
    state().provisioned.reset();
    state().version.clear();
}

}  // namespace qv
