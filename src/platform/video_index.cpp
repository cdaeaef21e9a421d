#include "platform/video_index.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace qv {

namespace {

// What a demuxer keeps per index entry (its own 24 bytes, and the time and
// size tables it expands to one value a sample), per further copy an edit
// list makes of a sample, and per header element of a Matroska file (its
// structure and list slot; a track entry is far larger).
constexpr uint64_t kEntryBytes = 32;
constexpr uint64_t kEditCopyBytes = 24;
constexpr uint64_t kElementBytes = 64;
constexpr uint64_t kTrackEntryBytes = 2048;
// Walking a structure is bounded too: its boxes or elements, the header
// bytes searched, and how deep it nests.
constexpr uint64_t kMaxWalkedItems = 4'000'000;
constexpr uint64_t kMaxHeaderBytes = uint64_t{256} << 20;
constexpr int kMaxDepth = 32;

std::string too_large(uint64_t estimate) {
    return "Invalid video: its index would need about " + std::to_string(estimate >> 20) + " MB (at most " +
           std::to_string(kMaxVideoIndexBytes >> 20) + " MB)";
}

// Reads the input at any offset through a small cache, so that walking many
// small boxes costs few system calls.
class Reader {
public:
    explicit Reader(const VideoBytes& in) : in_(in) {
        if (in_.bytes) {
            size_ = in_.bytes->size();
        } else {
            struct stat st {};
            if (::fstat(in_.fd, &st) == 0 && st.st_size > 0) size_ = static_cast<uint64_t>(st.st_size);
        }
    }
    uint64_t size() const { return size_; }

    // All `n` bytes at `off`, or false.
    bool read(uint64_t off, void* dst, size_t n) {
        if (off > size_ || n > size_ - off) return false;
        if (in_.bytes) {
            std::memcpy(dst, in_.bytes->data() + off, n);
            return true;
        }
        auto* out = static_cast<uint8_t*>(dst);
        while (n > 0) {
            if (off < block_at_ || off >= block_at_ + block_len_) {
                if (!fill(off - off % kBlock)) return false;
            }
            const size_t from = static_cast<size_t>(off - block_at_);
            const size_t take = std::min(n, block_len_ - from);
            std::memcpy(out, block_.data() + from, take);
            out += take, off += take, n -= take;
        }
        return true;
    }

    uint64_t be(uint64_t off, int bytes) {
        uint8_t b[8] = {};
        if (!read(off, b, static_cast<size_t>(bytes))) return 0;
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v = v << 8 | b[i];
        return v;
    }
    uint64_t le(uint64_t off, int bytes) {
        uint8_t b[8] = {};
        if (!read(off, b, static_cast<size_t>(bytes))) return 0;
        uint64_t v = 0;
        for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b[i];
        return v;
    }

private:
    static constexpr size_t kBlock = 64 * 1024;
    bool fill(uint64_t at) {
        block_len_ = 0;
        block_at_ = at;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kBlock, size_ - at));
        while (block_len_ < want) {
            const ssize_t n = ::pread(in_.fd, block_.data() + block_len_, want - block_len_,
                                      static_cast<off_t>(at + block_len_));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            block_len_ += static_cast<size_t>(n);
        }
        return true;
    }

    const VideoBytes& in_;
    uint64_t size_ = 0;
    std::array<uint8_t, kBlock> block_{};
    uint64_t block_at_ = 0;
    size_t block_len_ = 0;
};

uint64_t saturating_mul(uint64_t a, uint64_t b) {
    if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
    return a * b;
}

// ------------------------------------------------------------------ MP4/MOV

constexpr uint32_t fourcc(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint32_t(uint8_t(s[3]));
}

