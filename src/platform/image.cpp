#include "platform/image.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

#include <gif_lib.h>
#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#include <webp/decode.h>
#include <zlib.h>

extern "C" {
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

namespace qv {

namespace {

enum class Format { Png, Jpeg, Gif, Webp };

// Recognised by the file's signature, never by what a decoder guesses: only
// these four formats are accepted.
std::optional<Format> format_of(std::string_view b) {
    if (b.size() >= 8 && b.substr(0, 8) == "\x89PNG\r\n\x1a\n") return Format::Png;
    if (b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF") return Format::Jpeg;
    if (b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a")) return Format::Gif;
    if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return Format::Webp;
    return std::nullopt;
}

const uint8_t* as_bytes(std::string_view b) { return reinterpret_cast<const uint8_t*>(b.data()); }

uint32_t be32(std::string_view b, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
}

uint32_t le16(std::string_view b, size_t at) {
    return static_cast<unsigned char>(b[at]) | static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8;
}

std::string invalid(std::string_view why) { return "Invalid image: " + std::string(why); }

std::string too_large(uint32_t w, uint32_t h, uint64_t limit, const char* unit) {
    return "Image too large: " + std::to_string(w) + " x " + std::to_string(h) + " pixels (at most " +
           std::to_string(limit) + unit + ")";
}

// The caller's limits, the program's own cap and `format_cap`, a lower one
// that a kind of picture costing more than its pixels has; checked before a
// buffer of that size exists. A picture over several caps is refused by the
// lowest, which its text names.
std::expected<void, std::string> check_size(uint32_t w, uint32_t h, const ImageLimits& limits,
                                            uint64_t format_cap = kMaxImagePixels) {
    if (w == 0 || h == 0) return std::unexpected(invalid("zero-sized image"));
    if (w > limits.max_side || h > limits.max_side) return std::unexpected(too_large(w, h, limits.max_side, " per side"));
    uint64_t cap = std::min(format_cap, kMaxImagePixels);
    if (limits.max_pixels != 0) cap = std::min(cap, limits.max_pixels);
    if (uint64_t{w} * h > cap) return std::unexpected(too_large(w, h, cap, " in all"));
    return {};
}

// ---------------------------------------------------------------- orientation
// A camera stores a picture as its sensor saw it and says in the EXIF
// orientation tag how it is to be turned for viewing; a phone's portrait
// photo is stored on its side. Pictures come out of here turned, as the
// window's engine shows the same file: the tag is read where it stands
// before the image data, in a JPEG's APP1 "Exif" segment and a PNG's eXIf
// chunk. A WebP's EXIF chunk follows its image data and is not read, as the
// engine does not.

// 1: as stored; 2 mirrored; 3 half a turn; 4 flipped; 5 mirrored along the
// main diagonal; 6 stored a quarter turn anticlockwise (shown turned
// clockwise); 7 along the other diagonal; 8 stored a quarter turn clockwise.
// 5 to 8 swap the sides.
using Orientation = int;

constexpr bool swaps_sides(Orientation o) { return o >= 5; }

// The orientation tag of an EXIF block (TIFF data); 1 when it has none that
// is one of the eight.
Orientation tiff_orientation(std::string_view t) {
    if (t.size() < 8) return 1;
    bool little = false;
    if (t.substr(0, 4) == std::string_view("II*\0", 4)) little = true;
    else if (t.substr(0, 4) != std::string_view("MM\0*", 4)) return 1;
    auto u16 = [&](size_t at) -> uint32_t {
        const uint32_t a = static_cast<unsigned char>(t[at]), b = static_cast<unsigned char>(t[at + 1]);
        return little ? a | b << 8 : a << 8 | b;
    };
    auto u32 = [&](size_t at) -> uint32_t { return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2); };
    const size_t ifd = u32(4);
    if (ifd > t.size() - 2) return 1;
    const size_t entries = u16(ifd);
    for (size_t i = 0; i < entries; ++i) {
        const size_t e = ifd + 2 + i * 12;
        if (e + 12 > t.size()) return 1;
        if (u16(e) != 0x0112) continue;
        // One SHORT, held in the entry itself.
        if (u16(e + 2) != 3 || u32(e + 4) != 1) return 1;
        const uint32_t v = u16(e + 8);
        return v >= 1 && v <= 8 ? static_cast<Orientation>(v) : 1;
    }
    return 1;
}

// Some writers put the APP1 segment's "Exif" header into other formats' blocks too.
std::string_view without_exif_header(std::string_view block) {
    constexpr std::string_view kHeader("Exif\0\0", 6);
    return block.starts_with(kHeader) ? block.substr(kHeader.size()) : block;
}

// The segments before the first scan.
Orientation jpeg_orientation(std::string_view b) {
    size_t at = 2;
    while (at + 4 <= b.size()) {
        if (b[at] != '\xFF') return 1;
        const unsigned char marker = static_cast<unsigned char>(b[at + 1]);
        if (marker == 0xFF) {  // fill
            ++at;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) return 1;  // the scan, or the end
        if ((marker >= 0xD0 && marker <= 0xD8) || marker == 0x01) {  // no length of their own
            at += 2;
            continue;
        }
        const size_t length = static_cast<size_t>(static_cast<unsigned char>(b[at + 2])) << 8 |
                              static_cast<unsigned char>(b[at + 3]);
        if (length < 2) return 1;
        const std::string_view body = b.substr(at + 4, std::min(length - 2, b.size() - at - 4));
        if (marker == 0xE1 && body.starts_with(std::string_view("Exif\0\0", 6))) return tiff_orientation(body.substr(6));
        at += 2 + length;
    }
    return 1;
}

// The chunks before the image data; a damaged eXIf chunk is skipped, as
// libpng skips a damaged chunk it may do without.
Orientation png_orientation(std::string_view b) {
    for (size_t at = 8; at + 12 <= b.size();) {
        const uint32_t length = be32(b, at);
        const std::string_view type = b.substr(at + 4, 4);
        if (length > 0x7fffffffu || type == "IDAT" || type == "IEND" || length > b.size() - at - 12) return 1;
        if (type == "eXIf") {
            const uLong crc = crc32(0, as_bytes(b.substr(at + 4, size_t{length} + 4)), length + 4);
            if (crc == be32(b, at + 8 + length)) return tiff_orientation(without_exif_header(b.substr(at + 8, length)));
            return 1;
        }
        at += 12 + size_t{length};
    }
    return 1;
}

Orientation orientation_of(std::string_view bytes, Format format) {
    if (format == Format::Jpeg) return jpeg_orientation(bytes);
    if (format == Format::Png) return png_orientation(bytes);
    return 1;
}

// The picture as it is to be seen. Each row of the result is read from the
// stored picture along a straight line: a start and a step per pixel.
RgbaImage turned(RgbaImage in, Orientation o) {
    if (o <= 1 || o > 8) return in;
    const int64_t w = in.width, h = in.height;
    // The stored pixel shown at (x, y).
    auto stored = [&](int64_t x, int64_t y) -> int64_t {
        int64_t sx = x, sy = y;
        switch (o) {
        case 2: sx = w - 1 - x; break;
        case 3: sx = w - 1 - x, sy = h - 1 - y; break;
        case 4: sy = h - 1 - y; break;
        case 5: sx = y, sy = x; break;
        case 6: sx = y, sy = h - 1 - x; break;
        case 7: sx = w - 1 - y, sy = h - 1 - x; break;
        case 8: sx = w - 1 - y, sy = x; break;
        }
        return sy * w + sx;
    };
    RgbaImage out(swaps_sides(o) ? in.height : in.width, swaps_sides(o) ? in.width : in.height);
    const int64_t across = stored(1, 0) - stored(0, 0), down = stored(0, 1) - stored(0, 0);
    const uint8_t* src = in.pixels.data();
    uint8_t* dst = out.pixels.data();
    int64_t row = stored(0, 0);
    for (uint32_t y = 0; y < out.height; ++y, row += down) {
        int64_t at = row;
        for (uint32_t x = 0; x < out.width; ++x, at += across, dst += 4) std::memcpy(dst, src + at * 4, 4);
    }
    return out;
}

// ---------------------------------------------------------------- JPEG
// libjpeg reports a fatal error through error_exit, which must not return:
// it jumps back to the one frame below that set the jump, and that frame
// holds nothing with a destructor.

constexpr int kMaxJpegScans = 256;  // a progressive file needs about ten
// A JPEG of several scans (a progressive one, say) is decoded from the
// coefficients of its whole picture, two bytes a sample whatever size it is
// decoded at: one whose coefficients take more is refused before they are
// allocated. libjpeg holds them to a little more itself.
constexpr uint64_t kJpegCoefficientCap = 192ull << 20;
constexpr long kJpegMemoryCap = (192L + 16) << 20;

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char text[JMSG_LENGTH_MAX];
};

[[noreturn]] void jpeg_fail(j_common_ptr c) {
    auto* e = reinterpret_cast<JpegError*>(c->err);
    (*c->err->format_message)(c, e->text);
    std::longjmp(e->jump, 1);
}

// Warnings go nowhere, except a file that ends early: that picture is
// damaged, not shown half grey.
void jpeg_message(j_common_ptr c, int level) {
    if (level >= 0) return;
    if (c->err->msg_code == JWRN_JPEG_EOF) jpeg_fail(c);
    ++c->err->num_warnings;
}

void jpeg_quiet(j_common_ptr) {}

// A hostile progressive file can hold thousands of scans, each one a pass
// over the whole picture.
void jpeg_scan_guard(j_common_ptr c) {
    if (!c->is_decompressor) return;
    auto* d = reinterpret_cast<j_decompress_ptr>(c);
    if (d->input_scan_number > kMaxJpegScans) {
        auto* e = reinterpret_cast<JpegError*>(c->err);
        std::snprintf(e->text, sizeof e->text, "too many JPEG scans");
        std::longjmp(e->jump, 1);
    }
}

void init_jpeg_error(JpegError& e) {
    jpeg_std_error(&e.mgr);
    e.mgr.error_exit = jpeg_fail;
    e.mgr.emit_message = jpeg_message;
    e.mgr.output_message = jpeg_quiet;
    e.text[0] = '\0';
}

struct JpegDecode {
    jpeg_decompress_struct cinfo;
    JpegError err;
    jpeg_progress_mgr progress;
    bool created = false;
    bool several_scans = false;
    ~JpegDecode() {
        if (created) jpeg_destroy_decompress(&cinfo);
    }
};

// The header only (no pixel buffer yet): dimensions at full size.
bool jpeg_read_head(JpegDecode* j, std::string_view bytes) {
    init_jpeg_error(j->err);
    j->cinfo.err = &j->err.mgr;
    if (setjmp(j->err.jump)) return false;
    jpeg_create_decompress(&j->cinfo);
    j->created = true;
    j->cinfo.mem->max_memory_to_use = kJpegMemoryCap;
    j->progress.progress_monitor = jpeg_scan_guard;
    j->cinfo.progress = &j->progress;
    jpeg_mem_src(&j->cinfo, as_bytes(bytes), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&j->cinfo, TRUE);
    j->several_scans = jpeg_has_multiple_scans(&j->cinfo);
    return true;
}

// What the coefficient buffers of a picture of several scans take: each
// component's blocks, rounded up to whole groups of its sampling.
uint64_t jpeg_coefficient_bytes(const jpeg_decompress_struct& c) {
    auto up = [](uint64_t v, int m) { return (v + uint64_t(m) - 1) / uint64_t(m) * uint64_t(m); };
    uint64_t total = 0;
    for (int i = 0; i < c.num_components; ++i) {
        const jpeg_component_info& comp = c.comp_info[i];
        total += up(comp.width_in_blocks, comp.h_samp_factor) * up(comp.height_in_blocks, comp.v_samp_factor) *
                 sizeof(JBLOCK);
    }
    return total;
}

// The smallest of libjpeg-turbo's n/8 scalings that keeps both sides at
// least as large as asked.
unsigned jpeg_scale_num(uint32_t w, uint32_t h, DecodeAtLeast at_least) {
    auto scaled = [](uint32_t v, unsigned n) { return (uint64_t{v} * n + 7) / 8; };
    if (at_least.width == 0 && at_least.height == 0) return 8;
    for (unsigned n = 1; n < 8; ++n)
        if (scaled(w, n) >= at_least.width && scaled(h, n) >= at_least.height) return n;
    return 8;
}

// Decodes the picture whose header `j` has read into `out`. CMYK pictures
// (as Adobe writes them, inverted) come out as CMYK and are turned to RGB
// by the caller.
bool jpeg_read_pixels(JpegDecode* j, unsigned scale_num, RgbaImage* out, bool* cmyk) {
    if (setjmp(j->err.jump)) return false;
    j_decompress_ptr c = &j->cinfo;
    *cmyk = c->jpeg_color_space == JCS_CMYK || c->jpeg_color_space == JCS_YCCK;
    c->out_color_space = *cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    c->scale_num = scale_num;
    c->scale_denom = 8;
    jpeg_start_decompress(c);
    *out = RgbaImage(c->output_width, c->output_height);
    while (c->output_scanline < c->output_height) {
        JSAMPROW row = out->at(0, c->output_scanline);
        if (jpeg_read_scanlines(c, &row, 1) != 1) return false;
    }
    jpeg_finish_decompress(c);
    return true;
}

std::expected<std::pair<uint32_t, uint32_t>, std::string> jpeg_dimensions(std::string_view bytes) {
    auto j = std::make_unique<JpegDecode>();
    if (!jpeg_read_head(j.get(), bytes)) return std::unexpected(invalid(j->err.text));
    return std::pair<uint32_t, uint32_t>{j->cinfo.image_width, j->cinfo.image_height};
}

// The size checks of a JPEG whose header `j` has read.
std::expected<void, std::string> check_jpeg_size(const JpegDecode& j, const ImageLimits& limits) {
    const uint32_t w = j.cinfo.image_width, h = j.cinfo.image_height;
    uint64_t cap = kMaxImagePixels;
    if (j.several_scans && w != 0 && h != 0) {
        // The largest picture of this layout whose coefficients fit.
        const uint64_t coefficients = jpeg_coefficient_bytes(j.cinfo);
        if (coefficients > kJpegCoefficientCap) cap = std::max<uint64_t>(1, uint64_t{w} * h * kJpegCoefficientCap / coefficients);
    }
    return check_size(w, h, limits, cap);
}

std::expected<RgbaImage, std::string> decode_jpeg(std::string_view bytes, const ImageLimits& limits,
                                                  DecodeAtLeast at_least) {
    auto j = std::make_unique<JpegDecode>();
    if (!jpeg_read_head(j.get(), bytes)) return std::unexpected(invalid(j->err.text));
    const uint32_t w = j->cinfo.image_width, h = j->cinfo.image_height;
    if (auto ok = check_jpeg_size(*j, limits); !ok) return std::unexpected(ok.error());
    RgbaImage out;
    bool cmyk = false;
    if (!jpeg_read_pixels(j.get(), jpeg_scale_num(w, h, at_least), &out, &cmyk))
        return std::unexpected(invalid(j->err.text));
    if (cmyk) {
        for (size_t i = 0; i < out.pixels.size(); i += 4) {
            uint8_t* p = &out.pixels[i];
            const unsigned k = p[3];
            p[0] = static_cast<uint8_t>(p[0] * k / 255);
            p[1] = static_cast<uint8_t>(p[1] * k / 255);
            p[2] = static_cast<uint8_t>(p[2] * k / 255);
            p[3] = 255;
        }
    }
    return out;
}

struct JpegEncode {
    jpeg_compress_struct cinfo;
    JpegError err;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    bool created = false;
    ~JpegEncode() {
        if (created) jpeg_destroy_compress(&cinfo);
        std::free(buffer);
    }
};

bool jpeg_write(JpegEncode* j, const RgbaImage* image, int quality) {
    init_jpeg_error(j->err);
    j->cinfo.err = &j->err.mgr;
    if (setjmp(j->err.jump)) return false;
    jpeg_create_compress(&j->cinfo);
    j->created = true;
    j_compress_ptr c = &j->cinfo;
    jpeg_mem_dest(c, &j->buffer, &j->size);
    c->image_width = image->width;
    c->image_height = image->height;
    c->input_components = 4;
    c->in_color_space = JCS_EXT_RGBA;
    jpeg_set_defaults(c);
    jpeg_set_quality(c, quality, TRUE);
    // Above 90 the colour keeps its full resolution, as photo tools do.
    if (quality > 90) c->comp_info[0].h_samp_factor = c->comp_info[0].v_samp_factor = 1;
    jpeg_start_compress(c, TRUE);
    while (c->next_scanline < c->image_height) {
        JSAMPROW row = const_cast<uint8_t*>(image->at(0, c->next_scanline));
        jpeg_write_scanlines(c, &row, 1);
    }
    jpeg_finish_compress(c);
    return true;
}

// ---------------------------------------------------------------- shrinking
// A decoder that hands over its rows one at a time gives them to a Shrink,
// which averages them into the picture at the size the caller shows it, so
// the full picture never exists. Each source pixel counts for the share of a
// destination pixel it covers, as when the full picture is scaled by area:
// on an axis of `from` source and `to` destination pixels, source pixel x
// spans [x * to, (x + 1) * to) and destination pixel c spans [c * from,
// (c + 1) * from), so a source pixel reaches at most two destination pixels.

// The size a picture of `w` x `h` is decoded at for a caller that scales it
// to `at_least`: that size, each side on its own, but never larger than the
// picture; a side left at 0 shrinks as the other one does.
std::pair<uint32_t, uint32_t> shown_size(uint32_t w, uint32_t h, DecodeAtLeast at_least) {
    if (at_least.width == 0 && at_least.height == 0) return {w, h};
    auto side = [](uint32_t full, uint32_t asked, double other_share) {
        const double v = asked != 0 ? asked : std::ceil(full * other_share);
        return static_cast<uint32_t>(std::clamp(v, 1.0, static_cast<double>(full)));
    };
    const double share_w = double(at_least.width) / w, share_h = double(at_least.height) / h;
    return {side(w, at_least.width, share_h), side(h, at_least.height, share_w)};
}

class Shrink {
public:
    // Rows `in_order` come top to bottom, and only the two destination rows
    // they reach are summed at a time; rows in any order (interlaced) need
    // every destination row summed at once, so where that would cost more
    // than the full picture, the picture is made at its full size instead.
    Shrink(uint32_t w, uint32_t h, DecodeAtLeast at_least, bool in_order) : in_order_(in_order) {
        auto [dw, dh] = shown_size(w, h, at_least);
        if (!in_order && uint64_t{dw} * dh * 4 * sizeof(float) > uint64_t{w} * h * 4) dw = w, dh = h;
        out_ = RgbaImage(dw, dh);
        copy_ = dw == w && dh == h;
        if (copy_) return;
        xs_ = spans(w, dw);
        ys_ = spans(h, dh);
        line_.resize(size_t{dw} * 4);
        kept_ = in_order ? 2 : dh;
        sums_.assign(size_t{kept_} * dw * 4, 0.0f);
    }

    // `n` RGBA pixels of source row `y`, at x0, x0 + step, x0 + 2 * step...
    void add(uint32_t y, uint32_t x0, uint32_t step, const uint8_t* rgba, uint32_t n) {
        if (copy_) {
            for (uint32_t i = 0, x = x0; i < n; ++i, x += step) std::memcpy(out_.at(x, y), rgba + size_t{i} * 4, 4);
            return;
        }
        std::fill(line_.begin(), line_.end(), 0.0f);
        for (uint32_t i = 0, x = x0; i < n; ++i, x += step) {
            const Span& s = xs_[x];
            const uint8_t* p = rgba + size_t{i} * 4;
            float* d = &line_[size_t{s.first} * 4];
            for (int c = 0; c < 4; ++c) d[c] += p[c] * s.share;
            if (s.rest > 0)
                for (int c = 0; c < 4; ++c) d[4 + c] += p[c] * s.rest;
        }
        const Span& s = ys_[y];
        if (in_order_) {
            if (s.first < open_) return;
            write_rows_below(s.first);
        }
        add_line(s.first, s.share);
        if (s.rest > 0) add_line(s.first + 1, s.rest);
    }

    RgbaImage finish() {
        if (!copy_) write_rows_below(out_.height);
        return std::move(out_);
    }

private:
    // The destination pixel a source pixel starts in, the share of it that
    // source pixel makes up, and its share of the next one.
    struct Span {
        uint32_t first;
        float share, rest;
    };

    static std::vector<Span> spans(uint32_t from, uint32_t to) {
        std::vector<Span> out(from);
        for (uint32_t x = 0; x < from; ++x) {
            const uint64_t start = uint64_t{x} * to, end = start + to;
            const uint32_t first = static_cast<uint32_t>(start / from);
            const uint64_t edge = uint64_t{first + 1} * from;
            const uint64_t in_first = std::min(end, edge) - start;
            out[x] = {first, float(double(in_first) / from), float(double(to - in_first) / from)};
        }
        return out;
    }

    float* sums(uint32_t row) { return &sums_[size_t{row % kept_} * out_.width * 4]; }

    void add_line(uint32_t row, float share) {
        float* d = sums(row);
        for (size_t i = 0; i < line_.size(); ++i) d[i] += line_[i] * share;
    }

    void write_rows_below(uint32_t row) {
        for (; open_ < row && open_ < out_.height; ++open_) {
            float* d = sums(open_);
            uint8_t* p = out_.at(0, open_);
            for (size_t i = 0; i < size_t{out_.width} * 4; ++i) {
                p[i] = static_cast<uint8_t>(std::clamp(std::lround(d[i]), 0L, 255L));
                d[i] = 0.0f;
            }
        }
    }

    bool in_order_;
    bool copy_ = false;
    RgbaImage out_;
    std::vector<Span> xs_, ys_;
    std::vector<float> line_;  // one source row, already shrunk across
    std::vector<float> sums_;  // the destination rows being summed
    uint32_t kept_ = 0;        // how many of them sums_ holds
    uint32_t open_ = 0;        // the first destination row not yet written
};

// ---------------------------------------------------------------- PNG
// libpng inflates the whole compressed stream, also what follows the last
// row, so a small picture could carry gigabytes of it. Before libpng sees a
// file, its compressed data is held to what a picture of its size may take,
// and inflated once, only as far as the picture's rows reach, to see that
// it ends there.

// The bytes of a picture's filtered rows: a filter byte before the packed
// samples of each row of each interlace pass.
uint64_t png_row_bytes(uint32_t w, uint32_t h, unsigned bits_per_pixel, bool interlaced) {
    auto rows = [&](uint64_t pw, uint64_t ph) { return pw && ph ? ph * (1 + (pw * bits_per_pixel + 7) / 8) : 0; };
    if (!interlaced) return rows(w, h);
    // Adam7: where each pass starts and how far it steps, across and down.
    static constexpr uint32_t kX0[] = {0, 4, 0, 2, 0, 1, 0}, kDx[] = {8, 8, 4, 4, 2, 2, 1};
    static constexpr uint32_t kY0[] = {0, 0, 4, 0, 2, 0, 1}, kDy[] = {8, 8, 8, 4, 4, 2, 2};
    uint64_t total = 0;
    for (int p = 0; p < 7; ++p) {
        const uint64_t pw = w > kX0[p] ? (uint64_t{w} - kX0[p] + kDx[p] - 1) / kDx[p] : 0;
        const uint64_t ph = h > kY0[p] ? (uint64_t{h} - kY0[p] + kDy[p] - 1) / kDy[p] : 0;
        total += rows(pw, ph);
    }
    return total;
}

// Refuses a PNG whose image data is out of all proportion to its picture.
// Anything else it cannot make sense of is left to libpng, which says why.
std::expected<void, std::string> check_png_data(std::string_view bytes) {
    if (bytes.size() < 33) return {};
    const uint32_t w = be32(bytes, 16), h = be32(bytes, 20);
    const unsigned depth = static_cast<unsigned char>(bytes[24]), colour = static_cast<unsigned char>(bytes[25]);
    const bool interlaced = bytes[28] != 0;
    static constexpr unsigned kChannels[] = {1, 0, 3, 1, 2, 0, 4};
    if (colour > 6 || kChannels[colour] == 0 || depth == 0 || depth > 16) return {};
    const uint64_t rows = png_row_bytes(w, h, kChannels[colour] * depth, interlaced);
    // Stored (uncompressed) blocks cost a few bytes each, at worst one
    // block a row; no encoder needs twice the rows.
    const uint64_t max_stored = 2 * rows + 16 * uint64_t{h} + (64 << 10);
    // Output past the rows is what libpng would skip by inflating it.
    const uint64_t max_inflated = rows + rows / 8 + (64 << 10);
    auto refused = [&] {
        return std::unexpected(invalid("more PNG data than a " + std::to_string(w) + " x " + std::to_string(h) +
                                       " picture holds"));
    };

    // The image data: the run of IDAT chunks that libpng reads as one stream.
    std::vector<std::string_view> data;
    uint64_t stored = 0;
    for (size_t at = 8; at + 12 <= bytes.size();) {
        const uint32_t length = be32(bytes, at);
        const std::string_view type = bytes.substr(at + 4, 4);
        if (length > 0x7fffffffu) break;
        const bool idat = type == "IDAT";
        if (!idat && !data.empty()) break;
        if (idat) {
            stored += length;
            if (stored > max_stored) return refused();
            data.push_back(bytes.substr(at + 8, std::min<size_t>(length, bytes.size() - at - 8)));
        }
        if (type == "IEND") break;
        at += 12 + size_t{length};
    }

    z_stream z{};
    if (inflateInit(&z) != Z_OK) return {};
    std::unique_ptr<z_stream, int (*)(z_stream*)> end(&z, inflateEnd);
    static thread_local unsigned char scratch[64 << 10];
    uint64_t inflated = 0;
    for (std::string_view part : data) {
        z.next_in = const_cast<Bytef*>(as_bytes(part));
        z.avail_in = static_cast<uInt>(part.size());
        while (z.avail_in > 0) {
            z.next_out = scratch;
            z.avail_out = sizeof scratch;
            const int r = inflate(&z, Z_NO_FLUSH);
            inflated += sizeof scratch - z.avail_out;
            if (inflated > max_inflated) return refused();
            if (r != Z_OK) return {};  // the end of the stream, or damage libpng reports
        }
    }
    return {};
}

// libpng calls these from its own frames: a failure jumps back to the one
// frame below that set the jump, which holds nothing with a destructor.
struct PngDecode {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::string_view bytes;
    size_t at = 0;
    char text[256] = {};
    ~PngDecode() { png_destroy_read_struct(&png, &info, nullptr); }
};

[[noreturn]] void png_fail(png_structp png, png_const_charp message) {
    auto* d = static_cast<PngDecode*>(png_get_error_ptr(png));
    std::snprintf(d->text, sizeof d->text, "%s", message);
    png_longjmp(png, 1);
}

void png_quiet(png_structp, png_const_charp) {}

void png_read_bytes(png_structp png, png_bytep out, size_t n) {
    auto* d = static_cast<PngDecode*>(png_get_io_ptr(png));
    if (n > d->bytes.size() - d->at) png_error(png, "read beyond end of data");
    std::memcpy(out, d->bytes.data() + d->at, n);
    d->at += n;
}

bool png_read_head(PngDecode* d) {
    if (setjmp(png_jmpbuf(d->png))) return false;
    png_set_read_fn(d->png, d, png_read_bytes);
    png_read_info(d->png, d->info);
    // Every layout becomes 8-bit RGBA in sRGB, as libpng's simplified reader
    // makes it: 16-bit samples without a gamma of their own are linear.
    const int colour = png_get_color_type(d->png, d->info);
    const int depth = png_get_bit_depth(d->png, d->info);
    const bool alpha = (colour & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(d->png, d->info, PNG_INFO_tRNS) != 0;
    png_set_expand(d->png);
    if ((colour & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(d->png);
    png_set_alpha_mode_fixed(d->png, PNG_ALPHA_PNG, depth == 16 ? PNG_GAMMA_LINEAR : PNG_DEFAULT_sRGB);
    if (depth == 16) png_set_scale_16(d->png);
    if (!alpha) png_set_add_alpha(d->png, 0xff, PNG_FILLER_AFTER);
    png_set_alpha_mode_fixed(d->png, PNG_ALPHA_PNG, PNG_DEFAULT_sRGB);
    png_read_update_info(d->png, d->info);
    if (png_get_rowbytes(d->png, d->info) != size_t{png_get_image_width(d->png, d->info)} * 4)
        png_error(d->png, "unexpected row layout");
    return true;
}

// The rows, pass after pass when the picture is interlaced: each row of a
// pass holds every eighth, fourth or second pixel of a row of the picture.
bool png_read_rows(PngDecode* d, uint8_t* row, Shrink* into) {
    if (setjmp(png_jmpbuf(d->png))) return false;
    const uint32_t w = png_get_image_width(d->png, d->info), h = png_get_image_height(d->png, d->info);
    if (png_get_interlace_type(d->png, d->info) == PNG_INTERLACE_NONE) {
        for (uint32_t y = 0; y < h; ++y) {
            png_read_row(d->png, row, nullptr);
            into->add(y, 0, 1, row, w);
        }
        return true;
    }
    for (int pass = 0; pass < 7; ++pass) {
        const uint32_t cols = PNG_PASS_COLS(w, pass), rows = PNG_PASS_ROWS(h, pass);
        if (cols == 0 || rows == 0) continue;  // libpng skips an empty pass
        for (uint32_t r = 0; r < rows; ++r) {
            png_read_row(d->png, row, nullptr);
            into->add(PNG_ROW_FROM_PASS_ROW(r, pass), PNG_PASS_START_COL(pass), PNG_PASS_COL_OFFSET(pass), row, cols);
        }
    }
    return true;
}

std::expected<RgbaImage, std::string> decode_png(std::string_view bytes, const ImageLimits& limits,
                                                 DecodeAtLeast at_least) {
    if (auto ok = check_png_data(bytes); !ok) return std::unexpected(ok.error());
    auto d = std::make_unique<PngDecode>();
    d->bytes = bytes;
    d->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, d.get(), png_fail, png_quiet);
    if (!d->png) return std::unexpected(invalid("out of memory"));
    d->info = png_create_info_struct(d->png);
    if (!d->info) return std::unexpected(invalid("out of memory"));
    if (!png_read_head(d.get())) return std::unexpected(invalid(d->text));
    const uint32_t w = png_get_image_width(d->png, d->info), h = png_get_image_height(d->png, d->info);
    if (auto ok = check_size(w, h, limits); !ok) return std::unexpected(ok.error());
    const bool in_order = png_get_interlace_type(d->png, d->info) == PNG_INTERLACE_NONE;
    Shrink shrink(w, h, at_least, in_order);
    std::vector<uint8_t> row(size_t{w} * 4);
    if (!png_read_rows(d.get(), row.data(), &shrink)) return std::unexpected(invalid(d->text));
    return shrink.finish();
}

// ---------------------------------------------------------------- GIF

struct GifSource {
    std::string_view bytes;
    size_t at = 0;
};

int gif_read(GifFileType* gif, GifByteType* buf, int n) {
    auto* src = static_cast<GifSource*>(gif->UserData);
    const size_t k = std::min(static_cast<size_t>(std::max(n, 0)), src->bytes.size() - src->at);
    std::memcpy(buf, src->bytes.data() + src->at, k);
    src->at += k;
    return static_cast<int>(k);
}

std::string gif_error(int code) {
    const char* text = GifErrorString(code);
    return invalid(text ? text : "damaged GIF");
}

// giflib wipes its whole code table at every clear code, so a frame of a few
// pixels whose data is nothing but clear codes costs seconds a megabyte.
// Honest encoders clear when the table is full, or (writing without
// compression) every few hundred codes.
uint64_t max_gif_clears(uint64_t pixels) { return pixels / 64 + 4096; }

// The clear codes in a frame's compressed data, which starts at `at` (its
// first sub-block, after the code size `code_size`): the code widths
// followed as giflib follows them, up to the end code or the data's end.
uint64_t gif_clear_codes(std::string_view bytes, size_t at, int code_size) {
    if (code_size < 1 || code_size > 8) return 0;
    const uint32_t clear = 1u << code_size, end = clear + 1;
    uint32_t next = end + 1, bits = code_size + 1, limit = 1u << bits;
    uint64_t word = 0, clears = 0;
    uint32_t have = 0;
    while (at < bytes.size()) {
        const size_t block = static_cast<unsigned char>(bytes[at++]);
        if (block == 0) break;
        for (size_t i = 0; i < block && at < bytes.size(); ++i) {
            word |= uint64_t{static_cast<unsigned char>(bytes[at++])} << have;
            have += 8;
            while (have >= bits) {
                const uint32_t code = static_cast<uint32_t>(word & ((1u << bits) - 1));
                word >>= bits;
                have -= bits;
                if (code == end) return clears;
                if (next < 4097 && ++next > limit && bits < 12) {
                    limit <<= 1;
                    ++bits;
                }
                if (code == clear) {
                    ++clears;
                    next = end + 1, bits = code_size + 1, limit = 1u << bits;
                }
            }
        }
    }
    return clears;
}

// The first frame on the picture's canvas; what the frame leaves uncovered
// is transparent.
std::expected<RgbaImage, std::string> decode_gif(std::string_view bytes, const ImageLimits& limits,
                                                 DecodeAtLeast at_least) {
    GifSource src{bytes};
    int code = 0;
    GifFileType* opened = DGifOpen(&src, gif_read, &code);
    if (!opened) return std::unexpected(gif_error(code));
    auto close = [](GifFileType* g) { DGifCloseFile(g, nullptr); };
    std::unique_ptr<GifFileType, decltype(close)> gif(opened, close);
    if (auto ok = check_size(static_cast<uint32_t>(gif->SWidth), static_cast<uint32_t>(gif->SHeight), limits); !ok)
        return std::unexpected(ok.error());

    int transparent = -1;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
        if (type == TERMINATE_RECORD_TYPE) return std::unexpected(invalid("GIF without a frame"));
        if (type == EXTENSION_RECORD_TYPE) {
            int ext_code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif.get(), &ext_code, &ext) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
            if (ext_code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) transparent = (ext[1] & 1) ? ext[4] : -1;
            while (ext)
                if (DGifGetExtensionNext(gif.get(), &ext) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
        const GifImageDesc& frame = gif->Image;
        // The frame is decoded whole, also where it lies off the canvas: it
        // is held to the caller's limits as the canvas is.
        if (frame.Width > 0 && frame.Height > 0)
            if (auto ok = check_size(static_cast<uint32_t>(frame.Width), static_cast<uint32_t>(frame.Height), limits);
                !ok)
                return std::unexpected(ok.error());
        // giflib has read the code size; the compressed data starts here.
        const uint64_t frame_pixels = uint64_t(std::max(frame.Width, 0)) * uint64_t(std::max(frame.Height, 0));
        if (src.at > 0 && gif_clear_codes(bytes, src.at, static_cast<unsigned char>(bytes[src.at - 1])) >
                              max_gif_clears(frame_pixels))
            return std::unexpected(invalid("more GIF data than a " + std::to_string(frame.Width) + " x " +
                                           std::to_string(frame.Height) + " frame holds"));
        const ColorMapObject* colours = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
        if (!colours) return std::unexpected(invalid("GIF without colours"));
        Shrink out(static_cast<uint32_t>(gif->SWidth), static_cast<uint32_t>(gif->SHeight), at_least,
                   !frame.Interlace);
        std::vector<GifPixelType> line(static_cast<size_t>(std::max(frame.Width, 1)));
        // The part of the frame's rows on the canvas.
        const int left = std::max(frame.Left, 0), right = std::min(frame.Left + frame.Width, gif->SWidth);
        std::vector<uint8_t> rgba(static_cast<size_t>(std::max(right - left, 1)) * 4);
        auto put_row = [&](int y) {
            const int cy = frame.Top + y;
            if (cy < 0 || cy >= gif->SHeight || left >= right) return;
            for (int cx = left; cx < right; ++cx) {
                const int index = line[static_cast<size_t>(cx - frame.Left)];
                uint8_t* p = &rgba[static_cast<size_t>(cx - left) * 4];
                if (index == transparent || index >= colours->ColorCount) {
                    std::memset(p, 0, 4);
                    continue;
                }
                const GifColorType& c = colours->Colors[index];
                p[0] = c.Red, p[1] = c.Green, p[2] = c.Blue, p[3] = 255;
            }
            out.add(static_cast<uint32_t>(cy), static_cast<uint32_t>(left), 1, rgba.data(),
                    static_cast<uint32_t>(right - left));
        };
        auto read_row = [&](int y) -> bool {
            if (DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR) return false;
            put_row(y);
            return true;
        };
        if (frame.Width > 0 && frame.Height > 0) {
            if (frame.Interlace) {
                static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
                for (int pass = 0; pass < 4; ++pass)
                    for (int y = kStart[pass]; y < frame.Height; y += kStep[pass])
                        if (!read_row(y)) return std::unexpected(gif_error(gif->Error));
            } else {
                // Rows below the canvas are never shown: the decoding stops at its edge.
                const int rows = std::min(frame.Height, gif->SHeight - frame.Top);
                for (int y = 0; y < rows; ++y)
                    if (!read_row(y)) return std::unexpected(gif_error(gif->Error));
            }
        }
        return out.finish();
    }
}

// ---------------------------------------------------------------- WebP

// libwebp scales while it decodes, a few rows at a time, but holds a
// lossless picture whole, four bytes a pixel, whatever size it is scaled to:
// one above this many pixels is refused.
constexpr uint64_t kMaxLosslessWebpPixels = 50'000'000;

std::expected<void, std::string> check_webp_size(const WebPBitstreamFeatures& f, const ImageLimits& limits) {
    const uint32_t w = static_cast<uint32_t>(f.width), h = static_cast<uint32_t>(f.height);
    return check_size(w, h, limits, f.format == 2 ? kMaxLosslessWebpPixels : kMaxImagePixels);
}

std::expected<RgbaImage, std::string> decode_webp(std::string_view bytes, const ImageLimits& limits,
                                                  DecodeAtLeast at_least) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return std::unexpected(invalid("the WebP decoder could not start"));
    if (WebPGetFeatures(as_bytes(bytes), bytes.size(), &config.input) != VP8_STATUS_OK)
        return std::unexpected(invalid("corrupt WebP header"));
    const uint32_t w = static_cast<uint32_t>(config.input.width), h = static_cast<uint32_t>(config.input.height);
    if (auto ok = check_webp_size(config.input, limits); !ok) return std::unexpected(ok.error());
    const auto [dw, dh] = shown_size(w, h, at_least);
    RgbaImage out(dw, dh);
    if (dw != w || dh != h) {
        config.options.use_scaling = 1;
        config.options.scaled_width = static_cast<int>(dw);
        config.options.scaled_height = static_cast<int>(dh);
    }
    config.output.colorspace = MODE_RGBA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = out.pixels.data();
    config.output.u.RGBA.stride = static_cast<int>(dw * 4);
    config.output.u.RGBA.size = out.pixels.size();
    const VP8StatusCode status = WebPDecode(as_bytes(bytes), bytes.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) return std::unexpected(invalid("the WebP data could not be decoded"));
    return out;
}

// ---------------------------------------------------------------- scaling
// libswscale scales one 8-bit grey plane at a time: each channel of the
// picture is such a plane, so no colour conversion touches the values. Its
// filter may span at most a few thousand source pixels, so a larger ratio
// is taken in steps of at most kMaxStep.

constexpr uint32_t kMaxStep = 256;
// SIMD loops of the scaler may touch a little past a row's end.
constexpr size_t kRowPad = 64;

// One channel, its rows 64-byte aligned with room to spare after each. Not
// cleared: every byte the scaler's result depends on is written first.
struct Plane {
    uint32_t width = 0, height = 0;
    size_t stride = 0;
    std::unique_ptr<uint8_t[]> bytes;
    uint8_t* base = nullptr;
    Plane(uint32_t w, uint32_t h)
        : width(w), height(h), stride((size_t{w} + kRowPad + 63) / 64 * 64),
          bytes(new uint8_t[stride * (size_t{h} + 1) + 64]) {
        const auto at = reinterpret_cast<uintptr_t>(bytes.get());
        base = bytes.get() + ((64 - at % 64) % 64);
    }
    uint8_t* row(uint32_t y) { return base + stride * y; }
};

void quiet_scaler_log() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// The next step from `from` towards `to` on one axis.
uint32_t step_towards(uint32_t from, uint32_t to) {
    if (to >= from || from / to <= kMaxStep) return to;
    return static_cast<uint32_t>((uint64_t{from} + kMaxStep - 1) / kMaxStep);
}

std::expected<std::vector<Plane>, std::string> scale_planes(std::vector<Plane> planes, uint32_t width, uint32_t height) {
    quiet_scaler_log();
    while (planes[0].width != width || planes[0].height != height) {
        const uint32_t sw = planes[0].width, sh = planes[0].height;
        const uint32_t dw = step_towards(sw, width), dh = step_towards(sh, height);
        std::unique_ptr<SwsContext, void (*)(SwsContext*)> ctx(
            sws_getContext(static_cast<int>(sw), static_cast<int>(sh), AV_PIX_FMT_GRAY8, static_cast<int>(dw),
                           static_cast<int>(dh), AV_PIX_FMT_GRAY8, SWS_AREA | SWS_ACCURATE_RND, nullptr, nullptr,
                           nullptr),
            sws_freeContext);
        if (!ctx) return std::unexpected(std::string("Image resize failed"));
        std::vector<Plane> next;
        for (Plane& p : planes) {
            Plane& d = next.emplace_back(dw, dh);
            const uint8_t* src[4] = {p.base, nullptr, nullptr, nullptr};
            const int src_stride[4] = {static_cast<int>(p.stride), 0, 0, 0};
            uint8_t* dst[4] = {d.base, nullptr, nullptr, nullptr};
            const int dst_stride[4] = {static_cast<int>(d.stride), 0, 0, 0};
            if (sws_scale(ctx.get(), src, src_stride, 0, static_cast<int>(sh), dst, dst_stride) != static_cast<int>(dh))
                return std::unexpected(std::string("Image resize failed"));
        }
        planes = std::move(next);
    }
    return planes;
}

}  // namespace

std::expected<std::pair<uint32_t, uint32_t>, std::string> image_dimensions(std::string_view bytes) {
    auto format = format_of(bytes);
    if (!format) return std::unexpected(std::string("Unsupported image format"));
    std::pair<uint32_t, uint32_t> dims{0, 0};
    switch (*format) {
    case Format::Png:
        // The IHDR chunk must come first: length 13, then width and height.
        if (bytes.size() < 24 || bytes.substr(12, 4) != "IHDR") return std::unexpected(invalid("missing PNG header"));
        dims = {be32(bytes, 16), be32(bytes, 20)};
        break;
    case Format::Gif:
        if (bytes.size() < 10) return std::unexpected(invalid("truncated GIF header"));
        dims = {le16(bytes, 6), le16(bytes, 8)};
        break;
    case Format::Webp: {
        int w = 0, h = 0;
        if (!WebPGetInfo(as_bytes(bytes), bytes.size(), &w, &h)) return std::unexpected(invalid("corrupt WebP header"));
        dims = {static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
        break;
    }
    case Format::Jpeg: {
        auto d = jpeg_dimensions(bytes);
        if (!d) return std::unexpected(d.error());
        dims = *d;
        break;
    }
    }
    if (dims.first == 0 || dims.second == 0) return std::unexpected(invalid("zero-sized image"));
    if (swaps_sides(orientation_of(bytes, *format))) std::swap(dims.first, dims.second);
    return dims;
}

std::optional<std::string> image_size_refusal(std::string_view bytes, ImageLimits limits) {
    auto dims = image_dimensions(bytes);
    if (!dims) return std::nullopt;
    // A JPEG's and a WebP's own checks hold their kinds to lower caps as well.
    std::expected<void, std::string> ok = check_size(dims->first, dims->second, limits);
    switch (*format_of(bytes)) {
    case Format::Jpeg: {
        auto j = std::make_unique<JpegDecode>();
        if (jpeg_read_head(j.get(), bytes)) ok = check_jpeg_size(*j, limits);
        break;
    }
    case Format::Webp: {
        WebPBitstreamFeatures features;
        if (WebPGetFeatures(as_bytes(bytes), bytes.size(), &features) == VP8_STATUS_OK)
            ok = check_webp_size(features, limits);
        break;
    }
    case Format::Png:
    case Format::Gif: break;
    }
    if (!ok) return ok.error();
    return std::nullopt;
}

std::expected<RgbaImage, std::string> decode_image(std::string_view bytes, ImageLimits limits, DecodeAtLeast at_least) {
    auto dims = image_dimensions(bytes);
    if (!dims) return std::unexpected(dims.error());
    const Format format = *format_of(bytes);
    // A JPEG's and a WebP's decoder check the size themselves before any
    // buffer, against the lower caps their kinds may have too.
    if (format == Format::Png || format == Format::Gif)
        if (auto ok = check_size(dims->first, dims->second, limits); !ok) return std::unexpected(ok.error());
    // The decoders work on the picture as stored.
    const Orientation orientation = limits.as_stored ? 1 : orientation_of(bytes, format);
    if (swaps_sides(orientation)) std::swap(at_least.width, at_least.height);
    std::expected<RgbaImage, std::string> out;
    switch (format) {
    case Format::Png: out = decode_png(bytes, limits, at_least); break;
    case Format::Jpeg: out = decode_jpeg(bytes, limits, at_least); break;
    case Format::Gif: out = decode_gif(bytes, limits, at_least); break;
    case Format::Webp: out = decode_webp(bytes, limits, at_least); break;
    }
    if (out && orientation != 1) *out = turned(std::move(*out), orientation);
    return out;
}

std::expected<std::string, std::string> encode_png(const RgbaImage& image) {
    if (image.width == 0 || image.height == 0 || image.pixels.size() != size_t{image.width} * image.height * 4 ||
        image.width > static_cast<uint32_t>(std::numeric_limits<int32_t>::max() / 4))
        return std::unexpected(std::string("PNG encoding failed: the image has no valid size"));
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width;
    png.height = image.height;
    png.format = PNG_FORMAT_RGBA;
    std::string out(PNG_IMAGE_PNG_SIZE_MAX(png), '\0');
    png_alloc_size_t size = out.size();
    if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.pixels.data(), 0, nullptr)) {
        png_image_free(&png);
        return std::unexpected("PNG encoding failed: " + std::string(png.message));
    }
    out.resize(size);
    return out;
}

std::expected<std::string, std::string> encode_jpeg(const RgbaImage& image, int quality) {
    if (image.width == 0 || image.height == 0 || image.pixels.size() != size_t{image.width} * image.height * 4 ||
        image.width > JPEG_MAX_DIMENSION || image.height > JPEG_MAX_DIMENSION)
        return std::unexpected(std::string("JPEG encoding failed: the image has no valid size"));
    auto j = std::make_unique<JpegEncode>();
    if (!jpeg_write(j.get(), &image, std::clamp(quality, 1, 100)) || j->size == 0)
        return std::unexpected("JPEG encoding failed: " + std::string(j->err.text));
    return std::string(reinterpret_cast<const char*>(j->buffer), j->size);
}

std::expected<RgbaImage, std::string> resize_image(const RgbaImage& image, uint32_t width, uint32_t height) {
    constexpr uint32_t kIntMax = static_cast<uint32_t>(std::numeric_limits<int>::max() / 4);
    if (image.width == 0 || image.height == 0 || width == 0 || height == 0 || image.width > kIntMax ||
        width > kIntMax || image.height > kIntMax || height > kIntMax ||
        image.pixels.size() != size_t{image.width} * image.height * 4)
        return std::unexpected(std::string("Image resize failed: no valid size"));
    if (uint64_t{width} * height > kMaxImagePixels)
        return std::unexpected("Image resize failed: " + std::to_string(width) + " x " + std::to_string(height) +
                               " is too large");

    // An opaque picture scales three planes and keeps its alpha at 255.
    bool opaque = true;
    for (size_t i = 3; i < image.pixels.size() && opaque; i += 4) opaque = image.pixels[i] == 255;
    const size_t channels = opaque ? 3 : 4;
    // The scaler's cost is mostly per row: a tall, narrow picture is scaled
    // on its side.
    const bool side = uint64_t{image.height} + height > 8 * (uint64_t{image.width} + width);
    std::vector<Plane> planes;
    for (size_t c = 0; c < channels; ++c)
        planes.emplace_back(side ? image.height : image.width, side ? image.width : image.height);
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint8_t* src = image.at(0, y);
        for (size_t c = 0; c < channels; ++c) {
            Plane& p = planes[c];
            if (side)
                for (uint32_t x = 0; x < image.width; ++x) p.row(x)[y] = src[size_t{x} * 4 + c];
            else
                for (uint32_t x = 0; x < image.width; ++x) p.row(y)[x] = src[size_t{x} * 4 + c];
        }
    }
    auto scaled = side ? scale_planes(std::move(planes), height, width) : scale_planes(std::move(planes), width, height);
    if (!scaled) return std::unexpected(scaled.error());

    RgbaImage out(width, height);
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* dst = out.at(0, y);
        for (size_t c = 0; c < channels; ++c) {
            Plane& p = (*scaled)[c];
            if (side)
                for (uint32_t x = 0; x < width; ++x) dst[size_t{x} * 4 + c] = p.row(x)[y];
            else
                for (uint32_t x = 0; x < width; ++x) dst[size_t{x} * 4 + c] = p.row(y)[x];
        }
        if (opaque)
            for (uint32_t x = 0; x < width; ++x) dst[size_t{x} * 4 + 3] = 255;
    }
    return out;
}

RgbaImage crop_image(const RgbaImage& image, uint32_t left, uint32_t top, uint32_t width, uint32_t height) {
    RgbaImage out(width, height);
    for (uint32_t y = 0; y < height; ++y)
        std::memcpy(out.at(0, y), image.at(left, top + y), size_t{width} * 4);
    return out;
}

}  // namespace qv
