// The FFmpeg half of the background-video decoder, built as a module of its
// own (libquorvane_video.so) that the program loads on the first video it
// opens: FFmpeg's demuxers and decoders pull in over a hundred libraries,
// whose loading would otherwise cost every start of the window and of the
// command-line tool tens of milliseconds and megabytes of memory.
#include "platform/video_backend.h"
#include "platform/video_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace qv {

namespace {

constexpr int kIoBufferSize = 64 * 1024;
// Containers that carry their media inside themselves and name their
// streams in their header; playlists, concat lists and image sequences
// would make the demuxer open other files, and a container whose streams
// only appear with its packets (FLV) would have them probed by a decoder
// none of our bounds reach.
constexpr char kFormats[] = "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,ogg,avi,mpegts";
// Above this many pixels a frame is decoded on several threads.
constexpr int64_t kThreadedPixels = 1'300'000;
constexpr unsigned kMaxThreads = 4;

std::string av_text(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

// The reader FFmpeg pulls bytes through.
struct Source {
    int fd = -1;
    std::shared_ptr<const std::string> bytes;
    int64_t pos = 0;

    ~Source() {
        if (fd >= 0) ::close(fd);
    }

    static int read(void* opaque, uint8_t* buf, int size) {
        auto* s = static_cast<Source*>(opaque);
        if (s->bytes) {
            const auto left = static_cast<int64_t>(s->bytes->size()) - s->pos;
            if (left <= 0) return AVERROR_EOF;
            const int n = static_cast<int>(std::min<int64_t>(left, size));
            std::memcpy(buf, s->bytes->data() + s->pos, static_cast<size_t>(n));
            s->pos += n;
            return n;
        }
        for (;;) {
            const ssize_t n = ::read(s->fd, buf, static_cast<size_t>(size));
            if (n > 0) return static_cast<int>(n);
            if (n == 0) return AVERROR_EOF;
            if (errno != EINTR) return AVERROR(errno);
        }
    }

    static int64_t seek(void* opaque, int64_t offset, int whence) {
        auto* s = static_cast<Source*>(opaque);
        int64_t size = -1;
        if (s->bytes) {
            size = static_cast<int64_t>(s->bytes->size());
        } else {
            struct stat st{};
            if (::fstat(s->fd, &st) == 0) size = st.st_size;
        }
        if (whence & AVSEEK_SIZE) return size >= 0 ? size : AVERROR(ENOSYS);
        whence &= ~AVSEEK_FORCE;
        int64_t target;
        switch (whence) {
            case SEEK_SET: target = offset; break;
            case SEEK_CUR: target = s->pos + offset; break;
            case SEEK_END:
                if (size < 0) return AVERROR(ENOSYS);
                target = size + offset;
                break;
            default: return AVERROR(EINVAL);
        }
        if (target < 0) return AVERROR(EINVAL);
        if (!s->bytes && ::lseek(s->fd, target, SEEK_SET) < 0) return AVERROR(errno);
        s->pos = target;
        return target;
    }
};

// Nested opens (external references, segments) are never allowed.
int refuse_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

bool size_allowed(int64_t w, int64_t h) {
    return w > 0 && h > 0 && w <= kMaxVideoSide && h <= kMaxVideoSide && w * h <= kMaxVideoPixels;
}

std::string size_refused(int64_t w, int64_t h) { return video_size_refusal(w, h); }

// What the decoder asked for and was refused, and the bytes its frames hold
// now. Each of its frame buffers keeps this alive, as they may outlive the
// decoder's own state by a moment.
struct FrameBudget {
    // The largest picture the measuring child decoded; 0 when not measured.
    int64_t checked_pixels = 0;
    std::atomic<size_t> held{0};
    std::atomic<int64_t> refused_width{0}, refused_height{0};
    std::atomic<bool> over{false};
    std::atomic<bool> beyond_checked{false};

    // Whether a picture of `w` x `h` may be decoded; the refusal noted when not.
    bool allow(int64_t w, int64_t h) {
        if (!size_allowed(w, h)) {
            refused_width = w;
            refused_height = h;
            return false;
        }
        // What was measured is what the file may cost: a picture larger than
        // the child decoded (a stream that grows after its first frames)
        // would cost more, unmeasured.
        if (checked_pixels > 0 && w * h > checked_pixels) {
            beyond_checked = true;
            return false;
        }
        return true;
    }
    // The text for a decoding failure these refusals caused, if any.
    std::optional<std::string> why() const {
        if (const int64_t w = refused_width, h = refused_height; w || h) return size_refused(w, h);
        if (beyond_checked) return video_check_refusal();
        if (over)
            return "Invalid video: its frames need more than " + std::to_string(kMaxVideoFrameBytes >> 20) +
                   " MB at once";
        return std::nullopt;
    }
};

struct HeldBuffer {
    AVBufferRef* inner;
    std::shared_ptr<FrameBudget> budget;
    size_t bytes;
};

void release_held(void* opaque, uint8_t*) {
    auto* h = static_cast<HeldBuffer*>(opaque);
    h->budget->held -= h->bytes;
    av_buffer_unref(&h->inner);
    delete h;
}

FrameBudget& budget_of(AVCodecContext* c) { return **static_cast<std::shared_ptr<FrameBudget>*>(c->opaque); }

// Called when the stream's size or format changes, before the decoder sizes
// anything by it.
AVPixelFormat checked_format(AVCodecContext* c, const AVPixelFormat* formats) {
    if (!budget_of(c).allow(c->width, c->height)) return AV_PIX_FMT_NONE;
    return avcodec_default_get_format(c, formats);
}

// Every frame buffer the decoder takes (sized by the stream's present size,
// padded to the codec's blocks): refused when the stream is larger than it
// may be, or when the frame would take the frames held together past
// kMaxVideoFrameBytes.
int checked_buffer(AVCodecContext* c, AVFrame* f, int flags) {
    FrameBudget& budget = budget_of(c);
    if (!budget.allow(c->width, c->height)) return AVERROR_INVALIDDATA;
    int w = f->width, h = f->height;
    int align[AV_NUM_DATA_POINTERS];
    avcodec_align_dimensions2(c, &w, &h, align);
    const int estimate = av_image_get_buffer_size(static_cast<AVPixelFormat>(f->format), w, h, 64);
    if (estimate < 0) return estimate;
    const auto reserved = static_cast<size_t>(estimate);
    if (budget.held.fetch_add(reserved) + reserved > kMaxVideoFrameBytes) {
        budget.held -= reserved;
        budget.over = true;
        return AVERROR(ENOMEM);
    }
    const int got = avcodec_default_get_buffer2(c, f, flags);
    std::shared_ptr<FrameBudget> owner = *static_cast<std::shared_ptr<FrameBudget>*>(c->opaque);
    int err = got;
    for (int i = 0; err >= 0 && i < AV_NUM_DATA_POINTERS && f->buf[i]; ++i) {
        auto* held = new HeldBuffer{f->buf[i], owner, f->buf[i]->size};
        AVBufferRef* outer = av_buffer_create(held->inner->data, held->inner->size, release_held, held, 0);
        if (!outer) {
            delete held;
            err = AVERROR(ENOMEM);
            break;
        }
        budget.held += held->bytes;
        f->buf[i] = outer;
    }
    budget.held -= reserved;
    if (err < 0 && got >= 0) av_frame_unref(f);
    return err;
}

// The video stream to play: of those a decoder exists for (cover pictures
// aside), the largest the header names, else the first.
int played_stream(const AVFormatContext* format, const AVCodec** decoder) {
    int best = -1;
    int64_t best_area = -1;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* st = format->streams[i];
        if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || (st->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
        const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
        if (!codec) continue;
        const int64_t area = int64_t{st->codecpar->width} * st->codecpar->height;
        if (area > best_area) {
            best = static_cast<int>(i);
            best_area = area;
            *decoder = codec;
        }
    }
    return best;
}

struct State {
    Source source;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVFrame* frame = nullptr;    // the last frame decoded
    AVFrame* scratch = nullptr;  // where the next one is received
    AVPacket* packet = nullptr;
    SwsContext* sws = nullptr;
    // The codec's opaque points here.
    std::shared_ptr<FrameBudget> budget = std::make_shared<FrameBudget>();
    int stream = -1;
    bool have_frame = false;
    bool first_pending = false;  // the frame open() decoded is still to be handed out
    bool draining = false;

    ~State() {
        sws_freeContext(sws);
        av_packet_free(&packet);
        av_frame_free(&frame);
        av_frame_free(&scratch);
        avcodec_free_context(&codec);
        if (format) avformat_close_input(&format);
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }
};

class FfmpegVideo final : public VideoBackend {
public:
    explicit FfmpegVideo(std::unique_ptr<State> s) : s_(std::move(s)) {}
    int width() const override;
    int height() const override;
    double duration() const override;
    std::expected<std::optional<double>, std::string> next_frame() override;
    std::expected<void, std::string> seek(double seconds) override;
    std::expected<void, std::string> draw_cover(uint8_t* dst, int stride, int w, int h) override;
    // The frame open() decoded is handed out by the first next_frame().
    void hold_first_frame() { s_->first_pending = true; }

private:
    std::unique_ptr<State> s_;
};

std::expected<std::unique_ptr<VideoBackend>, std::string> open_video(VideoInput input, const char* demuxer,
                                                                     int64_t checked_pixels) {
    // A damaged file is reported through our own texts, not FFmpeg's log.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    auto s = std::make_unique<State>();
    s->budget->checked_pixels = checked_pixels;
    s->source.fd = input.fd;
    s->source.bytes = std::move(input.bytes);
    if (s->source.fd < 0 && !s->source.bytes) return std::unexpected("Invalid video: no input");

    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    if (!buffer) return std::unexpected("Invalid video: out of memory");
    s->io = avio_alloc_context(buffer, kIoBufferSize, 0, &s->source, &Source::read, nullptr, &Source::seek);
    if (!s->io) {
        av_free(buffer);
        return std::unexpected("Invalid video: out of memory");
    }
    s->format = avformat_alloc_context();
    if (!s->format) return std::unexpected("Invalid video: out of memory");
    s->format->pb = s->io;
    s->format->flags |= AVFMT_FLAG_CUSTOM_IO;
    s->format->io_open = refuse_open;
    s->format->format_whitelist = av_strdup(kFormats);
    s->format->protocol_whitelist = av_strdup("none");
    // The demuxer is the one whose index cost was checked, never one probed anew.
    const AVInputFormat* format = demuxer ? av_find_input_format(demuxer) : nullptr;
    if (!format) return std::unexpected("Invalid video: no demuxer " + std::string(demuxer ? demuxer : ""));
    if (int err = avformat_open_input(&s->format, nullptr, format, nullptr); err < 0) {
        // avformat_open_input frees the context on failure.
        s->format = nullptr;
        return std::unexpected("Invalid video: " + av_text(err));
    }
    // The streams are those the header names: none is added while packets
    // are read, so every decoder that looks at one gets our bounds.
    if (s->format->nb_streams == 0) return std::unexpected("Invalid video: no video stream it can decode");
    s->format->max_streams = static_cast<int>(s->format->nb_streams);
    // The one picture played is chosen from what the header says, and every
    // other stream is dropped at the demuxer before the streams are probed:
    // the sound tracks, attachments and further pictures of a file cost
    // neither a decoder nor packets.
    const AVCodec* decoder = nullptr;
    s->stream = played_stream(s->format, &decoder);
    if (s->stream < 0) return std::unexpected("Invalid video: no video stream it can decode");
    for (unsigned i = 0; i < s->format->nb_streams; ++i)
        if (static_cast<int>(i) != s->stream) s->format->streams[i]->discard = AVDISCARD_ALL;
    // A size the header states is checked before the streams are probed:
    // the probing decoders refuse a picture above our size only with their
    // own "Invalid argument" (VP9, AV1), and the size is what tells the
    // player, and ffmpeg's copy of it, why.
    if (const AVCodecParameters* claimed = s->format->streams[s->stream]->codecpar;
        (claimed->width != 0 || claimed->height != 0) && !size_allowed(claimed->width, claimed->height))
        return std::unexpected(size_refused(claimed->width, claimed->height));
    // Probing decodes as little as it can: its decoders are FFmpeg's own,
    // which no frame budget reaches, so they see one packet, on one thread,
    // and no frame above our size. Our own decoder, bounded, does the rest.
    s->format->probesize = 32;
    s->format->fps_probe_size = 0;
    s->format->max_ts_probe = 1;
    std::vector<AVDictionary*> probe(s->format->nb_streams, nullptr);
    for (AVDictionary*& o : probe) {
        av_dict_set(&o, "threads", "1", 0);
        av_dict_set_int(&o, "max_pixels", kMaxVideoPixels, 0);
    }
    const int found = avformat_find_stream_info(s->format, probe.data());
    for (AVDictionary*& o : probe) av_dict_free(&o);
    if (found < 0) return std::unexpected("Invalid video: " + av_text(found));
    const AVCodecParameters* par = s->format->streams[s->stream]->codecpar;
    // A size the container claims is checked now; one it leaves open (a
    // transport stream's) comes with the first frame.
    if ((par->width != 0 || par->height != 0) && !size_allowed(par->width, par->height))
        return std::unexpected(size_refused(par->width, par->height));
    s->codec = avcodec_alloc_context3(decoder);
    if (!s->codec) return std::unexpected("Invalid video: out of memory");
    if (int err = avcodec_parameters_to_context(s->codec, par); err < 0)
        return std::unexpected("Invalid video: " + av_text(err));
    s->codec->max_pixels = kMaxVideoPixels;
    s->codec->opaque = &s->budget;
    s->codec->get_format = checked_format;
    s->codec->get_buffer2 = checked_buffer;
    // One thread keeps a small background video at its decoding cost; large
    // ones (or one of a size not yet known) need a few more to keep their
    // frame rate, each with its frame in flight.
    const bool large = par->width == 0 || int64_t{par->width} * par->height > kThreadedPixels;
    s->codec->thread_count =
        large ? static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads)) : 1;
    s->codec->pkt_timebase = s->format->streams[s->stream]->time_base;
    if (int err = avcodec_open2(s->codec, decoder, nullptr); err < 0)
        return std::unexpected("Invalid video: " + av_text(err));
    s->frame = av_frame_alloc();
    s->scratch = av_frame_alloc();
    s->packet = av_packet_alloc();
    if (!s->frame || !s->scratch || !s->packet) return std::unexpected("Invalid video: out of memory");
    auto decoded = std::make_unique<FfmpegVideo>(std::move(s));
    auto first = decoded->next_frame();
    if (!first) return std::unexpected(first.error());
    if (!*first) return std::unexpected("Invalid video: no frames");
    decoded->hold_first_frame();
    return std::unique_ptr<VideoBackend>(std::move(decoded));
}

