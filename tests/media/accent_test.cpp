/*
 * Checks how one accent colour is picked from a picture or a video. The pixel tests come first, on
 * images that split() paints in memory; then come the snapping, parsing and time-offset helpers.
 * The MediaAccentFiles tests cover real files made with ffmpeg in a temporary home, and the case
 * where ffmpeg is missing. Red videos are judged by reddish() instead of an exact value.
 */
#include "media/accent.h"

#include <gtest/gtest.h>

#include "kit/temp_home.h"
#include "media/ffmpeg.h"
#include "media/media_fixture.h"
#include "media/video_playback.h"

namespace qv {
namespace {

struct Px {
    uint8_t r, g, b, a = 255;
};

// A 48 x 48 picture whose first `share` of pixels (row by row) are `first`
// and the rest `rest`.
RgbaImage split(Px first, double share, Px rest) {
    RgbaImage img(48, 48);
    // Rounded to the nearest pixel: of 2304 pixels a share of 0.05 gives 115.2, so 115 are painted
    // with the first colour.
    const size_t n = 48 * 48, cut = static_cast<size_t>(share * n + 0.5);
    for (size_t i = 0; i < n; ++i) {
        Px p = i < cut ? first : rest;
        img.pixels[i * 4] = p.r;
        img.pixels[i * 4 + 1] = p.g;
        img.pixels[i * 4 + 2] = p.b;
        img.pixels[i * 4 + 3] = p.a;
    }
    return img;
}

// A large enough saturated share beats a neutral majority: 40 % red wins over white, while 5 % red
// on black does not. Without such a share the result is a grey, which may be snapped to black or
// white. Of two equal hues, green at 120 degrees beats red at 0. Alpha 63 takes a pixel out of the
// count, so the half of faint red leaves blue as the winner; with no pixel left there is no
// colour.
TEST(AccentColor, PicturesOfTheExamples) {
    const Px black{0, 0, 0}, white{255, 255, 255}, red{255, 0, 0}, green{0, 255, 0};
    struct Case {
        const char* what;
        RgbaImage picture;
        std::optional<std::string> want;
    } cases[] = {
        {"solid red", split(red, 1, red), "#ff0000"},
        {"mid grey", split({128, 128, 128}, 1, black), "#808080"},
        {"dark grey", split({30, 30, 30}, 1, black), "#000000"},
        {"half black, half white", split(black, 0.5, white), "#000000"},
        {"60 % white, 40 % black", split(white, 0.6, black), "#ffffff"},
        {"dark mix averaging #282828", split({20, 20, 20}, 0.3, {45, 45, 45}), "#000000"},
        {"5 % red on black", split(red, 0.05, black), "#000000"},
        {"60 % white, 40 % red", split(white, 0.6, red), "#ff0000"},
        {"equal red and green: the higher hue wins", split(red, 0.5, green), "#00ff00"},
        {"fully transparent", split({255, 0, 0, 0}, 1, {255, 0, 0, 0}), std::nullopt},
        {"faint pixels never count", split({255, 0, 0, 63}, 0.5, {0, 0, 255}), "#0000ff"},
    };
    for (const auto& c : cases) EXPECT_EQ(compute_accent_color(c.picture), c.want) << c.what;
}

TEST(AccentColor, SnapAndParse) {
    EXPECT_EQ(snap_neutral_accent("#282828"), "#000000");
    EXPECT_EQ(snap_neutral_accent("#f0f0f0"), "#ffffff");
    EXPECT_EQ(snap_neutral_accent("#808080"), "#808080");
    EXPECT_EQ(snap_neutral_accent("#200000"), "#200000");  // saturated, however dark
    EXPECT_EQ(snap_neutral_accent("nonsense"), "nonsense");
    // Surrounding blanks, repeated # signs and upper-case digits are accepted; what remains must
    // be exactly six hex digits.
    EXPECT_EQ(parse_hex_color(" ##A0b1C2 "), (std::array<uint8_t, 3>{0xa0, 0xb1, 0xc2}));
    for (const char* bad : {"#abc", "#abcdeg", "#abcdef0", ""}) EXPECT_FALSE(parse_hex_color(bad)) << bad;
}

// The offsets as ffmpeg gets them after "-ss".
std::string seek_texts(const std::vector<double>& offsets) {
    std::string out;
    for (double t : offsets) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.3f ", t);
        out += buf;
    }
    return out;
}

TEST(AccentColor, FrameOffsets) {
    // The samples lie at 12, 28, 45 and 62 % of the length. For 0.2 seconds 12 % would be 0.024,
    // so the lower margin lifts it to 0.050.
    EXPECT_EQ(seek_texts(frame_sample_offsets(10)), "1.200 2.800 4.500 6.200 ");
    EXPECT_EQ(seek_texts(frame_sample_offsets(0.2)), "0.050 0.056 0.090 0.124 ");
    // Shorter than the two margins: one sample in the middle, never a range
    // whose lower end lies above its upper end.
    EXPECT_EQ(seek_texts(frame_sample_offsets(0.06)), "0.030 ");
    EXPECT_EQ(seek_texts(fixed_frame_offsets()), "0.500 2.000 5.000 10.000 ");
}

// The limits are wide, since video encoding need not keep red at exactly ff0000. A missing colour
// counts as not red.
bool reddish(const std::optional<std::string>& color) {
    auto rgb = color ? parse_hex_color(*color) : std::nullopt;
    return rgb && (*rgb)[0] > 230 && (*rgb)[1] < 25 && (*rgb)[2] < 25;
}

class MediaAccentFiles : public test::HomeTest {};

TEST_F(MediaAccentFiles, ImagesAndVideosMadeWithFfmpeg) {
    const auto dir = home().root() / "media";
    test::make_image(dir / "red.png", 64, 40, "red");
    test::make_image(dir / "blue.jpg", 64, 40, "blue");
    test::make_image(dir / "red.bmp", 64, 40, "red");
    test::make_video(dir / "red.mp4", 160, 90, 2, "red");
    test::make_video(dir / "black.mp4", 160, 90, 2, "black");
    // Ten seconds in all: of the offsets 1.2, 2.8, 4.5 and 6.2 the first still shows black, so the
    // result must not rest on that frame alone.
    test::ffmpeg_make(dir / "black-then-red.mp4",
                      "color=c=black:s=160x90:r=10:d=2[a];color=c=red:s=160x90:r=10:d=8[b];[a][b]concat=n=2:v=1:a=0",
                      {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-preset", "ultrafast"});

    EXPECT_EQ(image_accent_color(dir / "red.png"), "#ff0000");
    EXPECT_TRUE(reddish(image_accent_color(dir / "red.png")));
    auto blue = image_accent_color(dir / "blue.jpg");
    ASSERT_TRUE(blue);
    EXPECT_GT((*parse_hex_color(*blue))[2], 230);
    EXPECT_EQ(image_accent_color(dir / "red.bmp"), std::nullopt);
    EXPECT_EQ(image_accent_color(dir / "missing.png"), std::nullopt);

    EXPECT_TRUE(reddish(ffprobe_video_frame(dir / "red.mp4")));
    EXPECT_TRUE(reddish(ffprobe_video_frame(dir / "black-then-red.mp4")));
    EXPECT_EQ(ffprobe_video_frame(dir / "black.mp4"), "#000000");
}

TEST_F(MediaAccentFiles, MissingFfmpegLeavesImagesWorking) {
    const auto dir = home().root() / "media";
    test::make_image(dir / "red.png", 32, 32, "red");
    test::make_video(dir / "red.mp4", 64, 64, 1, "red");
    // The fixtures need ffmpeg, so they are made before it is taken away.
    set_ffmpeg_for_tests("/nonexistent/ffmpeg");
    EXPECT_EQ(provision_ffmpeg().error(), kFfmpegMissingText);
    EXPECT_EQ(ffprobe_video_frame(dir / "red.mp4"), std::nullopt);
    EXPECT_EQ(extract_poster_frame(dir / "red.mp4", dir / "poster.jpg").error(), kFfmpegMissingText);
    EXPECT_FALSE(std::filesystem::exists(dir / "poster.jpg"));
    EXPECT_EQ(image_accent_color(dir / "red.png"), "#ff0000");
    // Undoes the override for the tests that follow; the checks above are EXPECTs, so a failed one
    // does not skip this line.
    set_ffmpeg_for_tests(std::nullopt);
    EXPECT_TRUE(provision_ffmpeg());
}

}  // namespace
}  // namespace qv
