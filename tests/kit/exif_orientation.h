#pragma once
// Pictures that carry an EXIF orientation, as cameras and phones write them:
// a JPEG with an APP1 "Exif" segment, a PNG with an eXIf chunk before its
// image data, a WebP with an EXIF chunk (after its image data, where the
// format puts it). The block is a TIFF header and one IFD holding the
// orientation tag among others, in either byte order.
#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::test {

// A TIFF block whose first IFD holds a few tags, orientation `o` among them.
inline std::string exif_block(int o, bool little_endian = false) {
    std::string t;
    auto u16 = [&](uint32_t v) {
        if (little_endian) t += {char(v & 0xff), char(v >> 8)};
        else t += {char(v >> 8), char(v & 0xff)};
    };
    auto u32 = [&](uint32_t v) {
        if (little_endian) u16(v & 0xffff), u16(v >> 16);
        else u16(v >> 16), u16(v & 0xffff);
    };
    t += little_endian ? std::string("II*\0", 4) : std::string("MM\0*", 4);
    u32(8);  // the IFD follows the header
    u16(3);
    u16(0x010f), u16(2), u32(4), t += std::string("Cam\0", 4);  // Make, held in the entry
    u16(0x0112), u16(3), u32(1), u16(uint32_t(o)), u16(0);      // Orientation
    u16(0x011a), u16(5), u32(1), u32(8);                        // XResolution (points at the header; unread)
    u32(0);                                                     // no next IFD
    return t;
}

// `jpeg` with an APP1 Exif segment right after its start.
inline std::string jpeg_with_orientation(const std::string& jpeg, int o, bool little_endian = false) {
    const std::string body = std::string("Exif\0\0", 6) + exif_block(o, little_endian);
    const size_t length = body.size() + 2;
    return jpeg.substr(0, 2) + "\xFF\xE1" + char(length >> 8) + char(length & 0xff) + body + jpeg.substr(2);
}

inline std::string be32_text(uint32_t v) { return {char(v >> 24), char(v >> 16 & 0xff), char(v >> 8 & 0xff), char(v & 0xff)}; }

// `png` with an eXIf chunk holding `block` right after its header chunk.
inline std::string png_with_exif_block(const std::string& png, const std::string& block) {
    const std::string data = "eXIf" + block;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size()));
    constexpr size_t kAfterHeader = 8 + 25;
    return png.substr(0, kAfterHeader) + be32_text(uint32_t(data.size() - 4)) + data + be32_text(uint32_t(crc)) +
           png.substr(kAfterHeader);
}

inline std::string png_with_orientation(const std::string& png, int o, bool little_endian = false) {
    return png_with_exif_block(png, exif_block(o, little_endian));
}

// A simple (one-chunk) WebP made extended, with an EXIF chunk after its image data.
inline std::string webp_with_orientation(const std::string& webp, uint32_t w, uint32_t h, int o) {
    auto le = [](uint32_t v, int bytes) {
        std::string s;
        for (int i = 0; i < bytes; ++i) s += char(v >> (8 * i) & 0xff);
        return s;
    };
    const std::string image = webp.substr(12);  // its VP8 or VP8L chunk
    const std::string exif = exif_block(o, true);  // of an even size: no padding
    const std::string chunks = "VP8X" + le(10, 4) + le(0x08, 4) + le(w - 1, 3) + le(h - 1, 3) + image + "EXIF" +
                               le(uint32_t(exif.size()), 4) + exif;
    return "RIFF" + le(uint32_t(chunks.size() + 4), 4) + "WEBP" + chunks;
}

}  // namespace qv::test