// The demuxer reads a box wherever a box header stands inside any box it
// parses, and which boxes it descends into differs with their parents; so
// rather than follow its tree, every header box's bytes are searched for the
// tables whose counts cost memory, and each is read where it stands. The
// sample data (mdat) and the boxes the demuxer skips unread are not searched.
struct Mp4Claims {
    uint64_t samples = 0;         // stsz/stz2 counts
    uint64_t largest_track = 0;   // the largest of them
    uint64_t chunk_samples = 0;   // samples read chunk by chunk (stsc with stco)
    uint64_t fragment_samples = 0;  // trun counts
    uint64_t edits = 0;           // elst entries
    uint64_t largest_chunks = 0;  // the largest stco/co64 count
    bool compressed = false;      // cmov: a zlib-packed header no bound can see into
};

// A table box whose type stands at `type_at` within [begin, end): its fields.
void read_table(Reader& r, uint64_t type_at, uint64_t end, uint32_t type, Mp4Claims& c,
                std::vector<std::pair<uint64_t, uint64_t>>& stsc_boxes) {
    const uint64_t box = type_at - 4;
    uint64_t size = r.be(box, 4);
    uint64_t body = type_at + 4;
    if (size == 1) {
        size = r.be(type_at + 4, 8);
        body += 8;
    } else if (size == 0) {
        size = end - box;
    }
    if (size < body - box) return;
    const uint64_t box_end = std::min(end, box + std::min(size, end - box));
    // Entries the file really holds, whatever the count says.
    auto held = [&](uint64_t first, uint64_t entry) { return box_end > first ? (box_end - first) / entry : 0; };
    switch (type) {
        case fourcc("stsz"): {
            const uint64_t n = r.be(body + 8, 4);
            c.samples += n;
            c.largest_track = std::max(c.largest_track, n);
            break;
        }
        case fourcc("stz2"): {
            const uint64_t n = r.be(body + 8, 4);
            c.samples += n;
            c.largest_track = std::max(c.largest_track, n);
            break;
        }
        case fourcc("stco"): c.largest_chunks = std::max(c.largest_chunks, std::min(r.be(body + 4, 4), held(body + 8, 4))); break;
        case fourcc("co64"): c.largest_chunks = std::max(c.largest_chunks, std::min(r.be(body + 4, 4), held(body + 8, 8))); break;
        case fourcc("stsc"): stsc_boxes.emplace_back(body, box_end); break;
        case fourcc("elst"): {
            const uint64_t entry = r.be(body, 1) == 1 ? 20 : 12;
            c.edits += std::min(r.be(body + 4, 4), held(body + 8, entry));
            break;
        }
        case fourcc("trun"): c.fragment_samples += r.be(body + 4, 4); break;
        case fourcc("cmov"): c.compressed = true; break;
        default: break;
    }
}

// Samples an stsc table hands out chunk by chunk: in runs of chunks, at most
// 1024 samples an entry (uncompressed sound is indexed so).
uint64_t chunk_samples(Reader& r, uint64_t body, uint64_t end, uint64_t chunks) {
    const uint64_t count = std::min(r.be(body + 4, 4), end > body + 8 ? (end - body - 8) / 12 : 0);
    uint64_t total = 0;
    uint64_t first = 0, per_chunk = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t at = body + 8 + i * 12;
        const uint64_t next_first = r.be(at, 4);
        if (i > 0 && next_first > first)
            total += saturating_mul(next_first - first, (per_chunk + 1023) / 1024);
        first = next_first;
        per_chunk = r.be(at + 4, 4);
        if (total > (uint64_t{1} << 40)) return total;
    }
    if (count > 0 && chunks + 1 > first) total += saturating_mul(chunks + 1 - first, (per_chunk + 1023) / 1024);
    return total;
}

// Box types the demuxer never looks into.
bool unread_box(uint32_t type) {
    return type == fourcc("mdat") || type == fourcc("free") || type == fourcc("skip") || type == fourcc("wide") ||
           type == fourcc("junk") || type == fourcc("pnot");
}

