// Pictures of the sizes screens and cameras make, through the commands the
// page calls for them: import as a background (which takes its accent), the
// display copy and the thumbnail, the accent again, and version-tile
// artwork fetched from an artwork host. Each runs in this process, as in the
// window's, so a scaler that aborts ends the test binary.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include <webp/encode.h>

#include "app/dispatcher.h"
#include "kit/exif_orientation.h"
#include "kit/fake_server.h"
#include "kit/recording_shell.h"
#include "kit/run_command.h"
#include "kit/scoped_endpoints.h"
#include "kit/temp_home.h"
#include "media/backgrounds.h"
#include "media/media_fixture.h"
#include "platform/base64.h"
#include "platform/image.h"
#include "platform/process.h"
#include "platform/store_file.h"
#include "records/json.h"

namespace qv {
namespace {

using test::TestCa;

struct Size {
    uint32_t w, h;
};

// Screens, photos and the sizes that ended the program before.
constexpr Size kSizes[] = {
    {1680, 1050}, {1920, 1080}, {2560, 1440}, {3840, 2160}, {1366, 768}, {1500, 1000}, {1800, 1200}, {2003, 1127},
    {4000, 3000}, {300, 200},   {600, 338},   {700, 300},   {620, 270},  {1487, 1000}, {3024, 4032}, {1080, 1920},
    {59, 73},     {73, 59},     {5000, 60},
};

std::string label_of(Size s, const char* ext) { return std::to_string(s.w) + "x" + std::to_string(s.h) + "." + ext; }

// Every size as PNG and JPEG, made once for the test binary by one ffmpeg
// run (a test pattern scaled to each size; PNG barely compressed: speed).
const std::filesystem::path& pictures() {
    static const std::filesystem::path dir = [] {
        const auto d = test::global_home()->root() / "picture-sizes";
        std::vector<std::string> args{"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                      "testsrc2=s=4000x3000,format=rgb24"};
        for (const Size s : kSizes)
            for (const char* ext : {"png", "jpg"}) {
                const std::string scale = "scale=" + std::to_string(s.w) + ":" + std::to_string(s.h);
                for (const std::string& a : {std::string("-vf"), scale, std::string("-frames:v"), std::string("1"),
                                             std::string("-update"), std::string("1"), std::string("-compression_level"),
                                             std::string("1"), std::string("-q:v"), std::string("4"),
                                             (d / label_of(s, ext)).string()})
                    args.push_back(a);
            }
        EXPECT_TRUE(create_dirs(d));
        auto r = run_process("ffmpeg", args, ProcessOptions{.timeout = std::chrono::seconds(300)});
        EXPECT_TRUE(r && r->status.success()) << (r ? r->err : r.error());
        return d;
    }();
    return dir;
}

std::pair<uint32_t, uint32_t> fit(Size s, uint32_t side) {
    if (std::max(s.w, s.h) <= side) return {s.w, s.h};
    const double f = std::min(double(side) / s.w, double(side) / s.h);
    return {std::max<uint32_t>(1, uint32_t(std::lround(s.w * f))), std::max<uint32_t>(1, uint32_t(std::lround(s.h * f)))};
}

std::pair<uint32_t, uint32_t> dims_of_file(const std::string& path) {
    return image_dimensions(read_file(path).value_or("")).value_or(std::pair<uint32_t, uint32_t>{0, 0});
}

class PictureSizes : public test::HomeTest {
protected:
    CommandReply run(std::string name, const json::Value& args) {
        return test::run_command(app, std::move(name), json::dump_compact(args));
    }
    json::Value reply_json(const CommandReply& r) { return r ? json::parse(*r).value_or(json::Value()) : json::Value(); }

    test::RecordingShell shell;
    AppContext app{shell};
};

TEST_F(PictureSizes, BackgroundsOfEverySizeGiveTheirCopiesAndAccent) {
    for (const Size s : kSizes)
        for (const char* ext : {"png", "jpg"}) {
            const std::string label = label_of(s, ext);
            const auto source = pictures() / label;

            auto imported = run("import_background_from_path", {{"sourcePath", source.string()}});
            ASSERT_TRUE(imported) << label << ": " << imported.error();
            const json::Value media = reply_json(imported);
            const std::string path = media.value("path", "");
            ASSERT_FALSE(path.empty()) << *imported;
            EXPECT_TRUE(media.value("accent_color", json::Value()).is_string()) << label << ": " << *imported;

            for (auto [kind, side] : {std::pair{"display", 1280u}, std::pair{"thumb", 256u}}) {
                auto r = run("resolve_playback_image_src", {{"path", path}, {"kind", kind}});
                ASSERT_TRUE(r) << label << " " << kind << ": " << r.error();
                EXPECT_EQ(dims_of_file(reply_json(r).value("src", "")), fit(s, side)) << label << " " << kind;
            }
            auto accent = run("extract_background_accent", {{"path", path}});
            ASSERT_TRUE(accent) << accent.error();
            EXPECT_EQ(reply_json(accent), media.value("accent_color", json::Value())) << label;
        }
}

TEST_F(PictureSizes, ABackgroundThatCannotBeReadGivesAReason) {
    const auto dir = home().root() / "in";
    ASSERT_TRUE(create_dirs(dir));
    struct Case {
        const char* name;
        std::string bytes;
        const char* error;
    } cases[] = {
        {"cut.png", encode_png(RgbaImage(64, 64))->substr(0, 60), "Invalid image: "},
        {"cut.jpg", encode_jpeg(RgbaImage(64, 64), 80)->substr(0, 300), "Invalid image: "},
        {"noise.jpg", std::string(2000, '\x5a'), "Unsupported image format"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(write_file_atomic(dir / c.name, c.bytes));
        auto imported = run("import_background_from_path", {{"sourcePath", (dir / c.name).string()}});
        ASSERT_TRUE(imported) << c.name << ": " << imported.error();
        const json::Value media = reply_json(imported);
        EXPECT_FALSE(media.contains("accent_color")) << c.name;
        for (const char* kind : {"display", "thumb"}) {
            auto r = run("resolve_playback_image_src", {{"path", media.value("path", "")}, {"kind", kind}});
            ASSERT_FALSE(r) << c.name << " " << kind;
            EXPECT_TRUE(r.error().starts_with(c.error)) << c.name << ": " << r.error();
        }
    }
}

// A phone's photo as stored: on its side, grey with one corner marked red.
// Each of the eight orientations a camera writes, in JPEG (APP1) and PNG
// (eXIf) and in either byte order, comes out of the import, the display copy
// and the thumbnail turned as a viewer shows it; a WebP's EXIF (after its
// image data) is not read, as the window's engine does not read it.
TEST_F(PictureSizes, APhotoIsTurnedAsItsExifOrientationSays) {
    constexpr uint32_t kW = 1600, kH = 1200, kMark = 160;
    RgbaImage stored(kW, kH);
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
            uint8_t* p = stored.at(x, y);
            const bool mark = x < kMark && y < kMark;
            p[0] = mark ? 230 : 128, p[1] = mark ? 20 : 128, p[2] = mark ? 20 : 128, p[3] = 255;
        }
    const std::string jpeg = *encode_jpeg(stored, 90), png = *encode_png(stored);
    uint8_t* webp_out = nullptr;
    const size_t webp_size = WebPEncodeLosslessRGBA(stored.pixels.data(), int(kW), int(kH), int(kW * 4), &webp_out);
    ASSERT_GT(webp_size, 0u);
    const std::string webp(reinterpret_cast<const char*>(webp_out), webp_size);
    WebPFree(webp_out);

    // Where the stored picture's first corner is shown, for orientations 1 to 8.
    enum Corner { TopLeft, TopRight, BottomRight, BottomLeft };
    constexpr Corner kShownAt[] = {TopLeft, TopRight, BottomRight, BottomLeft, TopLeft, TopRight, BottomRight, BottomLeft};
    auto marked_corner = [](const RgbaImage& img) {
        int found = -1, count = 0;
        const std::pair<uint32_t, uint32_t> at[] = {
            {2, 2}, {img.width - 3, 2}, {img.width - 3, img.height - 3}, {2, img.height - 3}};
        for (int c = 0; c < 4; ++c) {
            const uint8_t* p = img.at(at[c].first, at[c].second);
            if (p[0] > 180 && p[1] < 80) found = c, ++count;
        }
        return count == 1 ? found : -1;
    };

    const auto dir = home().root() / "photos";
    ASSERT_TRUE(create_dirs(dir));
    for (int o = 1; o <= 8; ++o)
        for (const char* form : {"jpg", "jpg-le", "png", "png-le", "webp"}) {
            const std::string f = form;
            const bool little = f.ends_with("-le"), is_webp = f == "webp";
            const std::string label = "orientation " + std::to_string(o) + " " + f;
            const std::string bytes = f.starts_with("jpg") ? test::jpeg_with_orientation(jpeg, o, little)
                                      : is_webp            ? test::webp_with_orientation(webp, kW, kH, o)
                                                           : test::png_with_orientation(png, o, little);
            const auto source = dir / (std::to_string(o) + "-" + f + "." + f.substr(0, f.find('-')));
            ASSERT_TRUE(write_file_atomic(source, bytes));

            auto imported = run("import_background_from_path", {{"sourcePath", source.string()}});
            ASSERT_TRUE(imported) << label << ": " << imported.error();
            const bool turns = o >= 5 && !is_webp;
            for (auto [kind, side] : {std::pair{"display", 1280u}, std::pair{"thumb", 256u}}) {
                auto r = run("resolve_playback_image_src", {{"path", reply_json(imported).value("path", "")}, {"kind", kind}});
                ASSERT_TRUE(r) << label << " " << kind << ": " << r.error();
                auto copy = decode_image(read_file(reply_json(r).value("src", "")).value_or(""));
                ASSERT_TRUE(copy) << label << " " << kind << ": " << copy.error();
                const auto [w, h] = fit(turns ? Size{kH, kW} : Size{kW, kH}, side);
                EXPECT_EQ(copy->width, w) << label << " " << kind;
                EXPECT_EQ(copy->height, h) << label << " " << kind;
                EXPECT_EQ(marked_corner(*copy), is_webp ? TopLeft : kShownAt[o - 1]) << label << " " << kind;
            }
        }
}

// A picture whose header alone says it can never be decoded is refused at
// import with the text its display gives (a lossless WebP costs its full
// size whatever it is shown at, and is held to less than other pictures);
// one the display takes is imported.
TEST_F(PictureSizes, APictureThatCanNeverBeShownIsRefusedAtImport) {
    // A lossless WebP claiming `w` x `h` in its header (14 bits a side, less one).
    auto lossless_claiming = [](uint32_t w, uint32_t h) {
        RgbaImage small(4, 4);
        uint8_t* out = nullptr;
        const size_t n = WebPEncodeLosslessRGBA(small.pixels.data(), 4, 4, 16, &out);
        std::string bytes(reinterpret_cast<const char*>(out), n);
        WebPFree(out);
        const uint32_t bits = (w - 1) | (h - 1) << 14 | uint32_t(uint8_t(bytes[25]) >> 4) << 28;
        for (int i = 0; i < 4; ++i) bytes[21 + size_t(i)] = char(bits >> (8 * i) & 0xff);
        return bytes;
    };
    std::string huge_png = *encode_png(RgbaImage(4, 4));
    huge_png.replace(16, 8, std::string("\x00\x00\xEA\x60\x00\x00\xEA\x60", 8));  // 60000 x 60000
    struct Case {
        const char* name;
        std::string bytes;
        std::string refusal;  // empty: imported
    } cases[] = {
        {"lossless.webp", lossless_claiming(8000, 7000), "Image too large: 8000 x 7000 pixels (at most 50000000 in all)"},
        {"lossless-wide.webp", lossless_claiming(16384, 3100),
         "Image too large: 16384 x 3100 pixels (at most 50000000 in all)"},
        {"huge.png", huge_png, "Image too large: 60000 x 60000 pixels (at most 100000000 in all)"},
        {"lossless-at-cap.webp", lossless_claiming(10000, 5000), ""},
    };
    const auto dir = home().root() / "in";
    ASSERT_TRUE(create_dirs(dir));
    ASSERT_TRUE(create_dirs(backgrounds_dir()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(write_file_atomic(dir / c.name, c.bytes));
        if (c.refusal.empty()) {
            EXPECT_TRUE(run("import_background_from_path", {{"sourcePath", (dir / c.name).string()}}));
            continue;
        }
        // The text the display gives for the file in the library.
        const auto kept = backgrounds_dir() / c.name;
        ASSERT_TRUE(write_file_atomic(kept, c.bytes));
        auto shown = run("resolve_playback_image_src", {{"path", kept.string()}, {"kind", "display"}});
        ASSERT_FALSE(shown);
        EXPECT_EQ(shown.error(), c.refusal);
        std::error_code ec;
        std::filesystem::remove(kept, ec);

        auto imported = run("import_background_from_path", {{"sourcePath", (dir / c.name).string()}});
        ASSERT_FALSE(imported);
        EXPECT_EQ(imported.error(), c.refusal);
    }
    // Nothing refused was kept in the library.
    auto listed = run("list_backgrounds", json::Value::object());
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(reply_json(listed).size(), 1u) << *listed;
}

class TileSizes : public test::HomeTest {
protected:
    void SetUp() override {
        HomeTest::SetUp();
        endpoints_.emplace([&](Endpoints& e) {
            e.ca_file = TestCa::shared().cert_file().string();
            e.resolve = {server.resolve_entry("art.minecraft.net")};
            e.artwork_allowed_hosts = {"minecraft.net"};
        });
    }
    void TearDown() override {
        endpoints_.reset();
        HomeTest::TearDown();
    }
    test::FakeServer server{TestCa::shared().issue({"art.minecraft.net"})};
    std::optional<test::ScopedEndpoints> endpoints_;
    test::RecordingShell shell;
    AppContext app{shell};
};

TEST_F(TileSizes, ArtworkOfEverySizeBecomesOneTile) {
    for (const Size s : kSizes)
        for (const char* ext : {"png", "jpg"}) {
            const std::string name = label_of(s, ext);
            auto bytes = read_file(pictures() / name);
            ASSERT_TRUE(bytes);
            server.serve("/" + name, *bytes, std::string("image/") + ext);
            auto r = test::run_command(app, "fetch_version_tile_image",
                                       json::dump_compact(json::Value{{"url", server.origin_for("art.minecraft.net") + "/" + name}}));
            ASSERT_TRUE(r) << name << ": " << r.error();
            auto jpeg = base64::decode(json::parse(*r)->get<std::string>());
            ASSERT_TRUE(jpeg) << name;
            EXPECT_EQ(image_dimensions(*jpeg), (std::pair<uint32_t, uint32_t>{512, 216})) << name;
        }
}

}  // namespace
}  // namespace qv
