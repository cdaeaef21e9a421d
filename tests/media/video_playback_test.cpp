/*
 * Exercises how a video path becomes something the page can play: the file itself, a smaller copy
 * made by ffmpeg in the background, or an error text. Requests go in through the resolve functions
 * with a recording shell, and the outcome is read from three places: the returned value, the
 * events and grants the shell collected, and the files in the cache folder. A copy, its poster and
 * its failure note share one key made from the source file, so the tests build expected paths from
 * that key. Several tests swap in a missing or scripted ffmpeg and take it out again afterwards.
 */
#include "media/video_playback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "kit/recording_shell.h"
#include "kit/temp_home.h"
#include "media/default_video_commands.h"
#include "media/default_video_fixture.h"
#include "media/ffmpeg.h"
#include "media/media_fixture.h"
#include "media/accent.h"
#include "platform/image.h"
#include "platform/unicode.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

class VideoPlayback : public test::DefaultVideoTest {
protected:
    // Jobs outlive the call that starts them and report through `shell`, a member of this fixture,
    // so they have to end before it is destroyed. The wait gives up after 6000 rounds of 10 ms,
    // about a minute.
    void TearDown() override {
        for (int i = 0; i < 6000 && playback_jobs_running() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        DefaultVideoTest::TearDown();
    }
    // A file that can't be read or measured fails the test here and yields 0 x 0, so the caller's
    // comparison fails too instead of reading an empty value.
    std::pair<uint32_t, uint32_t> dims(const std::string& path) {
        auto bytes = read_file(path);
        EXPECT_TRUE(bytes) << path;
        auto d = image_dimensions(bytes.value_or(""));
        EXPECT_TRUE(d) << path;
        return d.value_or(std::pair<uint32_t, uint32_t>{0, 0});
    }
    // Matches the exact path and kind; a grant on a parent folder doesn't count as one on the
    // file.
    bool granted(const fs::path& p, bool is_dir) const {
        for (const auto& g : shell.asset_grants())
            if (g.path == p && g.is_dir == is_dir) return true;
        return false;
    }
    fs::path media() const { return home().root() / "videos"; }
    test::RecordingShell shell;
};

TEST(PlaybackCacheKey, NameLengthAndTime) {
    test::TempHome home;
    fs::path p = home.root() / "My Clip (1).mp4";
    ASSERT_TRUE(write_file_atomic(p, std::string(512, 'x')));
    fs::last_write_time(p, fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(999))));
    // The space and both brackets each turn into an underscore, giving "My_Clip__1_", then come
    // the length 512 and the time 999 in seconds. The time is set by hand above because it is part
    // of the key.
    EXPECT_EQ(playback_cache_key(p), "My_Clip__1__512_999");
    EXPECT_EQ(playback_cache_key(home.root() / "missing.mp4"), std::nullopt);
    // Two calls for one target must differ, so that two writers never share a temporary file. The
    // extension stays because ffmpeg picks its output format by it, and the folder stays so the
    // finished file can be renamed into place.
    fs::path t1 = unique_temp_path("/c/K_1280.mp4"), t2 = unique_temp_path("/c/K_1280.mp4");
    EXPECT_NE(t1, t2);
    EXPECT_EQ(t1.extension(), ".mp4");
    EXPECT_EQ(t1.parent_path(), fs::path("/c"));
}

TEST_F(VideoPlayback, RefusesWhatIsNoVideo) {
    ASSERT_TRUE(write_file_atomic(home().root() / "notes.txt", "x"));
    // A blank path gets the same answer as a missing file. The type is complained of only for a
    // file that exists, as notes.txt does below.
    EXPECT_EQ(resolve_playback_video_src(shell, "   ", true).error(), "Video file not found");
    EXPECT_EQ(resolve_playback_video_src(shell, (home().root() / "gone.mp4").string(), true).error(),
              "Video file not found");
    EXPECT_EQ(resolve_playback_video_src(shell, (home().root() / "notes.txt").string(), true).error(),
              "Unsupported video type");
    EXPECT_TRUE(is_supported_video_path("a.MP4"));
    EXPECT_TRUE(is_supported_video_path("a.m4v"));
    EXPECT_FALSE(is_supported_video_path("a"));
}