std::expected<void, std::string> check_mp4(Reader& r) {
    constexpr std::array<uint32_t, 8> kTables = {fourcc("stsz"), fourcc("stz2"), fourcc("stco"), fourcc("co64"),
                                                 fourcc("stsc"), fourcc("elst"), fourcc("trun"), fourcc("cmov")};
    Mp4Claims c;
    std::vector<std::pair<uint64_t, uint64_t>> stsc_boxes;
    uint64_t searched = 0, boxes = 0;
    std::vector<uint8_t> buf;
    for (uint64_t off = 0; off + 8 <= r.size();) {
        if (++boxes > kMaxWalkedItems) return std::unexpected(std::string("Invalid video: too many boxes"));
        uint64_t size = r.be(off, 4);
        const auto type = static_cast<uint32_t>(r.be(off + 4, 4));
        uint64_t header = 8;
        if (size == 1) {
            size = r.be(off + 8, 8);
            header = 16;
        } else if (size == 0) {
            size = r.size() - off;
        }
        if (size < header) break;
        const uint64_t end = off + std::min(size, r.size() - off);
        if (!unread_box(type)) {
            // The header bytes of this box, searched in pieces that overlap by a header.
            const uint64_t begin = off + 4;  // a table may stand at the top level itself
            searched += end - begin;
            if (searched > kMaxHeaderBytes) return std::unexpected(std::string("Invalid video: its header is too large"));
            constexpr uint64_t kPiece = 1 << 20;
            for (uint64_t at = begin; at + 4 <= end; at += kPiece) {
                const uint64_t len = std::min(kPiece + 3, end - at);
                buf.resize(static_cast<size_t>(len));
                if (!r.read(at, buf.data(), buf.size())) break;
                for (size_t i = 0; i + 4 <= buf.size() && i < kPiece; ++i) {
                    const uint32_t t = uint32_t(buf[i]) << 24 | uint32_t(buf[i + 1]) << 16 | uint32_t(buf[i + 2]) << 8 |
                                       uint32_t(buf[i + 3]);
                    if (std::find(kTables.begin(), kTables.end(), t) != kTables.end())
                        read_table(r, at + i, end, t, c, stsc_boxes);
                }
            }
        }
        off = end;
    }
    if (c.compressed) return std::unexpected(std::string("Invalid video: its header is compressed"));
    for (const auto& [body, end] : stsc_boxes) c.chunk_samples += chunk_samples(r, body, end, c.largest_chunks);
    uint64_t entries = c.samples;
    for (uint64_t more : {c.chunk_samples, c.fragment_samples}) entries = entries > UINT64_MAX - more ? UINT64_MAX : entries + more;
    uint64_t estimate = saturating_mul(entries, kEntryBytes);
    const uint64_t copies = saturating_mul(saturating_mul(c.edits, std::max(c.largest_track, c.chunk_samples)), kEditCopyBytes);
    estimate = estimate > UINT64_MAX - copies ? UINT64_MAX : estimate + copies;
    if (estimate > kMaxVideoIndexBytes) return std::unexpected(too_large(estimate));
    return {};
}

// ----------------------------------------------------------------- Matroska

// An EBML element's header at `off`: its id, where its data starts, and its
// size (none when unknown).
struct Element {
    uint32_t id = 0;
    uint64_t data = 0;
    std::optional<uint64_t> size;
};

std::optional<Element> element_at(Reader& r, uint64_t off) {
    uint8_t b[12];
    const size_t have = static_cast<size_t>(std::min<uint64_t>(sizeof b, r.size() > off ? r.size() - off : 0));
    if (have < 2 || !r.read(off, b, have)) return std::nullopt;
    int id_len = 1;
    while (id_len <= 4 && !(b[0] & (0x80 >> (id_len - 1)))) ++id_len;
    if (id_len > 4 || static_cast<size_t>(id_len) >= have) return std::nullopt;
    Element e;
    for (int i = 0; i < id_len; ++i) e.id = e.id << 8 | b[i];
    const uint8_t first = b[id_len];
    int len = 1;
    while (len <= 8 && !(first & (0x80 >> (len - 1)))) ++len;
    if (len > 8 || static_cast<size_t>(id_len + len) > have) return std::nullopt;
    uint64_t v = first & (0xff >> len);
    bool all_ones = v == (0xffu >> len);
    for (int i = 1; i < len; ++i) {
        v = v << 8 | b[id_len + i];
        all_ones = all_ones && b[id_len + i] == 0xff;
    }
    e.data = off + static_cast<uint64_t>(id_len + len);
    if (!all_ones) e.size = v;
    return e;
}