int FfmpegVideo::width() const { return s_->codec->width; }
int FfmpegVideo::height() const { return s_->codec->height; }

double FfmpegVideo::duration() const {
    const AVStream* st = s_->format->streams[s_->stream];
    if (st->duration > 0) return static_cast<double>(st->duration) * av_q2d(st->time_base);
    if (s_->format->duration > 0) return static_cast<double>(s_->format->duration) / AV_TIME_BASE;
    return 0;
}

std::expected<std::optional<double>, std::string> FfmpegVideo::next_frame() {
    State& s = *s_;
    auto frame_time = [&s] {
        const AVStream* st = s.format->streams[s.stream];
        int64_t pts = s.frame->best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE) pts = 0;
        const int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
        return std::optional<double>(std::max(0.0, static_cast<double>(pts - start) * av_q2d(st->time_base)));
    };
    if (s.first_pending) {
        s.first_pending = false;
        return frame_time();
    }
    // A failure our own limits caused is told as such.
    auto failed = [&s](int err) {
        return std::unexpected(s.budget->why().value_or("Invalid video: " + av_text(err)));
    };
    for (;;) {
        // Once a frame was refused the stream is not played on: its later
        // packets would only be refused again.
        if (auto why = s.budget->why()) return std::unexpected(*why);
        const int got = avcodec_receive_frame(s.codec, s.scratch);
        if (got == 0) {
            if (!s.budget->allow(s.scratch->width, s.scratch->height)) {
                av_frame_unref(s.scratch);
                return std::unexpected(*s.budget->why());
            }
            av_frame_unref(s.frame);
            av_frame_move_ref(s.frame, s.scratch);
            s.have_frame = true;
            return frame_time();
        }
        if (got == AVERROR_EOF) return std::optional<double>();
        if (got != AVERROR(EAGAIN)) return failed(got);
        if (s.draining) return std::optional<double>();
        const int read = av_read_frame(s.format, s.packet);
        if (read == AVERROR_EOF) {
            s.draining = true;
            avcodec_send_packet(s.codec, nullptr);
            continue;
        }
        if (read < 0) return std::unexpected("Invalid video: " + av_text(read));
        if (s.packet->stream_index == s.stream) {
            const int sent = avcodec_send_packet(s.codec, s.packet);
            // A damaged packet is skipped, as players do; anything else ends the video.
            if (sent < 0 && sent != AVERROR_INVALIDDATA && sent != AVERROR(EAGAIN)) {
                av_packet_unref(s.packet);
                return failed(sent);
            }
        }
        av_packet_unref(s.packet);
    }
}

