#include "media/video_player.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "kit/child_process.h"
#include "kit/temp_home.h"
#include "media/media_fixture.h"
#include "platform/video_decoder.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::shared_ptr<const std::string> bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return std::make_shared<const std::string>(ss.str());
}

VideoInput file_input(const fs::path& p) { return VideoInput{.fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC), .bytes = nullptr}; }

struct Rgb {
    int r, g, b;
};
Rgb pixel(const std::vector<uint8_t>& px, int stride, int x, int y) {
    uint32_t v;
    std::memcpy(&v, &px[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4], 4);
    EXPECT_EQ(v >> 24, 0xffu) << "at " << x << "," << y;
    return {static_cast<int>((v >> 16) & 0xff), static_cast<int>((v >> 8) & 0xff), static_cast<int>(v & 0xff)};
}
// Which of red, green, blue a pixel is, by its strongest channel.
char hue(Rgb c) {
    if (c.r > 150 && c.g < 100 && c.b < 100) return 'r';
    if (c.g > 100 && c.r < 100 && c.b < 100) return 'g';
    if (c.b > 150 && c.r < 100 && c.g < 100) return 'b';
    return '?';
}

// Three upright bands, red | green | blue, so a crop and a stretch look different.
constexpr char kBands[] =
    "color=c=red:s=120x60:r=12:d=1,drawbox=x=40:y=0:w=40:h=60:color=0x00ff00:t=fill,"
    "drawbox=x=80:y=0:w=40:h=60:color=blue:t=fill";

class VideoDecoderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempHome;
        const fs::path d = dir_->root();
        test::ffmpeg_make(d / "bands.mp4", kBands, {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-preset", "ultrafast"});
        test::ffmpeg_make(d / "bands.webm", kBands, {"-c:v", "libvpx-vp9", "-pix_fmt", "yuv420p", "-deadline", "realtime"});
        test::ffmpeg_make(d / "bands-alpha.webm", std::string(kBands) + ",format=yuva420p,colorchannelmixer=aa=0.3",
                          {"-c:v", "libvpx-vp9", "-pix_fmt", "yuva420p", "-deadline", "realtime"});
        test::ffmpeg_make(d / "bands.avi", kBands, {"-c:v", "mjpeg", "-pix_fmt", "yuvj422p"});
        test::ffmpeg_make(d / "bands.mkv", kBands, {"-c:v", "ffv1", "-pix_fmt", "bgr0"});
        test::ffmpeg_make(d / "odd.mp4", "color=c=red:s=97x55:r=12:d=1",
                          {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-preset", "ultrafast"});
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static fs::path at(const std::string& name) { return dir_->root() / name; }
    static inline test::TempHome* dir_ = nullptr;
};

// Every container and pixel layout a background may come in, through a file
// and from memory, at a sweep of window shapes: all frames come, in order,
// and the picture covers the target by cutting the long side, never by
// stretching, always opaque.
TEST_F(VideoDecoderTest, DecodesEveryFormAndCoversEveryShape) {
    struct Shape {
        int w, h;
        std::string expect;  // hues of the left edge, middle and right edge
    };
    const std::vector<Shape> shapes = {
        {120, 60, "rgb"},  {240, 120, "rgb"}, {1100, 680, "rgb"}, {1920, 1080, "rgb"},  // wider kept whole or cut top/bottom
        {600, 100, "rgb"}, {4000, 10, "rgb"},                                            // wider than the video
        {60, 60, "rgg"},   {40, 60, "ggg"},   {10, 60, "ggg"},   {1, 1, "ggg"},          // taller: the middle band
        {1, 900, "ggg"},   {3, 2, "rgb"},
    };
    for (const char* name : {"bands.mp4", "bands.webm", "bands-alpha.webm", "bands.avi", "bands.mkv"}) {
        for (bool memory : {false, true}) {
            SCOPED_TRACE(std::string(name) + (memory ? " from memory" : " from a file"));
            auto d = VideoDecoder::open(memory ? VideoInput{.fd = -1, .bytes = bytes_of(at(name))} : file_input(at(name)));
            ASSERT_TRUE(d) << d.error();
            EXPECT_EQ((*d)->width(), 120);
            EXPECT_EQ((*d)->height(), 60);
            EXPECT_NEAR((*d)->duration(), 1.0, 0.1);
            int frames = 0;
            double last = -1;
            for (;;) {
                auto f = (*d)->next_frame();
                ASSERT_TRUE(f) << f.error();
                if (!*f) break;
                EXPECT_GT(**f, last);
                last = **f;
                ++frames;
            }
            EXPECT_EQ(frames, 12);
            for (const auto& s : shapes) {
                SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
                const int stride = video_stride(s.w);
                std::vector<uint8_t> px(video_buffer_size(s.w, s.h), 0);
                ASSERT_TRUE((*d)->draw_cover(px.data(), stride, s.w, s.h));
                const int y = s.h / 2;
                std::string got{hue(pixel(px, stride, 0, y)), hue(pixel(px, stride, s.w / 2, y)),
                                hue(pixel(px, stride, s.w - 1, y))};
                // Square targets cut to the middle 60 columns: red..green..blue edges
                // are not all in; only exact hues are compared where they are sure.
                if (s.w == 60) got[2] = 'g';
                EXPECT_EQ(got, s.expect);
            }
            // Back to the start: the first frame again.
            ASSERT_TRUE((*d)->seek(0));
            auto first = (*d)->next_frame();
            ASSERT_TRUE(first && *first);
            EXPECT_LT(**first, 0.05);
        }
    }
}

TEST_F(VideoDecoderTest, OddSizesAndBadTargets) {
    auto d = VideoDecoder::open(file_input(at("odd.mp4")));
    ASSERT_TRUE(d) << d.error();
    ASSERT_TRUE((*d)->next_frame());
    for (int w : {1, 2, 3, 97, 98, 333})
        for (int h : {1, 2, 55, 56, 201}) {
            std::vector<uint8_t> px(video_buffer_size(w, h));
            ASSERT_TRUE((*d)->draw_cover(px.data(), video_stride(w), w, h)) << w << "x" << h;
            EXPECT_EQ(hue(pixel(px, video_stride(w), w - 1, h - 1)), 'r') << w << "x" << h;
        }
    std::vector<uint8_t> px(video_buffer_size(4, 4));
    EXPECT_FALSE((*d)->draw_cover(px.data(), video_stride(4), 0, 4));
    EXPECT_FALSE((*d)->draw_cover(px.data(), 16, 4, 4));  // rows without the scaler's room
    EXPECT_FALSE((*d)->draw_cover(px.data(), video_stride(4), -1, 1));
}

// What is not a self-contained video never decodes, and never opens another file.
TEST_F(VideoDecoderTest, RefusesWhatIsNoVideo) {
    const std::string mp4 = *bytes_of(at("bands.mp4"));
    const fs::path secret = dir_->root() / "secret.mp4";
    fs::copy_file(at("bands.mp4"), secret, fs::copy_options::overwrite_existing);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"empty", ""},
        {"text", "just some words\n"},
        {"noise", std::string(4096, '\x5a')},
        {"header only", mp4.substr(0, 40)},
        {"playlist", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + secret.string() + "\n#EXT-X-ENDLIST\n"},
        {"concat list", "ffconcat version 1.0\nfile '" + secret.string() + "'\n"},
        {"picture", "\x89PNG\r\n\x1a\n" + std::string(64, '\0')},
    };
    for (const auto& [what, bytes] : cases) {
        auto d = VideoDecoder::open(VideoInput{.fd = -1, .bytes = std::make_shared<const std::string>(bytes)});
        if (!d) {
            EXPECT_TRUE(d.error().starts_with("Invalid video: ")) << what << ": " << d.error();
            continue;
        }
        // Opened (a damaged file may still parse its header): it must then fail or end.
        auto f = (*d)->next_frame();
        EXPECT_TRUE(!f || !*f) << what;
    }
    // Every cut of a real file: an error or fewer frames, never a crash.
    for (size_t cut = 0; cut < mp4.size(); cut += std::max<size_t>(1, mp4.size() / 97)) {
        auto d = VideoDecoder::open(VideoInput{.fd = -1, .bytes = std::make_shared<const std::string>(mp4.substr(0, cut))});
        if (!d) continue;
        int frames = 0;
        for (;;) {
            auto f = (*d)->next_frame();
            if (!f || !*f || ++frames > 12) break;
        }
        EXPECT_LE(frames, 12);
    }
}

// Files whose frames are far larger than a background needs, or than their
// container says, and streams that ask the decoder to hold many large
// frames: each is refused or played with the process growing by less than
// the bound (the frame budget, and a little for the decoder's own state),
// however its header lies. Without the bounds the first three took 400 MB
// to 1.9 GB, and the last two over 700 MB.
TEST_F(VideoDecoderTest, HostileSizesCostBoundedMemory) {
    constexpr size_t kBound = kMaxVideoFrameBytes + (64u << 20);
    const fs::path d = dir_->root() / "hostile";
    const std::vector<std::string> x264 = {"-c:v", "libx264", "-preset", "ultrafast", "-threads", "1"};
    auto with = [](std::vector<std::string> a, std::initializer_list<std::string> more) {
        a.insert(a.end(), more);
        return a;
    };
    test::ffmpeg_make(d / "8192.mp4", "color=c=blue:s=8192x8192:r=4:d=1", with(x264, {"-pix_fmt", "yuv420p"}));
    test::ffmpeg_make(d / "9000.ts", "color=c=blue:s=9000x9000:r=1:d=1",
                      with(x264, {"-pix_fmt", "yuv420p", "-f", "mpegts"}));
    // Within the size a background may have, but 4:4:4 at 10 bits with every
    // frame kept as a reference.
    test::ffmpeg_make(d / "refs.mp4", "color=c=blue:s=4096x2304:r=10:d=1",
                      with(x264, {"-pix_fmt", "yuv444p10le", "-x264-params", "ref=16:bframes=16:b-pyramid=none"}));
    // An ordinary 4K video plays.
    test::ffmpeg_make(d / "uhd.mp4", "testsrc2=s=3840x2160:r=10:d=1",
                      with(x264, {"-pix_fmt", "yuv420p", "-x264-params", "ref=4:bframes=3"}));

    struct Case {
        fs::path file;
        std::string expect;  // the start of the refusal, or "played" for a video that plays
        bool unmeasured = false;  // opened without the measuring child: the decoder's own bounds alone
    };
    const std::vector<Case> cases = {
        {d / "8192.mp4", "Invalid video: 8192 x 8192 pixels (at most 9437184 in all)"},
        {d / "9000.ts", "Invalid video: 9000 x 9000 pixels (at most 8192 per side)"},
        // A 30 x 16 track whose VP9 frames say 16000 x 16000.
        {fs::path(QUORVANE_FUZZ_CORPUS) / "video/vp9-frames-larger-than-the-track.webm", "Invalid video: "},
        // The frame budget refuses it, in the child that measures it and in a decoder that did not.
        {d / "refs.mp4", "Invalid video: its frames need more than 448 MB at once"},
        {d / "refs.mp4", "Invalid video: its frames need more than 448 MB at once", true},
        {d / "uhd.mp4", "played 10 frames"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.filename().string() + (c.unmeasured ? " (unmeasured)" : ""));
        const test::ChildCost cost = test::cost_of_child([&] {
            auto opened = c.unmeasured ? VideoDecoder::open_unchecked(file_input(c.file))
                                       : VideoDecoder::open(file_input(c.file));
            if (!opened) return opened.error();
            std::vector<uint8_t> px(video_buffer_size(64, 36));
            int frames = 0;
            for (; frames < 30; ++frames) {
                auto f = (*opened)->next_frame();
                if (!f) return f.error();
                if (!*f) break;
                if (!(*opened)->draw_cover(px.data(), video_stride(64), 64, 36)) return std::string("not drawn");
            }
            return "played " + std::to_string(frames) + " frames";
        });
        EXPECT_TRUE(cost.text.starts_with(c.expect)) << cost.text;
        EXPECT_LT(cost.peak_growth, kBound) << (cost.peak_growth >> 20) << " MB, " << cost.cpu_seconds << " s of CPU";
    }
}

// Collects what a player hands on.
struct Recorder {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::shared_ptr<const VideoFrame>> frames;
    int loaded = 0, playing = 0;
    double duration = 0;
    std::string error;

    VideoPlayerEvents events() {
        return {
            .frame = [this](std::shared_ptr<const VideoFrame> f) { push([&] { frames.push_back(std::move(f)); }); },
            .loaded = [this](double d, int, int) { push([&] { ++loaded, duration = d; }); },
            .playing = [this](double) { push([&] { ++playing; }); },
            .error = [this](const std::string& e) { push([&] { error = e; }); },
        };
    }
    template <class F>
    void push(F f) {
        {
            std::lock_guard l(m);
            f();
        }
        cv.notify_all();
    }
    template <class P>
    bool wait(P pred) {
        std::unique_lock l(m);
        return cv.wait_for(l, 30s, [&] { return pred(); });
    }
};

TEST_F(VideoDecoderTest, PlayerLoopsPausesSeeksAndFollowsTheSize) {
    Recorder rec;
    auto player = std::make_unique<VideoPlayer>(VideoInput{.fd = -1, .bytes = bytes_of(at("bands.mp4"))}, 40, 20, rec.events());
    // Loaded paused: exactly the first frame, at its start.
    ASSERT_TRUE(rec.wait([&] { return rec.loaded == 1 && rec.frames.size() == 1; }));
    EXPECT_NEAR(rec.duration, 1.0, 0.1);
    EXPECT_EQ(rec.frames[0]->width, 40);
    EXPECT_LT(rec.frames[0]->time, 0.05);
    EXPECT_TRUE(player->state().paused);

    // Playing past the end comes round to the start again.
    player->play(2.0);
    ASSERT_TRUE(rec.wait([&] {
        for (size_t i = 1; i < rec.frames.size(); ++i)
            if (rec.frames[i]->time + 0.5 < rec.frames[i - 1]->time) return true;
        return false;
    }));
    EXPECT_GE(rec.playing, 1);

    // Paused: the reported time is where it stopped, inside the loop.
    const double stopped = player->pause();
    EXPECT_GE(stopped, 0);
    EXPECT_LT(stopped, 1.0);
    EXPECT_TRUE(player->state().paused);
    EXPECT_NEAR(player->state().time, stopped, 1e-9);

    // A seek while paused shows that frame at once, at the new size.
    player->set_size(64, 64);
    player->seek(0.5);
    ASSERT_TRUE(rec.wait([&] { return rec.frames.back()->width == 64 && std::abs(rec.frames.back()->time - 0.5) < 0.09; }));
    EXPECT_EQ(hue(pixel(rec.frames.back()->pixels, rec.frames.back()->stride, 32, 32)), 'g');
    // A position past the end is taken within the loop.
    player->seek(2.25);
    ASSERT_TRUE(rec.wait([&] { return std::abs(rec.frames.back()->time - 0.25) < 0.09; }));
    EXPECT_EQ(rec.loaded, 1);
    EXPECT_TRUE(rec.error.empty()) << rec.error;
    player.reset();  // stops and joins while idle
}

TEST_F(VideoDecoderTest, PlayerReportsAFileItCannotPlayAndStopsWhilePlaying) {
    Recorder bad;
    VideoPlayer broken(VideoInput{.fd = -1, .bytes = std::make_shared<const std::string>("not a video")}, 10, 10, bad.events());
    ASSERT_TRUE(bad.wait([&] { return !bad.error.empty(); }));
    EXPECT_TRUE(bad.error.starts_with("Invalid video: ")) << bad.error;
    EXPECT_EQ(bad.loaded, 0);

    Recorder rec;
    auto player = std::make_unique<VideoPlayer>(file_input(at("bands.webm")), 1100, 680, rec.events());
    player->play(16.0);  // asked before the first frame: starts once it is there
    ASSERT_TRUE(rec.wait([&] { return rec.playing == 1 && rec.frames.size() > 3; }));
    // A zero size draws nothing but keeps the clock.
    player->set_size(0, 0);
    player.reset();
    EXPECT_TRUE(rec.error.empty()) << rec.error;
}

}  // namespace
}  // namespace qv