TEST_F(VideoPlayback, ASmallVideoPlaysDirectlyAndGetsAPoster) {
    test::make_video(media() / "small.mp4", 320, 240, 1, "blue");
    const fs::path src = media() / "small.mp4";
    // The spaces around the path are cut off before use, and the answer carries the trimmed path.
    auto r = resolve_playback_video_src(shell, " " + src.string() + " ", true);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->src, src.string());
    EXPECT_FALSE(r->is_proxy);
    EXPECT_FALSE(r->proxy_pending);
    // Resolving makes no poster by itself; the field is filled only once one is in the cache, as
    // the later call shows.
    EXPECT_FALSE(r->poster);
    EXPECT_TRUE(granted(src, false));
    EXPECT_TRUE(granted(playback_cache_dir(), true));
    EXPECT_FALSE(granted(media(), true)) << "the video's folder stays out of the scope";

    auto poster = make_video_poster(shell, src);
    ASSERT_TRUE(poster);
    // The width becomes 256 and the height follows: 240 * 256 / 320 = 192.
    EXPECT_EQ(dims(poster->string()), (std::pair<uint32_t, uint32_t>{256, 192}));
    EXPECT_EQ(poster->filename().string(), *playback_cache_key(src) + "_poster256.jpg");
    // With false as the last argument the source stays empty, yet the cached poster is still
    // reported.
    auto again = resolve_playback_video_src(shell, src.string(), false);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->src, "");
    EXPECT_EQ(again->poster, poster->string());

    shell.clear();
    // The poster already exists at this point, and the event must come all the same, handing back
    // the third argument in its payload.
    ensure_video_poster(shell, src, "small.mp4");
    auto ready = shell.wait_for("video-playback:poster-ready");
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->payload_json, json::to_compact(PosterReady{src.string(), poster->string(), "small.mp4"}));
    // Posters are written under a temporary name first; none may be left once the work is done.
    for (const auto& entry : fs::directory_iterator(playback_cache_dir()))
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST_F(VideoPlayback, ALargeVideoPlaysThroughOneProxy) {
    test::make_video(media() / "big.mp4", 1920, 1080, 1, "green");
    const fs::path src = media() / "big.mp4";
    auto first = resolve_playback_video_src(shell, src.string(), true);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->src, "");
    EXPECT_TRUE(first->proxy_pending);
    // Asked again right away, normally while the first job still runs: the answer is pending
    // again, and the event count below shows that no second job began.
    auto second = resolve_playback_video_src(shell, src.string(), true);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->proxy_pending);

    auto ready = shell.wait_for("video-playback:proxy-ready", 1, std::chrono::minutes(2));
    ASSERT_TRUE(ready);
    const fs::path proxy = playback_cache_dir() / (*playback_cache_key(src) + "_1280.mp4");
    EXPECT_EQ(ready->payload_json, json::to_compact(ProxyReady{src.string(), proxy.string()}));
    EXPECT_EQ(shell.count("video-playback:proxy-ready"), 1u) << "one job for both requests";
    auto probe = run_ffprobe({"-v", "error", "-select_streams", "v:0", "-show_entries",
                              "stream=width,height,codec_name", "-of", "csv=p=0", ffmpeg_file_arg(proxy)},
                             kFfprobeTimeout, kFrameToolMemory);
    ASSERT_TRUE(probe);
    // 1920 x 1080 scaled to a width of 1280 gives 1080 * 1280 / 1920 = 720.
    EXPECT_EQ(std::string(trim(probe->out)), "h264,1280,720");

    auto third = resolve_playback_video_src(shell, src.string(), true);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->src, proxy.string());
    EXPECT_TRUE(third->is_proxy);
    EXPECT_FALSE(third->proxy_pending);
}

