// Videos whose own index or header claims far more than the file holds: a
// few hundred bytes of MP4 tables that promise 89 million samples, fragments
// and edit lists that multiply them, Matroska track entries of two bytes
// each. Opening them costs the window's decoder, and the ffprobe and ffmpeg
// an import runs for the accent, a bounded amount of memory; ordinary videos
// of every container still play and still give their accent.
#include <sys/resource.h>

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/child_process.h"
#include "kit/recording_shell.h"
#include "kit/temp_home.h"
#include "media/backgrounds.h"
#include "media/media_fixture.h"
#include "platform/store_file.h"
#include "platform/video_decoder.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

constexpr size_t kBound = 300u << 20;

// ------------------------------------------------------------ MP4 boxes

std::string be(uint64_t v, int bytes) {
    std::string out(static_cast<size_t>(bytes), '\0');
    for (int i = bytes - 1; i >= 0; --i, v >>= 8) out[static_cast<size_t>(i)] = static_cast<char>(v & 0xff);
    return out;
}
std::string box(std::string_view type, const std::string& body) {
    return be(8 + body.size(), 4) + std::string(type) + body;
}
std::string full(std::string_view type, uint32_t flags, const std::string& body) {
    return box(type, be(flags, 4) + body);
}
const std::string kMatrix = be(0x10000, 4) + be(0, 12) + be(0x10000, 4) + be(0, 12) + be(0x40000000, 4);

// A 64 x 64 H.264 track whose tables claim `samples` samples of one byte in
// one chunk at `data` (all in a few dozen bytes), with `edits` edit-list
// entries each covering all of them.
std::string track(uint32_t id, uint32_t samples, uint32_t data, uint32_t edits) {
    const std::string avcc = box("avcC", "\x01\x42\x00\x1e\xff\xe1" + be(4, 2) + "\x67\x42\x00\x1e" + "\x01" + be(4, 2) +
                                             std::string("\x68\xce\x3c\x80", 4));
    const std::string avc1 = box("avc1", be(0, 6) + be(1, 2) + be(0, 16) + be(64, 2) + be(64, 2) + be(0x480000, 4) +
                                             be(0x480000, 4) + be(0, 4) + be(1, 2) + be(0, 32) + be(0x18, 2) +
                                             be(0xffff, 2) + avcc);
    const std::string stbl =
        box("stbl", full("stsd", 0, be(1, 4) + avc1) + full("stts", 0, be(1, 4) + be(samples, 4) + be(1, 4)) +
                        full("stsc", 0, be(1, 4) + be(1, 4) + be(samples, 4) + be(1, 4)) +
                        full("stsz", 0, be(1, 4) + be(samples, 4)) + full("stco", 0, be(1, 4) + be(data, 4)));
    const std::string minf = box("minf", full("vmhd", 1, be(0, 8)) +
                                             box("dinf", full("dref", 0, be(1, 4) + full("url ", 1, ""))) + stbl);
    const std::string mdia = box("mdia", full("mdhd", 0, be(0, 8) + be(1000, 4) + be(samples, 4) + be(0x55c4, 2) + be(0, 2)) +
                                             full("hdlr", 0, be(0, 4) + "vide" + be(0, 12) + std::string("v\0", 2)) + minf);
    std::string edts;
    if (edits > 0) {
        std::string entries;
        for (uint32_t i = 0; i < edits; ++i) entries += be(samples, 4) + be(0, 4) + be(0x10000, 4);
        edts = box("edts", full("elst", 0, be(edits, 4) + entries));
    }
    const std::string tkhd = full("tkhd", 3, be(0, 8) + be(id, 4) + be(0, 4) + be(samples, 4) + be(0, 16) + kMatrix +
                                                 be(64 << 16, 4) + be(64 << 16, 4));
    return box("trak", tkhd + edts + mdia);
}

std::string mvhd(uint32_t next_track) {
    return full("mvhd", 0, be(0, 8) + be(1000, 4) + be(0, 4) + be(0x10000, 4) + be(0x100, 2) + be(0, 10) + kMatrix +
                               be(0, 24) + be(next_track, 4));
}

const std::string kFtyp = box("ftyp", "isom" + be(512, 4) + "isomiso2avc1mp41");
const std::string kMdat = box("mdat", std::string(64, '\0'));

std::string mp4(int tracks, uint32_t samples, uint32_t edits) {
    std::string moov = mvhd(static_cast<uint32_t>(tracks) + 1);
    for (int i = 0; i < tracks; ++i)
        moov += track(static_cast<uint32_t>(i) + 1, samples, static_cast<uint32_t>(kFtyp.size() + 8), edits);
    return kFtyp + kMdat + box("moov", moov);
}

