#include <gtest/gtest.h>

#include "auth/skin/head_icon.h"
#include "auth/skin_fixtures.h"
#include "kit/exif_orientation.h"
#include "platform/base64.h"
#include "platform/image.h"

namespace {

using qv::RgbaImage;
using qv::test_skins::make_skin;
using qv::test_skins::Rgba;

std::array<uint8_t, 4> px(const RgbaImage& img, uint32_t x, uint32_t y) {
    const uint8_t* p = img.at(x, y);
    return {p[0], p[1], p[2], p[3]};
}

// Decodes a data URL back into pixels.
RgbaImage from_data_url(const std::string& url) {
    const std::string prefix = "data:image/png;base64,";
    EXPECT_TRUE(url.starts_with(prefix));
    auto png = qv::base64::decode(url.substr(prefix.size()));
    EXPECT_TRUE(png);
    auto img = qv::decode_image(png.value_or(""));
    EXPECT_TRUE(img) << (img ? "" : img.error());
    return img.value_or(RgbaImage());
}

TEST(RenderSkinHead, ComposesTheHatOverTheFaceAsTheGameDoes) {
    struct Case {
        const char* what;
        Rgba face, hat;
        std::array<uint8_t, 4> expected;
    } cases[] = {
        {"clear hat leaves the face", {10, 20, 30, 255}, {255, 255, 255, 0}, {10, 20, 30, 255}},
        {"opaque hat replaces the face, alpha too", {10, 20, 30, 100}, {200, 150, 100, 255}, {200, 150, 100, 255}},
        {"half hat blends", {0, 0, 0, 255}, {255, 0, 0, 128}, {128, 0, 0, 255}},
        {"alpha 51 is a fifth", {200, 0, 0, 255}, {100, 0, 0, 51}, {180, 0, 0, 255}},
        {"the blend truncates", {255, 0, 0, 255}, {0, 0, 0, 128}, {126, 0, 0, 255}},
        {"alpha is the larger one", {0, 0, 0, 60}, {0, 0, 0, 90}, {0, 0, 0, 90}},
    };
    for (const auto& c : cases) {
        RgbaImage head = qv::render_skin_head(make_skin(64, 64, c.face, c.hat), 8);
        ASSERT_EQ(head.width, 8u);
        EXPECT_EQ(px(head, 3, 3), c.expected) << c.what;
    }
}

TEST(RenderSkinHead, ScalesByBlocksAndTakesFixedRegions) {
    RgbaImage skin = make_skin(64, 64, {1, 2, 3, 255}, {0, 0, 0, 0});
    skin.at(9, 8)[0] = 99;  // face column 1, row 0
    RgbaImage head = qv::render_skin_head(skin, 32);
    ASSERT_EQ(head.width, 32u);
    ASSERT_EQ(head.height, 32u);
    for (uint32_t x = 4; x < 8; ++x)
        for (uint32_t y = 0; y < 4; ++y) EXPECT_EQ(px(head, x, y)[0], 99) << x << "," << y;
    EXPECT_EQ(px(head, 3, 0)[0], 1);
    EXPECT_EQ(px(head, 8, 0)[0], 1);
    EXPECT_EQ(px(head, 4, 4)[0], 1);

    // A legacy 64 x 32 texture has no hat layer, whatever stands there.
    EXPECT_EQ(px(qv::render_skin_head(make_skin(64, 32, {5, 5, 5, 255}, {200, 0, 0, 255}), 32), 16, 16),
              (std::array<uint8_t, 4>{5, 5, 5, 255}));
    // A high-resolution texture is not scaled down first: the same 8 x 8 pixels.
    EXPECT_EQ(px(qv::render_skin_head(make_skin(128, 128, {7, 7, 7, 255}, {0, 0, 0, 0}, {50, 50, 50, 255}), 32), 0, 0),
              (std::array<uint8_t, 4>{7, 7, 7, 255}));
    // Too small for a face: the grey placeholder.
    for (auto [w, h] : {std::pair{32u, 32u}, {63u, 64u}, {64u, 31u}}) {
        RgbaImage grey = qv::render_skin_head(RgbaImage(w, h), 32);
        EXPECT_EQ(grey.width, 32u);
        EXPECT_EQ(px(grey, 31, 31), (std::array<uint8_t, 4>{120, 120, 120, 255})) << w << "x" << h;
    }
}

class SkinHeadDataUrl : public ::testing::Test {
protected:
    qv::test_skins::FakeServices services;
};

TEST_F(SkinHeadDataUrl, MakesTheIconFromPngAndWebpTextures) {
    RgbaImage modern = make_skin(64, 64, {10, 20, 30, 255}, {200, 0, 0, 255});
    modern.at(40, 8)[3] = 0;  // one clear hat pixel shows the face
    services.serve_texture("modern", qv::test_skins::png_of(modern));
    services.serve_texture("legacy", qv::test_skins::png_of(make_skin(64, 32, {40, 50, 60, 255}, {0, 0, 0, 0})));
    services.serve_texture("webp", qv::test_skins::webp_of(make_skin(64, 64, {70, 80, 90, 255}, {0, 0, 0, 0})));

    auto modern_head = qv::skin_head_data_url(services.texture_url("modern"));
    ASSERT_TRUE(modern_head) << modern_head.error();
    RgbaImage icon = from_data_url(*modern_head);
    ASSERT_EQ(icon.width, 32u);
    ASSERT_EQ(icon.height, 32u);
    EXPECT_EQ(px(icon, 0, 0), (std::array<uint8_t, 4>{10, 20, 30, 255}));
    EXPECT_EQ(px(icon, 4, 0), (std::array<uint8_t, 4>{200, 0, 0, 255}));

    auto legacy = qv::skin_head_data_url(services.texture_url("legacy"));
    ASSERT_TRUE(legacy) << legacy.error();
    EXPECT_EQ(px(from_data_url(*legacy), 31, 31), (std::array<uint8_t, 4>{40, 50, 60, 255}));

    auto webp = qv::skin_head_data_url(services.texture_url("webp"));
    ASSERT_TRUE(webp) << webp.error();
    EXPECT_EQ(px(from_data_url(*webp), 12, 20), (std::array<uint8_t, 4>{70, 80, 90, 255}));
}

// The game reads a skin's pixels as stored; an orientation tag in the file
// (a picture editor may write one) turns nothing on the head either.
TEST_F(SkinHeadDataUrl, ATextureIsReadAsStoredWhateverItsExifOrientation) {
    RgbaImage skin = make_skin(64, 64, {10, 20, 30, 255}, {0, 0, 0, 0});
    uint8_t* corner = skin.at(8, 8);  // the face's top-left corner
    corner[0] = 250, corner[1] = 1, corner[2] = 2;
    const std::string png = qv::test_skins::png_of(skin);
    services.serve_texture("plain", png);
    auto plain = qv::skin_head_data_url(services.texture_url("plain"));
    ASSERT_TRUE(plain) << plain.error();
    for (int o = 2; o <= 8; ++o) {
        const std::string name = "turned" + std::to_string(o);
        services.serve_texture(name, qv::test::png_with_orientation(png, o));
        auto head = qv::skin_head_data_url(services.texture_url(name));
        ASSERT_TRUE(head) << head.error();
        EXPECT_EQ(*head, *plain) << "orientation " << o;
    }
}

TEST_F(SkinHeadDataUrl, RefusesHostileAndBrokenTexturesWithAText) {
    services.serve_texture("huge", qv::test_skins::png_claiming(60000, 60000));
    auto huge = qv::skin_head_data_url(services.texture_url("huge"));
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error(), "Image too large: 60000 x 60000 pixels (at most 4096 per side)");

    // More than the body cap is never read into memory.
    services.serve_texture("big", std::string(3 * 1024 * 1024, 'x'));
    auto big = qv::skin_head_data_url(services.texture_url("big"));
    ASSERT_FALSE(big);
    EXPECT_NE(big.error().find("larger than the limit"), std::string::npos) << big.error();

    // An error page goes to the decoder like a texture; its status is ignored.
    services.server.respond("GET", "/texture/gone",
                            qv::test::FakeResponse::text("<html>Not Found</html>", 404));
    auto gone = qv::skin_head_data_url(services.texture_url("gone"));
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "Unsupported image format");

    // A texture that decodes but is too small is no failure.
    services.serve_texture("tiny", qv::test_skins::png_of(make_skin(32, 32, {1, 1, 1, 255}, {0, 0, 0, 0})));
    auto tiny = qv::skin_head_data_url(services.texture_url("tiny"));
    ASSERT_TRUE(tiny) << tiny.error();
    EXPECT_EQ(px(from_data_url(*tiny), 0, 0), (std::array<uint8_t, 4>{120, 120, 120, 255}));
}

}  // namespace
