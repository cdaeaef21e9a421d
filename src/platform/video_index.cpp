/*
 * Tells a video's container from its leading bytes and gives the name under which FFmpeg looks up
 * the matching demuxer. A check builds a reader over either a memory buffer or a file descriptor,
 * then tries fixed signatures, a walk over MP4 boxes and transport stream sync bytes, in that
 * order. The first match wins, and input that fits none of them yields no container. Nothing is
 * kept between calls.
 */
#include "platform/video_index.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

namespace qv {

namespace {

// Reads the input at any offset through a small cache, so that walking many
// small boxes costs few system calls.
class Reader {
public:
    explicit Reader(const VideoBytes& in) : in_(in) {
        // The buffer wins when both sources are set. If fstat fails or reports no bytes, the size
        // stays 0, so a read of one byte or more is refused.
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
        // Comparing n with what is left, rather than off + n with the size, cannot wrap for a huge
        // offset.
        if (off > size_ || n > size_ - off) return false;
        if (in_.bytes) {
            std::memcpy(dst, in_.bytes->data() + off, n);
            return true;
        }
        auto* out = static_cast<uint8_t*>(dst);
        while (n > 0) {
            // The cache starts with length 0, so the first read always fills it. Blocks begin at
            // multiples of 64 KiB: 12 bytes at 65530 take 6 from the block at 0, then 6 from the
            // one at 65536.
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

    // Big-endian value of at most 8 bytes. A failed read also gives 0, which callers cannot tell
    // from a stored zero.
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
    // Needs at to be below the size, or the subtraction would wrap; the bounds test in read()
    // ensures it. A file that shrank meanwhile ends in a pread of 0 and a failure.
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

    // Held by reference, so the input must outlive the reader.
    const VideoBytes& in_;
    uint64_t size_ = 0;
    std::array<uint8_t, kBlock> block_{};
    uint64_t block_at_ = 0;
    size_t block_len_ = 0;
};

// ------------------------------------------------------------------ sniffing

std::optional<VideoContainer> sniff(Reader& r) {
    uint8_t b[12] = {};
    const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof b, r.size()));
    if (n < 8 || !r.read(0, b, n)) return std::nullopt;
    const std::string_view s(reinterpret_cast<const char*>(b), n);
    if (s.starts_with("\x1a\x45\xdf\xa3")) return VideoContainer::Matroska;
    // With at least 8 bytes present, substr(8, 4) cannot throw; on a shorter header it gives fewer
    // characters and the match fails.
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
        // A size under 8 would not cover the box's own header, and 0 would keep the walk in place.
        // An unlisted box of size 24 at offset 0 puts the next header at 24.
        if (size < 8) break;
        off += size;
    }
    // Transport streams: a sync byte at the start of each of the first
    // packets (188 bytes, or 192 with a timecode before each).
    for (uint64_t packet : {188, 192}) {
        // Sync bytes are expected at 0, 188 and 376, or at 4, 196 and 388 with the timecode.
        const uint64_t lead = packet - 188;
        int synced = 0;
        for (uint64_t i = 0; i < 3; ++i) {
            uint8_t sync = 0;
            // Running out of data keeps the count so far, so a file of a single packet still
            // matches, while one wrong byte rejects this packet size.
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

std::optional<VideoContainer> video_container(const VideoBytes& in) {
    if (in.fd < 0 && !in.bytes) return std::nullopt;
    auto reader = std::make_unique<Reader>(in);  // its cache is too large for a stack
    return sniff(*reader);
}

}  // namespace qv