TEST_F(VideoPlayback, ACachedSmallerProxyIsUsedWithoutProbing) {
    const fs::path src = media() / "clip.mov";
    ASSERT_TRUE(create_dirs(media()));
    ASSERT_TRUE(write_file_atomic(src, "not really a video"));
    auto key = playback_cache_key(src);
    ASSERT_TRUE(create_dirs(playback_cache_dir()));
    // An empty file under the preferred name doesn't count as a copy, so the search must go on to
    // the 720 one.
    ASSERT_TRUE(write_file_atomic(playback_cache_dir() / (*key + "_1280.mp4"), ""));
    ASSERT_TRUE(write_file_atomic(playback_cache_dir() / (*key + "_720.mp4"), "proxy"));
    // Neither the source's bytes nor this path could satisfy a probe, so success proves that the
    // cache was consulted first.
    set_ffmpeg_for_tests("/nonexistent/ffmpeg");
    auto r = resolve_playback_video_src(shell, src.string(), true);
    // Put back before the assertions, since a failing ASSERT leaves the test at once and would
    // carry the override into the next one.
    set_ffmpeg_for_tests(std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->src, (playback_cache_dir() / (*key + "_720.mp4")).string());
    EXPECT_TRUE(r->is_proxy);
}

// Before, the page was answered "pending" for ever: the job failed at once
// and only the log said why.
TEST_F(VideoPlayback, WithoutFfmpegAVideoThatNeedsACopySaysFfmpegIsNeeded) {
    test::make_video(media() / "big.mp4", 1920, 1080, 1, "green");
    set_ffmpeg_for_tests("/nonexistent/ffmpeg");
    auto r = resolve_playback_video_src(shell, (media() / "big.mp4").string(), true);
    // Counted straight after the call, while the missing ffmpeg is still in force.
    const size_t jobs = playback_jobs_running();
    set_ffmpeg_for_tests(std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kFfmpegNeededText);
    EXPECT_EQ(jobs, 0u) << "no job for a copy that cannot come";
}

// The built-in default background needs no copy: without ffprobe to say so,
// the window's own check does (before, it waited for a copy for ever). An
// own video of the same size may be one that asks to be turned, which only
// its copy does, so it still needs ffmpeg.
TEST_F(VideoPlayback, WithoutFfmpegTheDefaultVideoStillPlays) {
    test::make_video(packaged() / "Default.mp4", 768, 432, 1, "red");
    test::make_video(media() / "own.mp4", 768, 432, 1, "red");
    set_ffmpeg_for_tests("/nonexistent/ffmpeg");
    auto def = resolve_default_video_src(shell, "Default.mp4", true);
    auto own = resolve_playback_video_src(shell, (media() / "own.mp4").string(), true);
    set_ffmpeg_for_tests(std::nullopt);
    ASSERT_TRUE(def) << def.error();
    EXPECT_EQ(def->src, (packaged() / "Default.mp4").string());
    EXPECT_FALSE(def->proxy_pending);
    ASSERT_FALSE(own);
    EXPECT_EQ(own.error(), kFfmpegNeededText);
}

// An ffmpeg that says `version` to "-version", and on every other run does
// `then` (sh) after noting the run in "runs" beside it.
fs::path fake_ffmpeg(const fs::path& dir, const std::string& version, const std::string& then) {
    // EXPECT rather than ASSERT: a fatal assertion needs a function that returns void.
    EXPECT_TRUE(create_dirs(dir));
    const fs::path script = dir / "ffmpeg";
    // The version question exits before the line that notes a run, so only real work is counted.
    // `version` lands inside single quotes and must not contain one.
    EXPECT_TRUE(write_file_atomic(script, "#!/bin/sh\n[ \"$1\" = -version ] && { echo '" + version +
                                              "'; exit 0; }\necho run >> \"$(dirname \"$0\")/runs\"\n" + then + "\n"));
    fs::permissions(script, fs::perms(0755));
    return script;
}

