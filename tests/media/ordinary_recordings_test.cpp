// Recordings as phones and cameras make them (4K HEVC at 8 and 10 bits with
// sound, H.264 High with B-frames at 60 frames a second, AV1, VP9, portrait
// and rotated) are measured by the child before they are opened, then play,
// give their poster, their accent and their proxy. And what the measuring
// child's verdict holds to: a child ended from outside leaves none, and a
// file whose pictures grow after the frames the child saw ends in the window
// with the child's refusal instead of costing what was never measured.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kit/child_process.h"
#include "kit/temp_home.h"
#include "media/accent.h"
#include "media/media_fixture.h"
#include "media/video_check_fixture.h"
#include "media/video_playback.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/store_file.h"
#include "platform/video_check.h"
#include "platform/video_decoder.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

std::string decode(const fs::path& file, int frames = 5) { return test::window_decode(file, frames); }
std::optional<std::string> stored_line(const fs::path& file) { return test::stored_verdict(file); }

void run_ffmpeg_here(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-hide_banner", "-loglevel", "error", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    auto r = run_process("ffmpeg", all, ProcessOptions{.timeout = std::chrono::minutes(3)});
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(r->status.success()) << r->err;
}

class OrdinaryRecordings : public test::HomeTest {};

// Each at the size and rate it is recorded at, one second long. Before the
// bounds were set on what these cost, the child refused the HEVC and the
// 60-frame H.264 ones (and so gave neither poster nor accent nor proxy),
// refused 10-bit HEVC for its frames, and every proxy failed.
TEST_F(OrdinaryRecordings, EachPlaysWithItsPosterAccentAndProxy) {
    const fs::path dir = home().root() / "recordings";
    ASSERT_TRUE(create_dirs(dir));
    // A moving picture and a tone, as a recording has.
    auto picture = [](const char* size, int rate) {
        return std::string("testsrc2=s=") + size + ":r=" + std::to_string(rate) + ":d=1";
    };
    const std::vector<std::string> sound = {"-f", "lavfi", "-i", "sine=d=1", "-c:a", "aac", "-shortest"};
    const std::vector<std::string> x265 = {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error",
                                           "-tag:v", "hvc1"};
    const std::vector<std::string> high = {"-c:v", "libx264", "-preset", "ultrafast", "-profile:v", "high", "-bf", "3",
                                           "-refs", "4", "-pix_fmt", "yuv420p"};
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& more) {
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    struct Recording {
        std::string name;
        std::string lavfi;
        std::vector<std::string> args;
    };
    const std::vector<Recording> recordings = {
        {"hevc-8-bit.mp4", picture("3840x2160", 30), with(sound, with(x265, {"-pix_fmt", "yuv420p"}))},
        {"hevc-10-bit.mp4", picture("3840x2160", 30), with(sound, with(x265, {"-pix_fmt", "yuv420p10le"}))},
        {"h264-high-60fps.mp4", picture("3840x2160", 60), with(sound, high)},
        {"av1.mp4", picture("3840x2160", 30), {"-c:v", "libsvtav1", "-preset", "12", "-pix_fmt", "yuv420p"}},
        {"vp9.webm", picture("3840x2160", 30),
         {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-row-mt", "1", "-pix_fmt", "yuv420p"}},
        {"portrait.mov", picture("2160x3840", 30), high},
        {"rotated.mp4", "", {}},  // the 60-frame one, turned by its display matrix
    };
    for (const Recording& r : recordings) {
        SCOPED_TRACE(r.name);
        if (r.lavfi.empty()) {
            run_ffmpeg_here({"-i", (dir / "h264-high-60fps.mp4").string(), "-c", "copy", "-metadata:s:v", "rotate=90",
                             (dir / r.name).string()});
        } else {
            // Inputs first: the sound, when there is one, is the second input.
            std::vector<std::string> args = {"-f", "lavfi", "-i", r.lavfi};
            args.insert(args.end(), r.args.begin(), r.args.end());
            args.push_back((dir / r.name).string());
            run_ffmpeg_here(args);
        }
        const fs::path file = dir / r.name;
        const test::ChildCost played = test::cost_of_child([&] { return decode(file); });
        EXPECT_EQ(played.text, "played 5 frames");
        const test::ChildCost poster = test::cost_of_child([&] {
            auto made = extract_poster_frame(file, dir / (r.name + "-poster.jpg"));
            return made ? std::string("poster") : made.error();
        });
        EXPECT_EQ(poster.text, "poster");
        const test::ChildCost accent =
            test::cost_of_child([&] { return ffprobe_video_frame(file).value_or("no accent"); });
        EXPECT_TRUE(accent.text.starts_with("#")) << accent.text;
        const test::ChildCost proxy = test::cost_of_child([&] {
            auto made = transcode_playback_proxy(file, dir / (r.name + "-proxy.mp4"));
            return made ? std::string("proxy") : made.error();
        });
        EXPECT_EQ(proxy.text, "proxy");
        EXPECT_EQ(decode(dir / (r.name + "-proxy.mp4")), "played 5 frames") << "the proxy plays";
        RecordProperty(r.name, "check " + std::to_string(played.tool_peak >> 20) + " MB, poster " +
                                   std::to_string(poster.tool_peak >> 20) + " MB, frames " +
                                   std::to_string(accent.tool_peak >> 20) + " MB, proxy " +
                                   std::to_string(proxy.tool_peak >> 20) + " MB");
    }
}

// Every child of this process named as the measuring child, killed with
// SIGKILL as the system's out-of-memory killer would, until `done`.
void kill_measuring_children(const std::atomic<bool>& done, std::atomic<int>& killed) {
    const std::string parent = std::to_string(::getpid());
    while (!done) {
        DIR* proc = ::opendir("/proc");
        if (!proc) return;
        while (dirent* e = ::readdir(proc)) {
            std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
            std::string text;
            if (!std::getline(stat, text)) continue;
            // "pid (comm) state ppid ...": the name may hold spaces, the last ')' ends it.
            const size_t close = text.rfind(')');
            if (close == std::string::npos || text.find("(quorvane-video") == std::string::npos) continue;
            std::istringstream rest(text.substr(close + 2));
            std::string state, ppid;
            rest >> state >> ppid;
            if (ppid == parent && ::kill(std::stoi(e->d_name), SIGKILL) == 0) ++killed;
        }
        ::closedir(proc);
        std::this_thread::yield();
    }
}

// A check the system ended is no verdict: nothing is kept, and the next
// open measures the file again and plays it.
TEST_F(OrdinaryRecordings, AMeasuringChildKilledFromOutsideLeavesNoVerdict) {
    const fs::path file = home().root() / "4k.mp4";
    test::ffmpeg_make(file, "testsrc2=s=3840x2160:r=30:d=1", {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    const size_t before = video_checks_started();
    std::atomic<bool> done{false};
    std::atomic<int> killed{0};
    std::thread killer([&] { kill_measuring_children(done, killed); });
    const std::string first = decode(file);
    done = true;
    killer.join();
    ASSERT_GE(killed.load(), 1) << "the child was not caught running: " << first;
    EXPECT_EQ(video_checks_started(), before + 1);
    EXPECT_TRUE(first.starts_with("Invalid video: it could not be checked: ")) << first;
    EXPECT_EQ(stored_line(file), std::nullopt) << "nothing kept";
    EXPECT_EQ(decode(file), "played 5 frames");
    EXPECT_EQ(video_checks_started(), before + 2) << "measured again";
    EXPECT_EQ(stored_line(file), "1\t3840x2160");
}

// Two raw H.264 streams one after the other in one Matroska track: two
// seconds of 320 x 180, then 4096 x 2304 with 16 reference frames. The child
// sees only the first; the window, held to what was measured, ends at the
// larger picture with the child's refusal and never grows by what it costs.
// A verdict stored without its picture (by a build that did not hold the
// window to it) is no verdict: the file is measured again.
TEST_F(OrdinaryRecordings, AFileWhosePicturesGrowAfterTheCheckedFramesEndsAtTheGrowth) {
    const fs::path dir = home().root() / "growing";
    const std::vector<std::string> x264 = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-f", "h264"};
    test::ffmpeg_make(dir / "small.h264", "testsrc2=s=320x180:r=10:d=2", x264);
    auto refs = x264;
    refs.insert(refs.end() - 2, {"-x264-params", "ref=16:keyint=30"});
    test::ffmpeg_make(dir / "large.h264", "testsrc2=s=4096x2304:r=10:d=2", refs);
    {
        std::ofstream out(dir / "both.h264", std::ios::binary);
        out << read_file(dir / "small.h264").value_or("") << read_file(dir / "large.h264").value_or("");
    }
    const fs::path file = dir / "growing.mkv";
    run_ffmpeg_here({"-f", "h264", "-framerate", "10", "-i", (dir / "both.h264").string(), "-c", "copy", file.string()});

    // As an older build stored it: playing, no picture.
    test::cost_of_child([&] { return decode(file, 1); });  // the key's line, to replace
    auto line = stored_line(file);
    ASSERT_TRUE(line) << "the check stored no verdict";
    EXPECT_EQ(*line, "1\t320x180") << "an older build reads the flag as playing";
    {
        auto text = read_file(paths::local_app_data_dir() / kVideoCheckStore).value_or("");
        const size_t at = text.find("\t1\t320x180");
        ASSERT_NE(at, std::string::npos);
        text.erase(at + 2, std::string("\t320x180").size());
        ASSERT_TRUE(write_file_atomic(paths::local_app_data_dir() / kVideoCheckStore, text));
    }
    const size_t before = video_checks_started();
    const test::ChildCost played = test::cost_of_child([&] { return decode(file, 60); });
    EXPECT_EQ(played.text, video_check_refusal());
    EXPECT_LT(played.peak_growth, size_t{100} << 20) << (played.peak_growth >> 20) << " MB";
    EXPECT_EQ(stored_line(file), "1\t320x180") << "measured again and stored with its picture";
    // In this process too (the child above measured in a copy of it).
    EXPECT_EQ(decode(file, 60), video_check_refusal());
    EXPECT_EQ(video_checks_started(), before) << "the stored verdict serves";
}

}  // namespace
}  // namespace qv