constexpr uint32_t kSegment = 0x18538067, kCluster = 0x1F43B675, kSeekHead = 0x114D9B74, kTracks = 0x1654AE6B,
                   kTrackEntry = 0xAE, kSeek = 0x4DBB, kSeekPosition = 0x53AC;

bool level1(uint32_t id) {
    switch (id) {
        case kSeekHead: case 0x1549A966: case kTracks: case 0x1C53BB6B: case 0x1254C367: case 0x1043A770:
        case 0x1941A469: case kCluster: return true;
        default: return false;
    }
}

// The elements the demuxer reads into lists of structures, within the
// level-1 elements it parses whole; every one of them is descended into and
// each element inside counted.
bool master(uint32_t id) {
    switch (id) {
        case kSeekHead: case kSeek: case 0x1549A966: case 0x6924: case kTracks: case kTrackEntry: case 0xE0:
        case 0x55B0: case 0x55D0: case 0x7670: case 0xE1: case 0xE2: case 0xE3: case 0xE4: case 0xE9:
        case 0x6D80: case 0x6240: case 0x5034: case 0x5035: case 0x47E7: case 0x41E4: case 0x6624:
        case 0x1C53BB6B: case 0xBB: case 0xB7: case 0xDB: case 0x1941A469: case 0x61A7: case 0x1043A770:
        case 0x45B9: case 0xB6: case 0x8F: case 0x80: case 0x6944: case 0x6911: case 0x1254C367: case 0x7373:
        case 0x63C0: case 0x67C8: return true;
        default: return false;
    }
}

struct MkvWalk {
    Reader& r;
    uint64_t cost = 0;
    uint64_t items = 0;
    uint64_t segment_data = 0;
    std::vector<uint64_t> seek_targets;
    bool failed = false;

    // Counts the element at `off` and everything inside it; its end.
    uint64_t count(uint64_t off, uint64_t limit, int depth) {
        auto e = element_at(r, off);
        if (!e || depth > kMaxDepth || ++items > kMaxWalkedItems) {
            failed = failed || depth > kMaxDepth || items > kMaxWalkedItems;
            return limit;
        }
        const uint64_t end = e->size && *e->size <= limit - std::min(limit, e->data) ? e->data + *e->size : limit;
        cost += e->id == kTrackEntry ? kTrackEntryBytes : kElementBytes;
        if (e->id == kSeekPosition && e->size && *e->size <= 8)
            seek_targets.push_back(segment_data + r.be(e->data, static_cast<int>(*e->size)));
        if (master(e->id))
            for (uint64_t at = e->data; at < end && !failed;) {
                const uint64_t next = count(at, end, depth + 1);
                if (next <= at) break;
                at = next;
            }
        return end;
    }
};

