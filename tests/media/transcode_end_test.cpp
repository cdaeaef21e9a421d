// A playback proxy being made when the program ends: ffmpeg ends with it,
// whether the program ends in order or is killed, and its temporary output
// does not stay.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "runtime/runtime.h"
#include "kit/stale_parts.h"
#include "media/ffmpeg.h"
#include "media/media_fixture.h"
#include "media/video_playback.h"
#include "platform/store_file.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A folder that the test and its death-test run (a fresh run of this binary,
// with a home of its own) share: named by the test, passed on in the
// environment.
fs::path shared_dir(const char* variable) {
    if (const char* dir = ::getenv(variable)) return dir;
    std::string pattern = (fs::temp_directory_path() / "qv-transcode-XXXXXX").string();
    const char* made = ::mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr);
    ::setenv(variable, pattern.c_str(), 1);
    return pattern;
}

// An ffmpeg that writes a little of its output, leaves its pid in
// "ffmpeg.pid" and then encodes (sleeps) for ten minutes while "slow" lies
// beside it; without "slow" it finishes at once.
void write_fake_ffmpeg(const fs::path& dir) {
    fs::create_directories(dir / "bin");
    const fs::path script = dir / "bin" / "ffmpeg";
    std::ofstream(script) << "#!/bin/sh\n"
                             "[ \"$1\" = -version ] && { echo 'ffmpeg version fake'; exit 0; }\n"
                             "for last; do :; done\n"
                             "printf 'partial' > \"${last#file:}\"\n"
                             "here=$(dirname \"$0\")\n"
                             "if [ -e \"$here/slow\" ]; then\n"
                             "  echo $$ > \"$here/pid.tmp\" && mv \"$here/pid.tmp\" \"$here/ffmpeg.pid\"\n"
                             "  exec sleep 600\n"
                             "fi\n";
    fs::permissions(script, fs::perms(0755));
    std::ofstream(dir / "bin" / "slow");
    // A real video (made by the real ffmpeg, once): what opening it costs is
    // measured by opening it before the fake ffmpeg is run on it.
    if (!fs::exists(dir / "in.mp4")) test::make_video(dir / "in.mp4", 64, 36, 1);
}

// Starts a proxy on the blocking pool, as the window's request does, and
// waits until ffmpeg runs.
void start_proxy_and_wait_for_ffmpeg(const fs::path& dir) {
    set_ffmpeg_for_tests((dir / "bin" / "ffmpeg").string());
    post_blocking([dir] { (void)transcode_playback_proxy(dir / "in.mp4", dir / "cache" / "in_1280.mp4"); });
    for (int i = 0; i < 3000 && !fs::exists(dir / "bin" / "ffmpeg.pid"); ++i) std::this_thread::sleep_for(10ms);
}

pid_t ffmpeg_pid(const fs::path& dir) {
    std::ifstream in(dir / "bin" / "ffmpeg.pid");
    pid_t pid = -1;
    in >> pid;
    return pid;
}

// Gone, or a zombie nobody has reaped yet: either way it runs no more.
bool ended(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return true;
        const size_t close = line.rfind(')');
        if (close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z') return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(TranscodeEndDeathTest, AnOrderlyEndStopsFfmpegAndRemovesItsOutput) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path dir = shared_dir("QV_TEST_TRANSCODE_END_ORDERLY");
    write_fake_ffmpeg(dir);
    EXPECT_EXIT(
        {
            start_proxy_and_wait_for_ffmpeg(dir);
            if (!fs::exists(dir / "bin" / "ffmpeg.pid")) std::_Exit(2);
            end_process(0);  // as the window's close and the CLI's answer end it
        },
        ::testing::ExitedWithCode(0), "");
    const pid_t pid = ffmpeg_pid(dir);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(ended(pid));
    EXPECT_TRUE(listing(dir / "cache").empty()) << "the killed run's output is removed";
    fs::remove_all(dir);
}

TEST(TranscodeEndDeathTest, AKilledProgramTakesFfmpegAlongAndTheOutputGoesNextTime) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path dir = shared_dir("QV_TEST_TRANSCODE_END_KILLED");
    write_fake_ffmpeg(dir);
    EXPECT_EXIT(
        {
            start_proxy_and_wait_for_ffmpeg(dir);
            if (!fs::exists(dir / "bin" / "ffmpeg.pid")) std::_Exit(2);
            ::kill(::getpid(), SIGKILL);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    const pid_t pid = ffmpeg_pid(dir);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(ended(pid)) << "ffmpeg went on after the program was killed";

    // Nobody was left to remove the output; the next proxy made in the folder
    // (once the killed run's file has stopped changing) does.
    const auto left = listing(dir / "cache");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_NE(left[0].find(".tmp-"), std::string::npos) << left[0];
    test::backdate(dir / "cache" / left[0]);
    fs::remove(dir / "bin" / "slow");
    set_ffmpeg_for_tests((dir / "bin" / "ffmpeg").string());
    auto made = transcode_playback_proxy(dir / "in.mp4", dir / "cache" / "other_1280.mp4");
    set_ffmpeg_for_tests(std::nullopt);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(listing(dir / "cache"), std::vector<std::string>{"other_1280.mp4"});
    fs::remove_all(dir);
}

}  // namespace
}  // namespace qv
