// Recordings above 4K (an 8K phone's H.264, a 5.3K action camera's HEVC):
// the window's decoder never opens them, ffmpeg makes their accent, poster
// and playable copy in processes of their own, and the copy plays. A picture
// too large for any copy to be made of is refused at import with its size
// and the largest taken; the sizes around each cap are taken or refused as
// the caps say, in each container.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "kit/recording_shell.h"
#include "kit/temp_home.h"
#include "media/accent.h"
#include "media/backgrounds.h"
#include "media/ffmpeg.h"
#include "media/media_fixture.h"
#include "media/video_check_fixture.h"
#include "media/video_playback.h"
#include "platform/image.h"
#include "platform/unicode.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

class LargeRecordings : public test::HomeTest {
protected:
    void TearDown() override {
        wait_for_jobs();
        HomeTest::TearDown();
    }
    // Every poster and proxy job this process started has ended.
    static void wait_for_jobs() {
        for (int i = 0; i < 60000 && playback_jobs_running() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // "<codec>,<width>,<height>" of a file's picture, as ffprobe reads it.
    static std::string picture_of(const fs::path& file) {
        auto probe = run_ffprobe({"-v", "error", "-select_streams", "v:0", "-show_entries",
                                  "stream=codec_name,width,height", "-of", "csv=p=0", ffmpeg_file_arg(file)},
                                 kFfprobeTimeout, kLargeFrameToolMemory);
        if (!probe || !probe->status.success()) return "no picture";
        return std::string(trim(probe->out));
    }
    test::RecordingShell shell;
};

// Before, the measuring child's refusal of the window's picture also stopped
// every ffmpeg run: imported without an accent, no poster, and a copy that
// failed while the page waited for it.
TEST_F(LargeRecordings, Above4KTheyGetTheirAccentPosterAndACopyThatPlays) {
    const fs::path dir = home().root() / "recordings";
    struct Recording {
        std::string name;
        std::string lavfi;
        std::vector<std::string> args;
        std::string window;  // the window decoder's refusal of the original
        std::string copy;    // the copy's picture
    };
    const std::vector<Recording> recordings = {
        {"8k-phone.mp4", "testsrc2=s=7680x4320:r=10:d=2",
         {"-c:v", "libx264", "-preset", "ultrafast", "-profile:v", "high", "-bf", "3", "-refs", "4", "-pix_fmt",
          "yuv420p"},
         "Invalid video: 7680 x 4320 pixels (at most 9437184 in all)", "h264,1280,720"},
        {"5.3k-action-camera.mp4", "testsrc2=s=5312x2988:r=10:d=2",
         {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error", "-tag:v", "hvc1", "-pix_fmt",
          "yuv420p"},
         "Invalid video: 5312 x 2988 pixels (at most 9437184 in all)", "h264,1280,720"},
    };
    for (const Recording& r : recordings) {
        SCOPED_TRACE(r.name);
        test::ffmpeg_make(dir / r.name, r.lavfi, r.args);
        EXPECT_EQ(test::window_decode(dir / r.name), r.window) << "the window still never decodes it";

        auto imported = import_background_from_path(shell, (dir / r.name).string());
        ASSERT_TRUE(imported) << imported.error();
        EXPECT_EQ(imported->media_type, "video");
        ASSERT_TRUE(imported->accent_color) << "an accent from one of its frames";
        EXPECT_TRUE(parse_hex_color(*imported->accent_color)) << *imported->accent_color;
        const fs::path background = imported->path;

        shell.clear();
        auto first = resolve_playback_video_src(shell, background.string(), true);
        ASSERT_TRUE(first) << first.error();
        EXPECT_TRUE(first->proxy_pending);
        auto ready = shell.wait_for("video-playback:proxy-ready", 1, std::chrono::minutes(10));
        ASSERT_TRUE(ready) << "no copy; failures: " << shell.count("video-playback:proxy-failed");
        wait_for_jobs();  // the poster follows the copy in the same job

        auto playing = resolve_playback_video_src(shell, background.string(), true);
        ASSERT_TRUE(playing) << playing.error();
        EXPECT_TRUE(playing->is_proxy);
        EXPECT_EQ(picture_of(playing->src), r.copy);
        EXPECT_EQ(test::window_decode(playing->src), "played 5 frames") << "the window plays the copy";
        ASSERT_TRUE(playing->poster) << "a poster from the original";
        auto poster = image_dimensions(read_file(*playing->poster).value_or(""));
        ASSERT_TRUE(poster);
        EXPECT_EQ(poster->first, 256u);
    }
}

// One short picture of a colour per row, each size at a cap or just past it.
// The window decodes up to 4096 x 2304 in all and 8192 a side; ffmpeg makes
// a copy of up to 8192 x 4352 in all. A file past the copy's cap is refused
// at import with its size and the largest taken, and nothing is kept.
TEST_F(LargeRecordings, SizesAroundTheCapsAreTakenOrRefusedWithTheirSize) {
    const fs::path dir = home().root() / "sizes";
    const std::vector<std::string> h264 = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
    const std::vector<std::string> hevc = {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                                           "log-level=error", "-pix_fmt", "yuv420p10le"};
    const std::vector<std::string> vp9 = {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8",
                                          "-pix_fmt", "yuv420p"};
    const std::vector<std::string> av1 = {"-c:v", "libsvtav1", "-preset", "12", "-pix_fmt", "yuv420p10le"};
    const std::string kWindowArea = "(at most 9437184 in all)";
    const std::string kCopyArea = "(at most 35651584 in all)";
    const std::string kSide = "(at most 8192 per side)";
    struct Row {
        std::string name;
        int width, height;
        std::vector<std::string> codec;
        std::string window;  // "" plays, else the limit its refusal names
        std::string copy;    // "" a copy is made, else the limit its refusal names
    };
    const std::vector<Row> rows = {
        {"4k.mp4", 4096, 2304, h264, "", ""},
        {"just-above-4k.mp4", 4112, 2304, h264, kWindowArea, ""},
        {"8k-10-bit.mkv", 7680, 4320, hevc, kWindowArea, ""},
        {"8k-dci-portrait.mov", 4320, 8192, h264, kWindowArea, ""},
        {"8k.webm", 7680, 4320, vp9, kWindowArea, ""},
        {"8k-av1.mp4", 7680, 4320, av1, kWindowArea, ""},
        {"largest-copy.mp4", 8192, 4352, h264, kWindowArea, ""},
        {"just-above-the-copy.mp4", 8192, 4368, h264, kWindowArea, kCopyArea},
        {"8k-square.webm", 8192, 8192, vp9, kWindowArea, kCopyArea},
        {"wider-than-a-side.mp4", 8208, 1024, h264, kSide, kSide},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path file = dir / row.name;
        const std::string size = std::to_string(row.width) + "x" + std::to_string(row.height);
        test::ffmpeg_make(file, "color=c=red:s=" + size + ":r=10:d=0.5", row.codec);
        const std::string refused =
            "Invalid video: " + std::to_string(row.width) + " x " + std::to_string(row.height) + " pixels ";

        const size_t checks = video_checks_started();
        EXPECT_EQ(test::window_decode(file, 2), row.window.empty() ? "played 2 frames" : refused + row.window);
        auto source = checked_video_source(file);
        if (row.copy.empty()) {
            EXPECT_TRUE(source) << source.error().text;
        } else {
            ASSERT_FALSE(source);
            EXPECT_EQ(source.error().text, refused + row.copy);
            EXPECT_TRUE(source.error().lasting);
        }
        EXPECT_EQ(video_checks_started(), checks + 1) << "one measure serves the window and the tools";
        // As every build stores it: an older build reads the window's refusal.
        if (!row.window.empty()) {
            EXPECT_EQ(test::stored_verdict(file), "0\t" + refused + row.window);
        }

        auto imported = import_background_from_path(shell, file.string());
        if (row.copy.empty()) {
            ASSERT_TRUE(imported) << imported.error();
            ASSERT_TRUE(imported->accent_color) << "an accent from its frame";
            auto rgb = parse_hex_color(*imported->accent_color);
            ASSERT_TRUE(rgb) << *imported->accent_color;
            EXPECT_GT((*rgb)[0], 230) << *imported->accent_color;
            EXPECT_LT((*rgb)[1], 30) << *imported->accent_color;
        } else {
            ASSERT_FALSE(imported);
            EXPECT_EQ(imported.error(), refused + row.copy);
        }
    }
    // Only the files taken are in the library.
    auto listed = list_backgrounds(shell);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 7u);
    for (const auto& entry : *listed) EXPECT_EQ(entry.filename.find("above-the-copy"), std::string::npos);
}

// The parent reads the picture back only from the decoder's own words, for
// every size they are written for, and from nothing else.
TEST(VideoSizeRefusal, IsReadBackFromItsOwnWordsOnly) {
    for (int64_t w : std::initializer_list<int64_t>{1, 1280, 4097, 7680, 8192, 8193, 65535, 4294967295})
        for (int64_t h : std::initializer_list<int64_t>{1, 2160, 4320, 8192, 100000}) {
            EXPECT_EQ(refused_picture(video_size_refusal(w, h)), (std::pair<int64_t, int64_t>{w, h})) << w << "x" << h;
            EXPECT_EQ(refused_picture(video_size_refusal(w, h, kMaxVideoSide, kMaxCopyPixels)),
                      (std::pair<int64_t, int64_t>{w, h}));
        }
    for (const char* other : {"Invalid video: Invalid argument", "Invalid video: it cannot be opened within 512 MB",
                              "Image too large: 8000 x 8000 pixels (at most 4096 per side)",
                              "Invalid video: 7680 x 4320", "Invalid video: 7680x4320 pixels (at most 1 in all)",
                              "Invalid video: -7680 x 4320 pixels (at most 1 in all)",
                              "Invalid video: +7680 x 4320 pixels (at most 1 in all)",
                              "Invalid video: 4294967296 x 4320 pixels (at most 1 in all)",
                              "Invalid video:  7680 x 4320 pixels (at most 1 in all)", "", "Invalid video: "})
        EXPECT_EQ(refused_picture(other), std::nullopt) << other;
}

}  // namespace
}  // namespace qv