// An empty track and one fragment whose run claims `samples` samples with
// no field of their own, so that none takes a byte of the file.
std::string fragmented(uint32_t samples) {
    const std::string moov = box("moov", mvhd(2) + track(1, 0, 0, 0) +
                                             box("mvex", full("trex", 0, be(1, 4) + be(1, 4) + be(1, 4) + be(1, 4) + be(0, 4))));
    const std::string traf = box("traf", full("tfhd", 0x020000, be(1, 4)) + full("trun", 0, be(samples, 4)));
    return kFtyp + moov + box("moof", full("mfhd", 0, be(1, 4)) + traf) + kMdat;
}

// ------------------------------------------------------- Matroska elements

std::string vint(uint64_t n) {
    int len = 1;
    while (len < 8 && n >= (uint64_t{1} << (7 * len)) - 1) ++len;
    return be(n | uint64_t{1} << (7 * len), len);
}
std::string el(const std::string& id, const std::string& body) { return id + vint(body.size()) + body; }

// One real track, then `empty` track entries of two bytes each; `lead`
// stands between the EBML header and the segment.
std::string matroska(size_t empty, const std::string& lead = "") {
    const std::string ebml = el("\x1a\x45\xdf\xa3", el("\x42\x86", "\x01") + el("\x42\xf7", "\x01") + el("\x42\xf2", "\x04") +
                                                        el("\x42\xf3", "\x08") + el("\x42\x82", "matroska") +
                                                        el("\x42\x87", "\x04") + el("\x42\x85", "\x02"));
    const std::string info = el("\x15\x49\xa9\x66", el("\x2a\xd7\xb1", be(1000000, 3)));
    const std::string video = el("\xe0", el("\xb0", "\x40") + el("\xba", "\x40"));
    std::string entries = el("\xae", el("\xd7", "\x01") + el("\x83", "\x01") + el("\x86", "V_MPEG4/ISO/AVC") + video);
    for (size_t i = 0; i < empty; ++i) entries += "\xae\x80";
    const std::string cluster = el("\x1f\x43\xb6\x75", el("\xe7", std::string(1, '\0')) +
                                                           el("\xa3", std::string("\x81\x00\x00\x80", 4) + std::string(16, '\0')));
    return ebml + lead + "\x18\x53\x80\x67" + std::string("\x01\xff\xff\xff\xff\xff\xff\xff", 8) + info +
           el("\x16\x54\xae\x6b", entries) + cluster;
}

// -------------------------------------------------------------- measuring

// Runs `body` in a child whose address space may grow to a few gigabytes
// (so a regression shows as a figure, not as a machine out of memory).
test::ChildCost measured(const std::function<std::string()>& body) {
    return test::cost_of_child([&] {
        const rlimit generous{size_t{3} << 30, size_t{3} << 30};
        ::setrlimit(RLIMIT_AS, &generous);
        return body();
    });
}

std::string decode(const fs::path& file) {
    auto opened = VideoDecoder::open(VideoInput{.fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC), .bytes = nullptr});
    if (!opened) return opened.error();
    std::vector<uint8_t> px(video_buffer_size(64, 36));
    int frames = 0;
    for (; frames < 5; ++frames) {
        auto f = (*opened)->next_frame();
        if (!f) return f.error();
        if (!*f) break;
        if (!(*opened)->draw_cover(px.data(), video_stride(64), 64, 36)) return std::string("not drawn");
    }
    return "played " + std::to_string(frames) + " frames";
}

// The import as the page asks for it: the file copied in and its accent read.
std::string import(const fs::path& file) {
    test::RecordingShell shell;
    auto imported = import_background_from_path(shell, file.string());
    if (!imported) return "not imported: " + imported.error();
    return "accent " + imported->accent_color.value_or("none");
}

bool reddish(const std::string& text) {
    return text.size() == 14 && text.starts_with("accent #") && text.substr(8, 2) >= "e0" && text.substr(10, 2) <= "20" &&
           text.substr(12, 2) <= "20";
}

class VideoIndexTest : public test::HomeTest {};