// One newline per run; when the file was never written the count is 0.
size_t runs_of(const fs::path& ffmpeg) {
    auto text = read_file(ffmpeg.parent_path() / "runs").value_or("");
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The job tells the page, and asking again answers the failure with no
// second run. One that ffmpeg meets on the file holds for other processes
// too (noted beside the copy); one a later start may not meet (a run killed
// from outside) holds only in this one.
TEST_F(VideoPlayback, ACopyThatCannotBeMadeIsToldAndAnsweredWhenAskedAgain) {
    struct Case {
        std::string name;
        std::string then;
        std::string error;
        // Whether a ".failed" file must lie in the cache afterwards.
        bool noted;
    };
    const std::vector<Case> cases = {
        {"fails-on-the-file", "echo 'Invalid data found when processing input' >&2; exit 1",
         "No playable copy of this video could be made (ffmpeg exited with exit code 1: Invalid data found when "
         "processing input).",
         true},
        {"killed-from-outside", "kill -9 $$",
         "No playable copy of this video could be made (ffmpeg exited with signal 9).", false},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const fs::path src = media() / (c.name + ".mp4");
        test::make_video(src, 1920, 1080, 1, "green");
        // A folder per case gives each script its own "runs" file, so the counts don't mix.
        const fs::path ffmpeg = fake_ffmpeg(home().root() / c.name, "ffmpeg version " + c.name, c.then);
        set_ffmpeg_for_tests(ffmpeg.string());
        auto first = resolve_playback_video_src(shell, src.string(), true);
        ASSERT_TRUE(first) << first.error();
        EXPECT_TRUE(first->proxy_pending);
        // One shell serves all cases and its events add up, so case i waits for failure number i +
        // 1.
        auto failed = shell.wait_for("video-playback:proxy-failed", i + 1, std::chrono::minutes(2));
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->payload_json, json::to_compact(ProxyFailed{src.string(), c.error}));
        auto again = resolve_playback_video_src(shell, src.string(), true);
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), c.error);
        EXPECT_EQ(runs_of(ffmpeg), 1u);
        EXPECT_EQ(shell.count("video-playback:proxy-ready"), 0u);
        // Named by the same key as the copy. A source with another length or time gets another
        // key, so an old note doesn't block it.
        const fs::path note = playback_cache_dir() / (*playback_cache_key(src) + "_1280.failed");
        EXPECT_EQ(fs::exists(note), c.noted);
        set_ffmpeg_for_tests(std::nullopt);
    }
}

TEST_F(VideoPlayback, DefaultVideoSourceAndPoster) {
    test::make_video(packaged() / "Default.mp4", 320, 180, 1, "red");
    auto src = resolve_default_video_src(shell, "Default.mp4", true);
    ASSERT_TRUE(src) << src.error();
    EXPECT_EQ(src->src, (packaged() / "Default.mp4").string());
    EXPECT_TRUE(src->is_local);
    EXPECT_TRUE(src->is_complete);
    auto poster = ensure_default_video_poster(shell, " Default.mp4 ");
    ASSERT_TRUE(poster);
    // Two layers: the outer one says the call succeeded, the inner one that there is a poster
    // path.
    ASSERT_TRUE(*poster);
    EXPECT_EQ(dims(**poster), (std::pair<uint32_t, uint32_t>{256, 144}));
    auto accent = extract_default_video_accent("Default.mp4");
    ASSERT_TRUE(accent);
    // Only the red channel is checked, and with some slack, because lossy encoding shifts the
    // colour a little from pure red.
    EXPECT_GT((*parse_hex_color(*accent))[0], 230);
}

}  // namespace
}  // namespace qv
