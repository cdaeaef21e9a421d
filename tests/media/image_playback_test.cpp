/*
 * Checks how a picture from the backgrounds library becomes something the page can show: either
 * the original file or a scaled JPEG in the playback cache. Real images are written into the
 * library, passed through cache_playback_image, and the file it names is read back for its size
 * and format. Refusals are checked by their exact text.
 */
#include "media/image_playback.h"

#include <gtest/gtest.h>

#include "kit/recording_shell.h"
#include "kit/temp_home.h"
#include "media/backgrounds.h"
#include "media/media_fixture.h"
#include "media/video_playback.h"
#include "platform/image.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

class ImagePlayback : public test::HomeTest {
protected:
    // A value-returning helper cannot use ASSERT, so an unreadable file or picture yields 0 x 0,
    // which fails the caller's comparison instead of dereferencing nothing.
    std::pair<uint32_t, uint32_t> dims(const std::string& path) {
        auto bytes = read_file(path);
        EXPECT_TRUE(bytes) << path;
        return image_dimensions(bytes.value_or("")).value_or(std::pair<uint32_t, uint32_t>{0, 0});
    }
    // Looks at the leading bytes, since a PNG merely renamed to .jpg would pass a check of the
    // extension.
    bool is_jpeg(const std::string& path) { return read_file(path).value_or("").starts_with("\xFF\xD8\xFF"); }
    test::RecordingShell shell;
};

TEST_F(ImagePlayback, RefusesPathsOutsideTheLibraryAndOtherFiles) {
    const fs::path dir = backgrounds_dir();
    // A genuine picture, so that only its place can be the reason for refusing it.
    test::make_image(home().root() / "outside.png", 8, 8);
    ASSERT_TRUE(create_dirs(dir));
    ASSERT_TRUE(write_file_atomic(dir / "a.tiff", "x"));
    ASSERT_TRUE(write_file_atomic(dir / "noext", "x"));
    // The second path begins with the library folder and then climbs out through "..", so
    // comparing the leading text alone would let it in. The missing file has a supported
    // extension, which keeps its error apart from the type errors.
    struct Case {
        fs::path path;
        const char* error;
    } cases[] = {
        {home().root() / "outside.png", "Invalid image path"},
        {dir / ".." / ".." / ".." / "outside.png", "Invalid image path"},
        {dir / "missing.png", "Image file not found"},
        {dir / "a.tiff", "Unsupported image type"},
        {dir / "noext", "Unsupported image type"},
    };
    for (const auto& c : cases) EXPECT_EQ(cache_playback_image(shell, c.path.string(), ImageKind::Display).error(), c.error)
        << c.path;
}

TEST_F(ImagePlayback, ScalesIntoTheCacheOrPassesSmallJpegsThrough) {
    const fs::path dir = backgrounds_dir();
    test::make_image(dir / "wide.png", 1920, 1080, "red");
    test::make_image(dir / "photo.jpg", 1000, 800, "blue");
    test::make_image(dir / "strip.jpg", 1281, 10, "green");
    test::make_image(dir / "small.png", 300, 200, "yellow");
    const std::string key = *playback_cache_key(dir / "wide.png");

    // No kind given means Display. The width of 1920 is brought down to 1280, and 1080 x 1280 /
    // 1920 gives 720.
    auto display = cache_playback_image(shell, (dir / "wide.png").string(), image_kind_from_text(std::nullopt));
    ASSERT_TRUE(display) << display.error();
    EXPECT_EQ(display->src, (playback_cache_dir() / (key + "_idisp1280.jpg")).string());
    EXPECT_EQ(dims(display->src), (std::pair<uint32_t, uint32_t>{1280, 720}));
    EXPECT_TRUE(is_jpeg(display->src));
    // The kind is read ignoring case. Both copies share the source's key, and the suffix keeps
    // them apart in the cache.
    auto thumb = cache_playback_image(shell, (dir / "wide.png").string(), image_kind_from_text("THUMB"));
    ASSERT_TRUE(thumb);
    EXPECT_EQ(fs::path(thumb->src).filename(), key + "_ithumb256.jpg");
    EXPECT_EQ(dims(thumb->src), (std::pair<uint32_t, uint32_t>{256, 144}));

    auto photo = cache_playback_image(shell, (dir / "photo.jpg").string(), ImageKind::Display);
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->src, (dir / "photo.jpg").string()) << "a small JPEG is shown as it is";
    // The pass-through depends on the kind: 1000 pixels fit the display width but not the thumb's
    // 256. The height is 800 x 256 / 1000 = 204.8, rounded to 205.
    auto photo_thumb = cache_playback_image(shell, (dir / "photo.jpg").string(), ImageKind::Thumb);
    ASSERT_TRUE(photo_thumb);
    EXPECT_EQ(dims(photo_thumb->src), (std::pair<uint32_t, uint32_t>{256, 205}));

    // One pixel over the limit is enough to scale. The height works out at about 9.99, so cutting
    // off the fraction would give 9 instead of 10.
    auto strip = cache_playback_image(shell, (dir / "strip.jpg").string(), ImageKind::Display);
    ASSERT_TRUE(strip);
    EXPECT_EQ(dims(strip->src), (std::pair<uint32_t, uint32_t>{1280, 10}));
    // An unknown kind is treated as Display, since a thumb would be 256 wide. A small PNG is still
    // converted to JPEG, but never enlarged.
    auto small = cache_playback_image(shell, (dir / "small.png").string(), image_kind_from_text("nonsense"));
    ASSERT_TRUE(small);
    EXPECT_TRUE(is_jpeg(small->src));
    EXPECT_EQ(dims(small->src), (std::pair<uint32_t, uint32_t>{300, 200}));

    // A hit answers the same file without writing it again.
    auto before = fs::last_write_time(display->src);
    EXPECT_EQ(cache_playback_image(shell, (dir / "wide.png").string(), ImageKind::Display)->src, display->src);
    EXPECT_EQ(fs::last_write_time(display->src), before);
    // The whole cache is searched, so a temporary file left by any of the calls above would show.
    for (const auto& entry : fs::directory_iterator(playback_cache_dir()))
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace qv