TEST_F(VideoIndexTest, HostileIndexesCostBoundedMemoryInTheDecoderAndTheImport) {
    const fs::path dir = home().root() / "hostile";
    ASSERT_TRUE(create_dirs(dir));
    const std::vector<std::pair<std::string, std::string>> files = {
        {"89-million-samples.mp4", mp4(1, 89'000'000, 0)},
        {"four-tracks.mp4", mp4(4, 89'000'000, 0)},
        {"fragment.mp4", fragmented(89'000'000)},
        {"edit-lists.mov", mp4(1, 200'000, 500)},
        {"track-entries.mkv", matroska(500'000)},
        {"void-first.webm", matroska(500'000, el("\xec", std::string(16, '\0')))},
    };
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name + " (" + std::to_string(bytes.size()) + " bytes)");
        ASSERT_TRUE(write_file_atomic(dir / name, bytes));
        const test::ChildCost decoded = measured([&] { return decode(dir / name); });
        EXPECT_TRUE(decoded.text.starts_with("Invalid video: ")) << decoded.text;
        EXPECT_LT(decoded.peak_growth, kBound) << "decoder: " << (decoded.peak_growth >> 20) << " MB";
        const test::ChildCost imported = measured([&] { return import(dir / name); });
        EXPECT_EQ(imported.text, "accent none");
        EXPECT_LT(imported.peak_growth, kBound) << "import: " << (imported.peak_growth >> 20) << " MB";
        EXPECT_LT(imported.tool_peak, kBound) << "ffprobe/ffmpeg: " << (imported.tool_peak >> 20) << " MB";
    }
}

// The claims of one track swept from ordinary to absurd, with and without
// edit lists: whatever the decoder does with each (a file of one byte a
// sample plays no frame), it stays within the bound, and a claim a long
// ordinary video makes (up to a million samples, one edit) is never refused
// for its index.
TEST_F(VideoIndexTest, ClaimsSweptFromOrdinaryToAbsurdStayBounded) {
    const fs::path dir = home().root() / "sweep";
    ASSERT_TRUE(create_dirs(dir));
    for (uint32_t samples : {1u, 1'000u, 100'000u, 1'000'000u, 3'000'000u, 30'000'000u, 300'000'000u, 0xffff'fff0u})
        for (uint32_t edits : {0u, 1u, 3u, 50u}) {
            const std::string name = std::to_string(samples) + "x" + std::to_string(edits) + ".mp4";
            SCOPED_TRACE(name);
            ASSERT_TRUE(write_file_atomic(dir / name, mp4(1, samples, edits)));
            const test::ChildCost decoded = measured([&] { return decode(dir / name); });
            EXPECT_LT(decoded.peak_growth, kBound) << (decoded.peak_growth >> 20) << " MB: " << decoded.text;
            if (samples <= 1'000'000 && edits <= 1) {
                EXPECT_EQ(decoded.text.find("its index would need"), std::string::npos) << decoded.text;
            }
        }
}

TEST_F(VideoIndexTest, OrdinaryVideosOfEveryContainerPlayAndGiveTheirAccent) {
    const fs::path dir = home().root() / "ordinary";
    const std::vector<std::string> x264 = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
    auto with = [](std::vector<std::string> a, std::initializer_list<std::string> more) {
        a.insert(a.end(), more);
        return a;
    };
    // Red with a moving pattern in a corner, so the frames are not all alike.
    auto red = [](const char* size, int seconds) {
        return std::string("color=c=red:s=") + size + ":r=10:d=" + std::to_string(seconds) +
               "[bg];testsrc2=s=64x64:r=10:d=" + std::to_string(seconds) + "[fg];[bg][fg]overlay";
    };
    struct Form {
        std::string name;
        std::string lavfi;
        std::vector<std::string> args;
    };
    const std::vector<Form> forms = {
        {"1080p.mp4", red("1920x1080", 1), x264},
        {"4k.mp4", red("3840x2160", 1), x264},
        {"vp9.webm", red("1280x720", 1), {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-pix_fmt", "yuv420p"}},
        {"h264.mkv", red("640x360", 1), x264},
        {"quicktime.mov", red("640x360", 1), x264},
        {"fragmented.mp4", red("640x360", 2), with(x264, {"-movflags", "frag_keyframe+empty_moov", "-g", "5"})},
        // A transport stream under a name the import takes: it is told by its bytes. (Key frames
        // close together: ffmpeg finds no frame after a seek into a transport stream's long one.)
        {"transport.mp4", red("640x360", 1), with(x264, {"-g", "2", "-f", "mpegts"})},
        // Half an hour at 60 frames a second with its sound: long for a background.
        {"half-hour.mp4", "color=c=red:s=16x16:r=60:d=1800",
         {"-f", "lavfi", "-i", "sine=d=1800", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a",
          "aac"}},
    };
    for (const Form& f : forms) {
        SCOPED_TRACE(f.name);
        test::ffmpeg_make(dir / f.name, f.lavfi, f.args);
        const test::ChildCost decoded = measured([&] { return decode(dir / f.name); });
        EXPECT_EQ(decoded.text, "played 5 frames");
        EXPECT_LT(decoded.peak_growth, kBound) << (decoded.peak_growth >> 20) << " MB";
        const test::ChildCost imported = measured([&] { return import(dir / f.name); });
        EXPECT_TRUE(reddish(imported.text)) << imported.text;
    }
}

}  // namespace
}  // namespace qv
