// Videos whose own index or header makes a demuxer build far more than the
// file holds: a few hundred bytes of MP4 tables that promise 89 million
// samples, fragments and edit lists that multiply them, a thousand tracks
// with twenty thousand empty fragments or one segment index, a thousand tiny
// H.264 or HEVC tracks, an Ogg of a thousand Theora streams named .webm,
// Matroska track entries of two bytes each and attachments. Opening them
// costs the window's decoder, the child that measures a file before it is
// opened, and the ffprobe and ffmpeg an import or a proxy runs a bounded
// amount of memory; ordinary videos of every container, long recordings with
// many tracks among them, still play and still give their accent.
#include <sys/resource.h>

#include <fcntl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "kit/child_process.h"
#include "kit/recording_shell.h"
#include "kit/temp_home.h"
#include "media/backgrounds.h"
#include "media/media_fixture.h"
#include "media/video_playback.h"
#include "platform/paths.h"
#include "platform/store_file.h"
#include "platform/video_check.h"
#include "platform/video_decoder.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

constexpr size_t kBound = 300u << 20;
// The children that read the file (the measuring one, ffprobe, ffmpeg): the
// measuring child's bound on what it holds, and what its libraries take.
constexpr size_t kChildBound = kVideoCheckMemory + (64u << 20);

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

// A track's sample description: its entry's type, and its configuration box.
struct SampleEntry {
    std::string type;    // "avc1", "hev1"
    std::string config;  // the whole box ("avcC", "hvcC")
};
// A configuration too short to hold a picture's parameters.
const SampleEntry kFakeAvc{"avc1", box("avcC", "\x01\x42\x00\x1e\xff\xe1" + be(4, 2) + "\x67\x42\x00\x1e" + "\x01" +
                                                   be(4, 2) + std::string("\x68\xce\x3c\x80", 4))};

