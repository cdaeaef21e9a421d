/*
 * Checks how a request path finds its embedded file and how that file is prepared for the page:
 * its MIME type, its decompression and the policy tag added to the HTML. Lookups run against small
 * tables whose order and stream contents play no part in the expected results. The remaining tests
 * call the helpers directly with short literals.
 */
#include "shell/rules/embedded_assets.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "shell/rules/app_config.h"

namespace qv::shell {
namespace {

// The lookup only reads keys; the streams are never decoded here.
constexpr unsigned char kNone[] = {0};
// The upper-case MP3 key and the nested index page are there for the case-sensitivity and folder
// rows below.
const std::array<EmbeddedFile, 5> kTable = {{
    {"/index.html", kNone, 1, 0},
    {"/assets/index-abc.js", kNone, 1, 0},
    {"/audio/woosh1.MP3", kNone, 1, 0},
    {"/videos/.gitkeep", kNone, 1, 0},
    {"/docs/index.html", kNone, 1, 0},
}};

// Folds a hit and both kinds of miss into one string. The markers start with an angle bracket and
// the keys with a slash, so they cannot be confused.
std::string key_for(std::string_view request) {
    auto r = resolve_embedded(kTable, request);
    if (!r) return r.error() == LookupMiss::NotFound ? "<not found>" : "<bad path>";
    return std::string((*r)->key);
}

// Paths are decoded and tidied before matching: %2D turns into a hyphen, and empty or single-dot
// segments vanish. A .. segment, a NUL or a broken escape is a bad path, even where the target
// exists.
TEST(EmbeddedAssets, LookupRules) {
    struct Case {
        const char* request;
        const char* key;
    } cases[] = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"/assets/index-abc.js", "/assets/index-abc.js"},
        {"//assets/./index-abc.js", "/assets/index-abc.js"},
        {"/assets/index%2Dabc.js", "/assets/index-abc.js"},
        {"/videos/.gitkeep", "/videos/.gitkeep"},
        // Routes of the single-page front end get the page, a folder its index.
        {"/mods/browse", "/index.html"},
        {"/docs", "/docs/index.html"},
        // A missing file with an extension is missing, also when only the
        // case of its name differs from a stored key.
        {"/audio/woosh1.mp3", "<not found>"},
        {"/assets/other.js", "<not found>"},
        {"/assets/../index.html", "<bad path>"},
        {"/a%00b", "<bad path>"},
        {"/a%zz", "<bad path>"},
        {"/a%2", "<bad path>"},
    };
    for (const auto& c : cases) EXPECT_EQ(key_for(c.request), c.key) << c.request;
}

// The fallback for routes depends on /index.html being in the table; without it the lookup must
// fail rather than return some other entry.
TEST(EmbeddedAssets, WithoutAPageShellARouteIsNotFound) {
    const std::array<EmbeddedFile, 1> table = {{{"/app.js", kNone, 1, 0}}};
    EXPECT_FALSE(resolve_embedded(table, "/route"));
}

TEST(EmbeddedAssets, MimeByContentThenExtension) {
    // Content wins over the .bin extension. The length 12 is given because the literal starts with
    // NUL bytes, which would otherwise end the string at once: four size bytes plus the eight of
    // "ftypisom".
    EXPECT_EQ(mime_for("/videos/Default.bin", std::string("\0\0\0\x20" "ftypisom", 12)), "video/mp4");
    EXPECT_EQ(mime_for("/audio/x.MP3", "ID3\x04"), "audio/mpeg");
    EXPECT_EQ(mime_for("/audio/x.mp3", "\xff\xfb\x90\x00"), "audio/mpeg");
    EXPECT_EQ(mime_for("/assets/index.js", "const a"), "text/javascript");
    EXPECT_EQ(mime_for("/index.html", "<!doctype"), "text/html");
    EXPECT_EQ(mime_for("/assets/x.CSS", ""), "text/css");
    EXPECT_EQ(mime_for("/logo.svg", "<svg"), "image/svg+xml");
    EXPECT_EQ(mime_for("/videos/manifest.json", "{"), "application/json");
    // The leading dot of .gitkeep does not start an extension, so the generic type is used.
    EXPECT_EQ(mime_for("/videos/.gitkeep", "\r\n"), "application/octet-stream");
}

TEST(EmbeddedAssets, BrotliRoundTripAndCorruptStream) {
    // "hello" compressed by the brotli tool at quality 11.
    const unsigned char hello[] = {0x0f, 0x02, 0x80, 0x68, 0x65, 0x6c, 0x6c, 0x6f, 0x03};
    auto text = brotli_decode(hello, 5);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "hello");
    EXPECT_FALSE(brotli_decode(hello, 4));  // the size the table recorded must match
    const unsigned char junk[] = {0xff, 0x00, 0x12};
    EXPECT_FALSE(brotli_decode(junk, 3));
}

// The tag goes right after the opening head tag because a policy in a meta element does not cover
// content that precedes it.
TEST(EmbeddedAssets, PolicyGoesIntoTheHead) {
    EXPECT_EQ(with_csp_meta("<html><head><title>x</title></head></html>", "default-src 'self'"),
              "<html><head><meta http-equiv=\"Content-Security-Policy\" content=\"default-src "
              "'self'\"><title>x</title></head></html>");
    // The tag name matches in upper case and with attributes.
    EXPECT_EQ(with_csp_meta("<HEAD lang=x><header></header>", "p"),
              "<HEAD lang=x><meta http-equiv=\"Content-Security-Policy\" content=\"p\"><header></header>");
    // A header element is not a head; with no head present, the policy is put at the very front.
    EXPECT_EQ(with_csp_meta("<header>x</header>", "p"),
              "<meta http-equiv=\"Content-Security-Policy\" content=\"p\"><header>x</header>");
}

}  // namespace
}  // namespace qv::shell