std::expected<void, std::string> check_matroska(Reader& r) {
    auto header = element_at(r, 0);
    if (!header || !header->size) return std::unexpected(std::string("Invalid video: no Matroska header"));
    // The first segment, after whatever else stands before it (the demuxer steps over that too).
    std::optional<Element> segment;
    for (uint64_t off = header->data + *header->size, n = 0; off < r.size(); off = segment->data + *segment->size) {
        segment = element_at(r, off);
        if (!segment || ++n > kMaxWalkedItems) return {};  // the demuxer finds nothing to read either
        if (segment->id == kSegment) break;
        if (!segment->size) return {};
    }
    if (!segment || segment->id != kSegment) return {};
    const uint64_t seg_end =
        segment->size ? std::min(r.size(), segment->data + *segment->size) : r.size();
    MkvWalk walk{.r = r, .cost = 0, .items = 0, .segment_data = segment->data, .seek_targets = {}, .failed = false};
    std::set<uint64_t> counted;
    // Every level-1 element in order: clusters are stepped over (through their
    // blocks when their size is unknown), the others counted.
    for (uint64_t off = segment->data; off < seg_end && !walk.failed;) {
        auto e = element_at(r, off);
        if (!e) break;
        if (++walk.items > kMaxWalkedItems) return std::unexpected(std::string("Invalid video: too many elements"));
        if (e->id == kCluster) {
            if (e->size) {
                off = e->data + *e->size;
                continue;
            }
            uint64_t at = e->data;
            while (at < seg_end) {
                auto child = element_at(r, at);
                if (!child || level1(child->id) || !child->size) break;
                if (++walk.items > kMaxWalkedItems) return std::unexpected(std::string("Invalid video: too many elements"));
                at = child->data + *child->size;
            }
            off = at;
            continue;
        }
        if (level1(e->id) && counted.insert(off).second) {
            off = walk.count(off, seg_end, 0);
        } else {
            if (!e->size) break;
            off = e->data + *e->size;
        }
    }
    // And wherever the seek heads point, as the demuxer goes there too.
    for (size_t i = 0; i < walk.seek_targets.size() && !walk.failed; ++i) {
        if (i > 1024) return std::unexpected(std::string("Invalid video: too many seek entries"));
        const uint64_t at = walk.seek_targets[i];
        if (at >= r.size()) continue;
        auto e = element_at(r, at);
        if (e && level1(e->id) && e->id != kCluster && counted.insert(at).second) walk.count(at, r.size(), 0);
    }
    if (walk.failed) return std::unexpected(std::string("Invalid video: its header nests too deep or holds too many elements"));
    if (walk.cost > kMaxVideoIndexBytes) return std::unexpected(too_large(walk.cost));
    return {};
}

// ---------------------------------------------------------------------- AVI

// The index entries an AVI's idx1 and OpenDML indexes hold, from the chunk
// list outside the media ("movi"), whose indexes they point into.
std::expected<void, std::string> check_avi(Reader& r) {
    uint64_t entries = 0, items = 0;
    auto add = [&](uint64_t n) { entries = entries > UINT64_MAX - n ? UINT64_MAX : entries + n; };
    // Chunks within [begin, end) at one level; lists other than movi descended into.
    auto walk = [&](auto&& self, uint64_t begin, uint64_t end, int depth) -> bool {
        for (uint64_t off = begin; off + 8 <= end;) {
            if (++items > kMaxWalkedItems || depth > kMaxDepth) return false;
            const uint64_t id = r.be(off, 4);
            const uint64_t size = r.le(off + 4, 4);
            const uint64_t data = off + 8;
            const uint64_t chunk_end = std::min(end, data + size);
            if (id == fourcc("LIST") || id == fourcc("RIFF")) {
                if (r.be(data, 4) != fourcc("movi") && !self(self, data + 4, chunk_end, depth + 1)) return false;
            } else if (id == fourcc("idx1")) {
                add((chunk_end - data) / 16);
            } else if (id == fourcc("indx")) {
                const uint64_t per_entry = r.le(data, 2) * 4;
                const uint64_t kind = r.be(data + 3, 1);
                const uint64_t in_use = r.le(data + 4, 4);
                const uint64_t first = data + 24;
                if (kind == 0 && per_entry >= 16) {
                    // An index of indexes: each entry names a standard index and its size.
                    const uint64_t n = std::min(in_use, chunk_end > first ? (chunk_end - first) / per_entry : 0);
                    for (uint64_t i = 0; i < n; ++i) add(std::min(r.le(first + i * per_entry + 8, 4), r.size()) / 8);
                } else if (per_entry > 0) {
                    add(std::min(in_use, chunk_end > first ? (chunk_end - first) / per_entry : 0));
                }
            }
            off = data + size + (size & 1);
        }
        return true;
    };
    if (!walk(walk, 12, r.size(), 0)) return std::unexpected(std::string("Invalid video: too many chunks"));
    // Kept as entries of 24 bytes, in an array that grows by doubling.
    const uint64_t estimate = saturating_mul(entries, 48);
    if (estimate > kMaxVideoIndexBytes) return std::unexpected(too_large(estimate));
    return {};
}