// A 64 x 64 picture track whose tables claim `samples` samples of
// `sample_size` bytes in one chunk at `data` (all in a few dozen bytes), with
// `edits` edit-list entries each covering all of them.
std::string track(uint32_t id, uint32_t samples, uint32_t data, uint32_t edits, const SampleEntry& entry = kFakeAvc,
                  uint32_t sample_size = 1) {
    const std::string visual = box(entry.type, be(0, 6) + be(1, 2) + be(0, 16) + be(64, 2) + be(64, 2) + be(0x480000, 4) +
                                                   be(0x480000, 4) + be(0, 4) + be(1, 2) + be(0, 32) + be(0x18, 2) +
                                                   be(0xffff, 2) + entry.config);
    const std::string stbl =
        box("stbl", full("stsd", 0, be(1, 4) + visual) + full("stts", 0, be(1, 4) + be(samples, 4) + be(1, 4)) +
                        full("stsc", 0, be(1, 4) + be(1, 4) + be(samples, 4) + be(1, 4)) +
                        full("stsz", 0, be(sample_size, 4) + be(samples, 4)) + full("stco", 0, be(1, 4) + be(data, 4)));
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

// `tracks` tracks of `picture` (a raw coded frame whose parameter sets serve
// as each track's configuration too), each its one sample.
std::string mp4_pictures(int tracks, const std::string& type, const std::string& config, const std::string& picture) {
    const SampleEntry entry{type, box(config, picture)};
    const std::string mdat = box("mdat", picture);
    std::string moov = mvhd(static_cast<uint32_t>(tracks) + 1);
    for (int i = 0; i < tracks; ++i)
        moov += track(static_cast<uint32_t>(i) + 1, 1, static_cast<uint32_t>(kFtyp.size() + 8), 0, entry,
                      static_cast<uint32_t>(picture.size()));
    return kFtyp + mdat + box("moov", moov);
}

// `tracks` empty tracks, then `moofs` empty fragment boxes: each fragment
// the demuxer indexes takes an entry for every track.
std::string empty_fragments(int tracks, int moofs) {
    std::string moov = mvhd(static_cast<uint32_t>(tracks) + 1);
    for (int i = 0; i < tracks; ++i) moov += track(static_cast<uint32_t>(i) + 1, 0, 0, 0);
    std::string out = kFtyp + box("moov", moov);
    for (int i = 0; i < moofs; ++i) out += box("moof", "");
    return out + kMdat;
}

// `tracks` empty tracks and one segment index of `references` references.
std::string segment_index(int tracks, int references) {
    std::string moov = mvhd(static_cast<uint32_t>(tracks) + 1);
    for (int i = 0; i < tracks; ++i) moov += track(static_cast<uint32_t>(i) + 1, 0, 0, 0);
    std::string refs;
    for (int i = 0; i < references; ++i) refs += be(100, 4) + be(1000, 4) + be(0x90000000u, 4);
    const std::string sidx =
        full("sidx", 0, be(1, 4) + be(1000, 4) + be(0, 4) + be(0, 4) + be(0, 2) + be(static_cast<uint64_t>(references), 2) + refs);
    return kFtyp + box("moov", moov) + sidx + kMdat;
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

const std::string kEbml = el("\x1a\x45\xdf\xa3", el("\x42\x86", "\x01") + el("\x42\xf7", "\x01") + el("\x42\xf2", "\x04") +
                                                     el("\x42\xf3", "\x08") + el("\x42\x82", "matroska") +
                                                     el("\x42\x87", "\x04") + el("\x42\x85", "\x02"));
const std::string kSegmentOfUnknownSize = "\x18\x53\x80\x67" + std::string("\x01\xff\xff\xff\xff\xff\xff\xff", 8);
const std::string kInfo = el("\x15\x49\xa9\x66", el("\x2a\xd7\xb1", be(1000000, 3)));

// `tracks` tracks of `picture` (a raw coded frame whose parameter sets serve
// as each track's configuration too) under `codec`, each with its frame in
// one cluster.
std::string matroska_pictures(int tracks, const std::string& codec, const std::string& picture) {
    std::string entries, blocks;
    for (int i = 1; i <= tracks; ++i) {
        const auto n = static_cast<uint64_t>(i);
        entries += el("\xae", el("\xd7", be(n, 2)) + el("\x73\xc5", be(n, 2)) + el("\x83", "\x01") + el("\x86", codec) +
                                  el("\x63\xa2", picture) + el("\xe0", el("\xb0", "\x40") + el("\xba", "\x40")));
        blocks += el("\xa3", vint(n) + be(0, 2) + "\x80" + picture);
    }
    return kEbml + kSegmentOfUnknownSize + kInfo + el("\x16\x54\xae\x6b", entries) +
           el("\x1f\x43\xb6\x75", el("\xe7", std::string(1, '\0')) + blocks);
}

// One track of `picture` and an attachment of `size` bytes, written to
// `path` with the attachment's bytes a hole in the file (so the file takes
// no time or disk to make, whatever its size).
void matroska_attachment(const fs::path& path, uint64_t size, const std::string& picture) {
    const std::string track = el("\xae", el("\xd7", "\x01") + el("\x73\xc5", "\x01") + el("\x83", "\x01") +
                                              el("\x86", "V_MPEG4/ISO/AVC") + el("\x63\xa2", picture) +
                                              el("\xe0", el("\xb0", "\x40") + el("\xba", "\x40")));
    const std::string file_head = el("\x46\x6e", "cover.bin") + el("\x46\x60", "application/octet-stream") +
                                  el("\x46\xae", be(1, 1)) + "\x46\x5c" + vint(size);
    // The attachment's and its list's sizes count the hole too.
    const std::string attached = "\x61\xa7" + vint(file_head.size() + size);
    const std::string attachments = "\x19\x41\xa4\x69" + vint(attached.size() + file_head.size() + size);
    const std::string cluster = el("\x1f\x43\xb6\x75", el("\xe7", std::string(1, '\0')) + el("\xa3", "\x81" + be(0, 2) + "\x80" + picture));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << kEbml << kSegmentOfUnknownSize << kInfo << el("\x16\x54\xae\x6b", track) << attachments << attached << file_head;
    out.seekp(static_cast<std::streamoff>(size), std::ios::cur);
    out << cluster;
    ASSERT_TRUE(out.good());
}

// ------------------------------------------------------------------- Ogg

uint32_t ogg_crc(const std::string& page) {
    uint32_t crc = 0;
    for (unsigned char c : page) {
        crc ^= uint32_t{c} << 24;
        for (int i = 0; i < 8; ++i) crc = crc & 0x80000000u ? crc << 1 ^ 0x04c11db7u : crc << 1;
    }
    return crc;
}

// The pages of an Ogg stream as ffmpeg wrote it, each whole.
std::vector<std::string> ogg_pages(const std::string& ogg) {
    std::vector<std::string> pages;
    for (size_t at = 0; at + 27 <= ogg.size() && ogg.compare(at, 4, "OggS") == 0;) {
        const size_t segments = static_cast<unsigned char>(ogg[at + 26]);
        size_t size = 27 + segments;
        for (size_t i = 0; i < segments; ++i) size += static_cast<unsigned char>(ogg[at + 27 + i]);
        pages.push_back(ogg.substr(at, size));
        at += size;
    }
    return pages;
}

// The one logical stream of `ogg` repeated as `streams` streams of their own
// serial numbers: every stream's first page first, as Ogg wants, then the
// rest of each.
std::string ogg_streams(const std::string& ogg, int streams) {
    const std::vector<std::string> pages = ogg_pages(ogg);
    auto as = [](std::string page, int serial) {
        const std::string le = {static_cast<char>(serial & 0xff), static_cast<char>(serial >> 8 & 0xff), '\0', '\0'};
        page.replace(14, 4, le);
        page.replace(22, 4, std::string(4, '\0'));
        const uint32_t crc = ogg_crc(page);
        page.replace(22, 4, {static_cast<char>(crc & 0xff), static_cast<char>(crc >> 8 & 0xff),
                             static_cast<char>(crc >> 16 & 0xff), static_cast<char>(crc >> 24)});
        return page;
    };
    std::string out;
    for (int s = 1; s <= streams && !pages.empty(); ++s) out += as(pages[0], s);
    for (int s = 1; s <= streams; ++s)
        for (size_t i = 1; i < pages.size(); ++i) out += as(pages[i], s);
    return out;
}

// One 64 x 64 red picture coded by `encoder` into a raw stream or container
// `format`, read back whole.
std::string coded(const fs::path& dir, const std::string& encoder, const std::string& format,
                  std::vector<std::string> more = {}) {
    const fs::path out = dir / ("picture-" + encoder + "." + format);
    std::vector<std::string> args = {"-frames:v", "1", "-c:v", encoder, "-f", format};
    args.insert(args.end(), more.begin(), more.end());
    test::ffmpeg_make(out, "color=c=red:s=64x64:r=10", args);
    auto bytes = read_file(out);
    return bytes ? *bytes : std::string();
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

// The proxy the page asks for when a video is too large to play as it is.
std::string proxy(const fs::path& file) {
    auto made = transcode_playback_proxy(file, file.parent_path() / (file.stem().string() + "-proxy.mp4"));
    return made ? std::string("proxy made") : "no proxy: " + made.error();
}

// The program that opens a video through the decoder, as another process.
std::string probe(const fs::path& file) {
    auto run = run_process(QUORVANE_VIDEO_PROBE_PATH, {file.string()}, ProcessOptions{.timeout = std::chrono::minutes(2)});
    return run ? run->out : run.error();
}

// A long recording made cheaply: ten seconds of a tiny red picture at 60
// frames a second and `sound_tracks` quiet sound tracks, repeated by stream
// copy to `minutes`. What it costs a demuxer is its sample count, which is a
// real recording's of that length; its pixels are not.
void long_recording(const fs::path& out, int minutes, int sound_tracks) {
    const fs::path part = out.parent_path() / ("ten-seconds-" + out.filename().string());
    std::vector<std::string> args;
    for (int i = 0; i < sound_tracks; ++i) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=d=10:sample_rate=48000"});
    args.insert(args.end(), {"-map", "0:v"});
    for (int i = 0; i < sound_tracks; ++i) args.insert(args.end(), {"-map", std::to_string(i + 1) + ":a"});
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "8k"});
    test::ffmpeg_make(part, "color=c=red:s=16x16:r=60:d=10", args);
    auto looped = run_process("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-stream_loop",
                                         std::to_string(minutes * 6 - 1), "-i", part.string(), "-map", "0", "-c", "copy",
                                         out.string()},
                              ProcessOptions{.timeout = std::chrono::minutes(5)});
    ASSERT_TRUE(looped) << looped.error();
    ASSERT_TRUE(looped->status.success()) << looped->err;
    fs::remove(part);
}