std::expected<void, std::string> FfmpegVideo::seek(double seconds) {
    State& s = *s_;
    const AVStream* st = s.format->streams[s.stream];
    const int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    const double q = av_q2d(st->time_base);
    const int64_t ts = start + (q > 0 && seconds > 0 ? static_cast<int64_t>(seconds / q) : 0);
    if (int err = av_seek_frame(s.format, s.stream, ts, AVSEEK_FLAG_BACKWARD); err < 0) {
        // Some files cannot seek by time: go back to the first byte instead.
        if (av_seek_frame(s.format, s.stream, 0, AVSEEK_FLAG_BYTE) < 0)
            return std::unexpected("Invalid video: cannot seek: " + av_text(err));
    }
    avcodec_flush_buffers(s.codec);
    s.draining = false;
    s.first_pending = false;
    return {};
}

std::expected<void, std::string> FfmpegVideo::draw_cover(uint8_t* dst, int stride, int w, int h) {
    State& s = *s_;
    if (!s.have_frame) return std::unexpected(std::string("no frame decoded yet"));
    if (w <= 0 || h <= 0 || w > kMaxVideoSide * 2 || h > kMaxVideoSide * 2 || stride != video_stride(w))
        return std::unexpected(std::string("invalid target size"));
    const AVFrame* f = s.frame;
    const auto fmt = static_cast<AVPixelFormat>(f->format);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(fmt);
    if (!desc) return std::unexpected(std::string("Invalid video: unknown pixel format"));

    // The part of the frame that covers the target's shape, centred.
    int cx = 0, cy = 0, cw = f->width, ch = f->height;
    if (int64_t{f->width} * h > int64_t{w} * f->height) {
        cw = std::max(1, static_cast<int>(int64_t{f->height} * w / h));
        cx = (f->width - cw) / 2;
    } else {
        ch = std::max(1, static_cast<int>(int64_t{f->width} * h / w));
        cy = (f->height - ch) / 2;
    }
    const uint8_t* src[4] = {f->data[0], f->data[1], f->data[2], f->data[3]};
    // Packed bit formats and palettes are scaled whole (stretched) rather
    // than cut at a byte that is not a pixel.
    const bool can_crop = !(desc->flags & (AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL));
    if (can_crop && (cx || cy)) {
        // Chroma planes start on a whole chroma sample.
        cx &= ~((1 << desc->log2_chroma_w) - 1);
        cy &= ~((1 << desc->log2_chroma_h) - 1);
        bool done[4] = {};
        for (int c = 0; c < desc->nb_components; ++c) {
            const AVComponentDescriptor& comp = desc->comp[c];
            if (comp.plane < 0 || comp.plane > 3 || done[comp.plane] || !src[comp.plane]) continue;
            done[comp.plane] = true;
            const bool chroma = (c == 1 || c == 2) && !(desc->flags & AV_PIX_FMT_FLAG_RGB);
            const int xs = chroma ? desc->log2_chroma_w : 0;
            const int ys = chroma ? desc->log2_chroma_h : 0;
            src[comp.plane] += static_cast<ptrdiff_t>(cy >> ys) * f->linesize[comp.plane] +
                               static_cast<ptrdiff_t>(cx >> xs) * comp.step;
        }
    } else if (!can_crop) {
        cw = f->width;
        ch = f->height;
    }
    s.sws = sws_getCachedContext(s.sws, cw, ch, fmt, w, h, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!s.sws) return std::unexpected(std::string("Invalid video: this pixel format cannot be scaled"));
    uint8_t* out[4] = {dst, nullptr, nullptr, nullptr};
    const int out_stride[4] = {stride, 0, 0, 0};
    if (sws_scale(s.sws, src, f->linesize, 0, ch, out, out_stride) != h)
        return std::unexpected(std::string("Invalid video: a frame could not be scaled"));
    // A picture with its own transparency still fills the window: the
    // window's own pixels behind it are not the video's to show.
    if (desc->flags & AV_PIX_FMT_FLAG_ALPHA)
        for (int y = 0; y < h; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(dst + static_cast<ptrdiff_t>(y) * stride);
            for (int x = 0; x < w; ++x) row[x] |= 0xff000000u;
        }
    return {};
}

}  // namespace

constexpr VideoBackendApi kApi{kVideoBackendAbi, &open_video};

}  // namespace qv

extern "C" __attribute__((visibility("default"))) const qv::VideoBackendApi* qv_video_backend_api() {
    return &qv::kApi;
}
