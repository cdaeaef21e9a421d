/*
 * Exercises the path of a version tile's artwork from address to picture: the address check, the
 * re-encoding to a 512 x 216 frame, and the whole fetch that ends in base64. The first two are
 * called directly with literal addresses and generated images. The fetch runs against a local
 * HTTPS server, with the endpoint settings overridden so that chosen host names resolve to it and
 * its certificate authority is accepted. Refusals are compared by their error text, so rewording a
 * message breaks these tests.
 */
#include "media/version_tiles.h"

#include <gtest/gtest.h>

#include "kit/fake_server.h"
#include "kit/scoped_endpoints.h"
#include "kit/temp_home.h"
#include "media/media_fixture.h"
#include "platform/base64.h"
#include "platform/image.h"

namespace qv {
namespace {

using test::FakeRequest;
using test::FakeResponse;
using test::FakeServer;
using test::TestCa;

// An opaque grey image: pixels are four bytes each, so every index with i % 4 == 3 is an alpha
// byte and gets 255, while the colour bytes get 90.
RgbaImage plain(uint32_t w, uint32_t h) {
    RgbaImage img(w, h);
    for (size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = static_cast<uint8_t>(i % 4 == 3 ? 255 : 90);
    return img;
}

TEST(VersionTiles, ChecksTheAddressBeforeAnyRequest) {
    test::ScopedEndpoints ep([](Endpoints& e) { e.artwork_allowed_hosts = {"minecraft.net", "example.org"}; });
    struct Case {
        const char* url;
        const char* error;  // empty: accepted
    } cases[] = {
        {"  https://minecraft.net/a.png  ", ""},
        {"https://www.minecraft.net/a.png", ""},
        {"https://IMG.Minecraft.NET./a.png", ""},
        {"http://minecraft.net/a.png", "Artwork URL must be HTTPS"},
        {"ftp://minecraft.net/a.png", "Artwork URL must be HTTPS"},
        {"/a.png", "Invalid artwork URL"},
        {"not a url", "Invalid artwork URL"},
        {"https://evilminecraft.net/a.png", "Artwork host is not allowed"},
        {"https://minecraft.net.evil.com/a.png", "Artwork host is not allowed"},
    };
    for (const auto& c : cases) {
        auto r = check_artwork_url(c.url);
        // The streamed message is evaluated only when the expectation fails, so r.error() is not
        // reached for an accepted address.
        if (*c.error == 0) EXPECT_TRUE(r) << c.url << ": " << r.error();
        else EXPECT_EQ(r ? std::string("<accepted>") : r.error(), c.error) << c.url;
    }
}

TEST(VersionTiles, CoversTheTileFrame) {
    // Shapes on both sides of the frame's ratio of about 2.37: 1920 x 1080 is narrower (1.78),
    // 4000 x 500 wider (8), 100 x 100 must also be enlarged, and 512 x 216 already fits.
    for (auto [w, h] : {std::pair<uint32_t, uint32_t>{1920, 1080}, {100, 100}, {4000, 500}, {512, 216}}) {
        auto png = encode_png(plain(w, h));
        ASSERT_TRUE(png);
        auto jpeg = reencode_artwork(*png);
        ASSERT_TRUE(jpeg) << jpeg.error();
        EXPECT_EQ(image_dimensions(*jpeg), (std::pair<uint32_t, uint32_t>{512, 216})) << w << "x" << h;
    }
    EXPECT_TRUE(reencode_artwork("just text").error().starts_with("Invalid artwork image: "));
    // A header that announces a huge canvas is refused before any pixel is
    // decoded.
    std::string bomb = *encode_png(plain(4, 4));
    // The explicit length is needed because the literal starts with a zero byte, which would
    // otherwise end the string at once.
    const std::string huge("\x00\x01\x00\x00", 4);  // 65536
    // In a PNG the width follows the 8-byte signature and the IHDR chunk's length and type, so it
    // sits at 16 and the height at 20. The chunk's checksum is left stale, so the expected message
    // cannot come from a reader that stops at the checksum first.
    bomb.replace(16, 4, huge);
    bomb.replace(20, 4, huge);
    EXPECT_TRUE(reencode_artwork(bomb).error().starts_with("Invalid artwork image: Image too large: 65536 x 65536"))
        << reencode_artwork(bomb).error();
    // These bytes are no image either, so this error shows that the length is judged before the
    // content.
    EXPECT_EQ(reencode_artwork(std::string(kArtworkMaxBytes + 1, 'x')).error(), "Artwork is too large");
}

class VersionTileFetch : public test::HomeTest {
protected:
    void SetUp() override {
        HomeTest::SetUp();
        endpoints_.emplace([&](Endpoints& e) {
            e.ca_file = TestCa::shared().cert_file().string();
            // Both names lead to the same server, but only one is under an allowed host, so a
            // refusal of evil.example cannot be a failed lookup.
            e.resolve = {server.resolve_entry("art.minecraft.net"), server.resolve_entry("evil.example")};
            e.artwork_allowed_hosts = {"minecraft.net"};
        });
        auto png = encode_png(plain(1920, 1080));
        ASSERT_TRUE(png);
        server.serve("/tile.png", *png, "image/png");
    }
    void TearDown() override {
        endpoints_.reset();
        HomeTest::TearDown();
    }
    std::string at(std::string_view host, std::string_view path) const { return server.origin_for(host) + std::string(path); }

    FakeServer server{TestCa::shared().issue({"art.minecraft.net", "evil.example"})};
    std::optional<test::ScopedEndpoints> endpoints_;
};

TEST_F(VersionTileFetch, AnswersTheTileAsBase64) {
    auto r = fetch_version_tile_image(at("art.minecraft.net", "/tile.png"));
    ASSERT_TRUE(r) << r.error();
    auto jpeg = base64::decode(*r);
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(image_dimensions(*jpeg), (std::pair<uint32_t, uint32_t>{512, 216}));
    auto req = server.last_request();
    EXPECT_EQ(req->header("User-Agent"), "Quorvane/1.0");
    EXPECT_EQ(req->header("Accept"), "image/*,*/*;q=0.8");
}

TEST_F(VersionTileFetch, RefusalsAndRedirects) {
    server.respond("GET", "/gone.png", FakeResponse::text("no", 404));
    server.respond("GET", "/text.png", FakeResponse::text("hello"));
    server.route("GET", "/huge.png", [](const FakeRequest&) { return FakeResponse{200, {}, std::string(kArtworkMaxBytes + 1, 'x')}; });
    server.respond("GET", "/to-evil", FakeResponse::redirect(at("evil.example", "/tile.png")));
    server.respond("GET", "/to-http", FakeResponse::redirect("http://art.minecraft.net/tile.png"));
    server.respond("GET", "/to-tile", FakeResponse::redirect("/tile.png", 301));
    server.respond("GET", "/loop", FakeResponse::redirect("/loop"));

    EXPECT_EQ(fetch_version_tile_image(at("art.minecraft.net", "/gone.png")).error(), "Artwork HTTP 404 Not Found");
    EXPECT_TRUE(fetch_version_tile_image(at("art.minecraft.net", "/text.png")).error().starts_with("Invalid artwork image: "));
    EXPECT_EQ(fetch_version_tile_image(at("art.minecraft.net", "/huge.png")).error(), "Artwork is too large");
    EXPECT_EQ(fetch_version_tile_image(at("art.minecraft.net", "/to-evil")).error(), "Artwork host is not allowed");
    // Must stay ahead of the /to-tile fetch below, which does request /tile.png.
    EXPECT_EQ(server.request_count("GET", "/tile.png"), 0u) << "the refused target is never asked";
    EXPECT_EQ(fetch_version_tile_image(at("art.minecraft.net", "/to-http")).error(), "Artwork URL must be HTTPS");
    EXPECT_TRUE(fetch_version_tile_image(at("art.minecraft.net", "/to-tile")));
    EXPECT_EQ(fetch_version_tile_image(at("art.minecraft.net", "/loop")).error(),
              "Artwork request failed: too many redirects");
}

}  // namespace
}  // namespace qv