class VideoIndexTest : public test::HomeTest {};

TEST_F(VideoIndexTest, HostileFilesCostBoundedMemoryInTheDecoderTheImportAndTheProxy) {
    const fs::path dir = home().root() / "hostile";
    ASSERT_TRUE(create_dirs(dir));
    const std::string h264 = coded(dir, "libx264", "h264", {"-preset", "ultrafast"});
    const std::string hevc = coded(dir, "libx265", "hevc", {"-preset", "ultrafast", "-x265-params", "log-level=error"});
    const std::string theora = coded(dir, "libtheora", "ogg");
    ASSERT_FALSE(h264.empty() || hevc.empty() || theora.empty());
    const std::vector<std::pair<std::string, std::string>> files = {
        {"89-million-samples.mp4", mp4(1, 89'000'000, 0)},
        {"four-tracks.mp4", mp4(4, 89'000'000, 0)},
        {"fragment.mp4", fragmented(89'000'000)},
        {"edit-lists.mov", mp4(1, 200'000, 500)},
        {"track-entries.mkv", matroska(500'000)},
        {"void-first.webm", matroska(500'000, el("\xec", std::string(16, '\0')))},
        {"999-tracks-20000-fragments.mp4", empty_fragments(999, 20'000)},
        {"999-tracks-segment-index.mp4", segment_index(999, 20'000)},
        {"999-h264-tracks.mp4", mp4_pictures(999, "avc1", "avcC", h264)},
        {"999-h264-tracks.mkv", matroska_pictures(999, "V_MPEG4/ISO/AVC", h264)},
        {"999-hevc-tracks.mkv", matroska_pictures(999, "V_MPEGH/ISO/HEVC", hevc)},
        // An Ogg under a name the import takes: it is told by its bytes.
        {"999-theora-streams.webm", ogg_streams(theora, 999)},
    };
    std::vector<std::string> names;
    for (const auto& [name, bytes] : files) {
        ASSERT_TRUE(write_file_atomic(dir / name, bytes));
        names.push_back(name);
    }
    matroska_attachment(dir / "attachment-200MB.mkv", uint64_t{200} << 20, h264);
    names.push_back("attachment-200MB.mkv");

    for (const std::string& name : names) {
        SCOPED_TRACE(name + " (" + std::to_string(fs::file_size(dir / name)) + " bytes)");
        const test::ChildCost decoded = measured([&] { return decode(dir / name); });
        EXPECT_NE(decoded.text, "child failed");
        EXPECT_LT(decoded.peak_growth, kBound) << "decoder: " << (decoded.peak_growth >> 20) << " MB: " << decoded.text;
        EXPECT_LT(decoded.tool_peak, kChildBound) << "measuring child: " << (decoded.tool_peak >> 20) << " MB";
        const test::ChildCost imported = measured([&] { return import(dir / name); });
        EXPECT_TRUE(imported.text.starts_with("accent ")) << imported.text;
        EXPECT_LT(imported.peak_growth, kBound) << "import: " << (imported.peak_growth >> 20) << " MB";
        EXPECT_LT(imported.tool_peak, kChildBound) << "import's children: " << (imported.tool_peak >> 20) << " MB";
        const test::ChildCost proxied = measured([&] { return proxy(dir / name); });
        EXPECT_NE(proxied.text, "child failed");
        EXPECT_LT(proxied.tool_peak, kChildBound) << "proxy's children: " << (proxied.tool_peak >> 20) << " MB: " << proxied.text;
    }
}

// The claims of one track swept from ordinary to absurd, with and without
// edit lists: whatever the decoder does with each (a file of one byte a
// sample plays no frame), it stays within the bound, and a claim a long
// ordinary video makes (up to a million samples, one edit) is never refused
// for what it costs.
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
            EXPECT_LT(decoded.tool_peak, kChildBound) << "measuring child: " << (decoded.tool_peak >> 20) << " MB";
            if (samples <= 1'000'000 && edits <= 1) {
                EXPECT_EQ(decoded.text.find("cannot be opened within"), std::string::npos) << decoded.text;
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
        std::string lavfi;  // none: made below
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
        // Long recordings: half an hour at 60 frames a second with four sound tracks, and two
        // hours at 60 with one.
        {"half-hour-four-sound-tracks.mp4", "", {}},
        {"two-hours.mp4", "", {}},
    };
    long_recording(dir / "half-hour-four-sound-tracks.mp4", 30, 4);
    long_recording(dir / "two-hours.mp4", 120, 1);
    for (const Form& f : forms) {
        SCOPED_TRACE(f.name);
        if (!f.lavfi.empty()) test::ffmpeg_make(dir / f.name, f.lavfi, f.args);
        const test::ChildCost decoded = measured([&] { return decode(dir / f.name); });
        EXPECT_EQ(decoded.text, "played 5 frames");
        EXPECT_LT(decoded.peak_growth, kBound) << (decoded.peak_growth >> 20) << " MB";
        EXPECT_LT(decoded.tool_peak, kChildBound) << "measuring child: " << (decoded.tool_peak >> 20) << " MB";
        const test::ChildCost imported = measured([&] { return import(dir / f.name); });
        EXPECT_TRUE(reddish(imported.text)) << imported.text;
        EXPECT_LT(imported.tool_peak, kChildBound) << "import's children: " << (imported.tool_peak >> 20) << " MB";
    }
}

// The measuring child runs once per file: its verdict is kept for this
// process and, in the store, for the next; a changed file is measured again,
// and a refusal is kept as a playing verdict is.
TEST_F(VideoIndexTest, EachFileIsMeasuredOnceUntilItChanges) {
    const fs::path dir = home().root() / "kept";
    const fs::path red = dir / "red.mp4";
    test::make_video(red, 64, 36, 1);
    const size_t before = video_checks_started();
    EXPECT_EQ(decode(red), "played 5 frames");
    EXPECT_EQ(decode(red), "played 5 frames");
    EXPECT_EQ(video_checks_started(), before + 1);
    EXPECT_EQ(probe(red), "opened 64x36\nchecks 0\n") << "another program takes the stored verdict";

    fs::last_write_time(red, fs::last_write_time(red) + std::chrono::hours(1));
    EXPECT_EQ(decode(red), "played 5 frames");
    EXPECT_EQ(video_checks_started(), before + 2) << "a changed file is measured again";
    EXPECT_EQ(probe(red), "opened 64x36\nchecks 0\n");

    const fs::path hostile = dir / "999-tracks-20000-fragments.mp4";
    ASSERT_TRUE(write_file_atomic(hostile, empty_fragments(999, 20'000)));
    const std::string refused = decode(hostile);
    EXPECT_TRUE(refused.starts_with(video_check_refusal())) << refused;
    EXPECT_EQ(decode(hostile), refused);
    EXPECT_EQ(video_checks_started(), before + 3);
    EXPECT_EQ(probe(hostile), refused + "\nchecks 0\n");
}

}  // namespace
}  // namespace qv