// ------------------------------------------------------------------ sniffing

std::optional<VideoContainer> sniff(Reader& r) {
    uint8_t b[12] = {};
    const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof b, r.size()));
    if (n < 8 || !r.read(0, b, n)) return std::nullopt;
    const std::string_view s(reinterpret_cast<const char*>(b), n);
    if (s.starts_with("\x1a\x45\xdf\xa3")) return VideoContainer::Matroska;
    if (s.starts_with("RIFF") && s.substr(8, 4) == "AVI ") return VideoContainer::Avi;
    if (s.starts_with("OggS")) return VideoContainer::Ogg;
    // MP4/MOV: one of the first boxes is one that starts such files (others
    // before it are stepped over, as the demuxer's own probe does).
    static constexpr std::string_view kBoxes[] = {"ftyp", "moov", "mdat", "free", "skip", "wide",
                                                  "pnot", "uuid", "junk", "moof", "styp", "sidx"};
    for (uint64_t off = 0, boxes = 0; boxes < 32 && off + 8 <= r.size(); ++boxes) {
        char type[4];
        if (!r.read(off + 4, type, 4)) break;
        for (std::string_view box : kBoxes)
            if (std::string_view(type, 4) == box) return VideoContainer::Mp4;
        const uint64_t size = r.be(off, 4);
        if (size < 8) break;
        off += size;
    }
    // Transport streams: a sync byte at the start of each of the first
    // packets (188 bytes, or 192 with a timecode before each).
    for (uint64_t packet : {188, 192}) {
        const uint64_t lead = packet - 188;
        int synced = 0;
        for (uint64_t i = 0; i < 3; ++i) {
            uint8_t sync = 0;
            if (!r.read(lead + i * packet, &sync, 1)) break;
            if (sync != 0x47) {
                synced = -1;
                break;
            }
            ++synced;
        }
        if (synced > 0) return VideoContainer::MpegTs;
    }
    return std::nullopt;
}

}  // namespace

const char* demuxer_name(VideoContainer c) {
    switch (c) {
        case VideoContainer::Mp4: return "mov";
        case VideoContainer::Matroska: return "matroska";
        case VideoContainer::Avi: return "avi";
        case VideoContainer::MpegTs: return "mpegts";
        case VideoContainer::Ogg: return "ogg";
    }
    return "";
}

std::expected<VideoContainer, std::string> check_video_index(const VideoBytes& in) {
    if (in.fd < 0 && !in.bytes) return std::unexpected(std::string("Invalid video: no input"));
    auto reader = std::make_unique<Reader>(in);  // its cache is too large for a stack
    auto container = sniff(*reader);
    if (!container) return std::unexpected(std::string("Invalid video: not a container it plays"));
    std::expected<void, std::string> checked;
    switch (*container) {
        case VideoContainer::Mp4: checked = check_mp4(*reader); break;
        case VideoContainer::Matroska: checked = check_matroska(*reader); break;
        case VideoContainer::Avi: checked = check_avi(*reader); break;
        case VideoContainer::MpegTs:
        case VideoContainer::Ogg: break;
    }
    if (!checked) return std::unexpected(checked.error());
    return *container;
}

}  // namespace qv
