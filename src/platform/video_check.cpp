#include "platform/video_check.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/decimal.h"
#include "platform/digest.h"
#include "platform/lines.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/store_file.h"
#include "platform/store_lock.h"
#include "platform/unicode.h"
#include "platform/unique_fd.h"
#include "platform/program_folder.h"
#include "platform/video_backend.h"
#include "platform/video_decoder.h"

namespace qv {

namespace {

// The frames the child decodes before it seeks back and decodes once more:
// enough for a decoder's reference frames and its threads' frames in flight
// to be all there, as they are while the window plays.
constexpr int kCheckedFrames = 8;
constexpr std::string_view kUnavailable = "Video decoding is unavailable: ";

struct Verdict {
    bool plays = false;
    uint32_t width = 0, height = 0;  // when it plays: its largest picture
    std::string reason;  // when not
};

std::string beyond_bound() { return video_check_refusal(); }

struct Kept {
    std::mutex mutex;
    std::map<std::string, Verdict> verdicts;
};

Kept& kept() {
    static Kept k;
    return k;
}

std::atomic<size_t> started{0};
std::atomic<bool> allocation_failed{false};
std::atomic<size_t> held{0};

fs::path store_path() { return paths::local_app_data_dir() / kVideoCheckStore; }

// The file by its identity and every time it changed; bytes by their digest.
// None for what is neither a regular file nor bytes.
std::optional<std::string> key_of(const VideoBytes& in) {
    if (in.bytes) return "b:" + sha256_hex(*in.bytes);
    struct stat st {};
    if (::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    auto n = [](auto v) { return std::to_string(static_cast<unsigned long long>(v)); };
    return "f:" + n(st.st_dev) + ":" + n(st.st_ino) + ":" + n(st.st_size) + ":" + n(st.st_mtim.tv_sec) + "." +
           n(st.st_mtim.tv_nsec) + ":" + n(st.st_ctim.tv_sec) + "." + n(st.st_ctim.tv_nsec);
}

// "<width>x<height>" as the child says it, both sides above zero and the
// picture within what the decoder ever opens.
std::optional<std::pair<uint32_t, uint32_t>> parse_picture(std::string_view text) {
    const size_t x = text.find('x');
    if (x == std::string_view::npos) return std::nullopt;
    auto w = parse_u32_decimal(text.substr(0, x));
    auto h = parse_u32_decimal(text.substr(x + 1));
    if (!w || !h || *w == 0 || *h == 0 || int64_t{*w} * *h > kMaxVideoPixels) return std::nullopt;
    return std::pair{*w, *h};
}

// One stored line: "<key>\t1\t<width>x<height>", or "<key>\t0\t<reason>".
// A build that reads only the flag takes the first as playing, as it is.
// A playing line without its picture was stored by a build that did not
// hold the window to the picture measured: it is no verdict of this one,
// and the file is measured again.
std::optional<std::pair<std::string, Verdict>> parse_line(std::string_view line) {
    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos || tab == 0 || tab + 2 > line.size()) return std::nullopt;
    Verdict v;
    const char flag = line[tab + 1];
    if (flag == '1') {
        if (tab + 2 >= line.size() || line[tab + 2] != '\t') return std::nullopt;
        auto picture = parse_picture(line.substr(tab + 3));
        if (!picture) return std::nullopt;
        v.plays = true;
        std::tie(v.width, v.height) = *picture;
    } else if (flag == '0' && tab + 2 < line.size() && line[tab + 2] == '\t') {
        v.reason = std::string(line.substr(tab + 3));
    } else {
        return std::nullopt;
    }
    return std::pair{std::string(line.substr(0, tab)), std::move(v)};
}

std::string format_line(const std::string& key, const Verdict& v) {
    if (v.plays) return key + "\t1\t" + std::to_string(v.width) + "x" + std::to_string(v.height) + "\n";
    std::string reason = v.reason;
    for (char& c : reason)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    return key + "\t0\t" + reason + "\n";
}

std::vector<std::string> stored_lines() {
    std::vector<std::string> lines;
    auto text = read_file(store_path());
    if (!text) return lines;
    find_line(*text, [&](std::string_view line) {
        if (parse_line(line)) lines.emplace_back(line);
        return false;
    });
    return lines;
}

std::optional<Verdict> stored(const std::string& key) {
    std::optional<Verdict> found;
    for (const std::string& line : stored_lines())
        if (auto parsed = parse_line(line); parsed && parsed->first == key) found = std::move(parsed->second);
    return found;
}

// Added as the newest line; the same key's older line and the oldest past
// kVideoChecksKept go. A store that cannot be written only costs a check at
// the next start.
void store(const std::string& key, const Verdict& v) {
    const fs::path path = store_path();
    if (!create_dirs(path.parent_path())) return;
    auto lock = StoreLock::acquire(path);
    if (!lock) return;
    std::vector<std::string> lines;
    for (std::string& line : stored_lines())
        if (!line.starts_with(key + "\t")) lines.push_back(std::move(line));
    const size_t skip = lines.size() >= kVideoChecksKept ? lines.size() - kVideoChecksKept + 1 : 0;
    std::string text;
    for (size_t i = skip; i < lines.size(); ++i) text += lines[i] + "\n";
    text += format_line(key, v);
    (void)write_file_atomic(path, text);
}

// A description of the input of the child's own: the file opened anew (so
// this process's position in it stays where it is), or the bytes in a
// memory file.
std::expected<UniqueFd, std::string> child_input(const VideoBytes& in) {
    if (in.bytes) {
        UniqueFd fd(::memfd_create("video", MFD_CLOEXEC));
        if (!fd) return std::unexpected(os_error_text(errno));
        for (size_t done = 0; done < in.bytes->size();) {
            const ssize_t n = ::write(fd.get(), in.bytes->data() + done, in.bytes->size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return std::unexpected(os_error_text(errno));
            done += static_cast<size_t>(n);
        }
        if (::lseek(fd.get(), 0, SEEK_SET) != 0) return std::unexpected(os_error_text(errno));
        return fd;
    }
    UniqueFd fd(::open(("/proc/self/fd/" + std::to_string(in.fd)).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(os_error_text(errno));
    return fd;
}

// The child's verdict, or why none could be had (not kept).
std::expected<Verdict, std::string> measure(const VideoBytes& in) {
    auto program = open_in_program_folder(kVideoCheckProgram);
    if (!program) return std::unexpected(std::string(kUnavailable) + program.error().text);
    auto input = child_input(in);
    if (!input) return std::unexpected("Invalid video: " + input.error());
    started.fetch_add(1);
    auto run = run_process(program->path.string(), {},
                           ProcessOptions{.timeout = kVideoCheckTimeout,
                                          .stdin_fd = input->get(),
                                          .memory_limit = kVideoCheckAddressSpace,
                                          .program_fd = program->fd.get()});
    if (!run) return std::unexpected("Invalid video: it could not be checked: " + run.error());
    const std::string_view out = run->out;
    // Ended from outside (the system's out-of-memory killer, a person): no
    // verdict of the check's own, so none is kept and the next open checks
    // again. A limit the child met ends it otherwise (a refusal it prints,
    // or an abort).
    if (ended_from_outside(run->status))
        return std::unexpected("Invalid video: it could not be checked: the check was ended from outside (" +
                               describe(run->status) + ")");
    if (run->status.success() && out.starts_with("plays ")) {
        auto picture = parse_picture(trim(out.substr(6)));
        if (!picture) return std::unexpected("Invalid video: it could not be checked: " + std::string(trim(out)));
        return Verdict{.plays = true, .width = picture->first, .height = picture->second, .reason = {}};
    }
    if (run->status.success() && out.starts_with("refused ")) {
        std::string reason(trim(out.substr(8)));
        if (reason.starts_with(kUnavailable)) return std::unexpected(std::move(reason));
        // An allocation the limit refused is the bound, whatever FFmpeg called it.
        if (reason.find("Cannot allocate memory") != std::string::npos ||
            reason.find("out of memory") != std::string::npos)
            reason = beyond_bound();
        return Verdict{.plays = false, .reason = std::move(reason)};
    }
    // Ended by what it read (a crash, an abort at the backstop): this process is spared either.
    return Verdict{.plays = false, .reason = beyond_bound()};
}

struct Judged {
    VideoContainer container;
    Verdict verdict;
};

// The verdict on `in`: kept in this process, else stored, else measured now.
std::expected<Judged, VideoRefusal> judge(const VideoBytes& in) {
    if (in.fd < 0 && !in.bytes) return std::unexpected(VideoRefusal{"Invalid video: no input"});
    const auto container = video_container(in);
    if (!container) return std::unexpected(VideoRefusal{"Invalid video: not a container it plays"});
    const auto key = key_of(in);
    if (!key) return std::unexpected(VideoRefusal{"Invalid video: not a regular file"});
    {
        std::lock_guard lock(kept().mutex);
        if (auto it = kept().verdicts.find(*key); it != kept().verdicts.end()) return Judged{*container, it->second};
    }
    std::optional<Verdict> verdict = stored(*key);
    if (!verdict) {
        auto measured = measure(in);
        if (!measured) return std::unexpected(VideoRefusal{std::move(measured.error()), false});
        verdict = std::move(*measured);
        store(*key, *verdict);
    }
    std::lock_guard lock(kept().mutex);
    return Judged{*container, kept().verdicts.insert_or_assign(*key, std::move(*verdict)).first->second};
}

}  // namespace

std::expected<CheckedVideo, std::string> checked_video_open(const VideoBytes& in) {
    auto judged = judge(in);
    if (!judged) return std::unexpected(std::move(judged.error().text));
    const Verdict& v = judged->verdict;
    if (!v.plays) return std::unexpected(v.reason);
    return CheckedVideo{judged->container, v.width, v.height};
}

std::expected<CheckedVideo, VideoRefusal> checked_video_for_copy(const VideoBytes& in) {
    auto judged = judge(in);
    if (!judged) return std::unexpected(std::move(judged.error()));
    const Verdict& v = judged->verdict;
    if (v.plays) return CheckedVideo{judged->container, v.width, v.height};
    // The child opened the file within its bound and its decoder stopped
    // only at the picture's size: what opening it costs was measured, and
    // decoding it is ffmpeg's, within ffmpeg's own limits.
    const auto picture = refused_picture(v.reason);
    if (!picture) return std::unexpected(VideoRefusal{v.reason});
    const auto [w, h] = *picture;
    if (w <= 0 || h <= 0) return std::unexpected(VideoRefusal{v.reason});
    if (w > kMaxVideoSide || h > kMaxVideoSide || w * h > kMaxCopyPixels)
        return std::unexpected(VideoRefusal{video_size_refusal(w, h, kMaxVideoSide, kMaxCopyPixels)});
    return CheckedVideo{judged->container, w, h};
}

int run_video_check() {
    auto say = [](std::string line) {
        if (allocation_failed && line.starts_with("refused ")) line = "refused " + beyond_bound();
        std::fputs(line.c_str(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        return 0;
    };
    auto decoder = VideoDecoder::open_unchecked(VideoInput{.fd = ::fcntl(0, F_DUPFD_CLOEXEC, 3), .bytes = nullptr});
    if (!decoder) return say("refused " + decoder.error());
    VideoDecoder& d = **decoder;
    std::vector<uint8_t> pixels(video_buffer_size(64, 36));
    // The largest picture decoded, which the window is held to.
    int width = d.width(), height = d.height();
    auto note_picture = [&] {
        if (int64_t{d.width()} * d.height() > int64_t{width} * height) width = d.width(), height = d.height();
    };
    for (int i = 0; i < kCheckedFrames; ++i) {
        auto frame = d.next_frame();
        if (!frame) return say("refused " + frame.error());
        if (!*frame) break;
        note_picture();
        if (i == 0)
            if (auto drawn = d.draw_cover(pixels.data(), video_stride(64), 64, 36); !drawn)
                return say("refused " + drawn.error());
    }
    // The loop back to the start, as the player makes at the end of each pass.
    if (auto r = d.seek(0); !r) return say("refused " + r.error());
    if (auto frame = d.next_frame(); !frame) return say("refused " + frame.error());
    note_picture();
    if (allocation_failed) return say("refused " + beyond_bound());
    return say("plays " + std::to_string(width) + "x" + std::to_string(height));
}

void* note_allocation(void* p, size_t size) noexcept {
    if (!p && size != 0) allocation_failed.store(true, std::memory_order_relaxed);
    return p;
}

bool note_held(size_t bytes) noexcept {
    return held.fetch_add(bytes, std::memory_order_relaxed) + bytes <= kVideoCheckMemory;
}

void note_released(size_t bytes) noexcept { held.fetch_sub(bytes, std::memory_order_relaxed); }

size_t video_checks_started() { return started.load(); }

}  // namespace qv
