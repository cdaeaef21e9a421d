/*
 * Plays one video in an endless loop on a worker thread, handing out each drawn frame when a clock
 * says it is due. The public calls only change shared state under the mutex, raise generation_ and
 * notify; the worker, sole user of the decoder, rereads that state on every turn of its loop. The
 * clock is a pair, base_media_ at base_wall_, advanced by rate_, and its media time keeps growing
 * across loops, so positions are folded back into one loop before they are reported. Events are
 * called with the mutex released, so a handler can call play or pause.
 */
#include "media/video_player.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace qv {

namespace {

constexpr double kMinRate = 0.0625;
constexpr double kMaxRate = 16;
// Behind by more than this (a stalled machine, a suspended process), the
// clock starts again from the frame at hand instead of racing to catch up.
constexpr double kResyncSeconds = 0.5;
// Buffers in flight: one being drawn, one shown, one spare.
constexpr size_t kPoolSize = 3;

// Infinity and NaN become 1; finite rates are clamped, so 0 becomes 0.0625 and the wait in run
// never divides by a zero set here.
double clamp_rate(double r) { return std::isfinite(r) ? std::clamp(r, kMinRate, kMaxRate) : 1.0; }

}  // namespace

// Returns before the input is opened, so an input that fails to open is reported through
// events_.error on the worker thread. A negative side becomes 0, which means nothing is drawn.
VideoPlayer::VideoPlayer(VideoInput input, int width, int height, VideoPlayerEvents events)
    : events_(std::move(events)), base_wall_(Clock::now()), width_(std::max(0, width)), height_(std::max(0, height)) {
    thread_ = std::thread([this, input = std::move(input)]() mutable { run(std::move(input)); });
}

VideoPlayer::~VideoPlayer() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        ++generation_;
    }
    changed_.notify_all();
    // Waits for the step in progress, including a running event handler, so the player must not be
    // destroyed from a handler that its own thread is running.
    if (thread_.joinable()) thread_.join();
}

// Needs mutex_ held. With base_media_ 10, two seconds elapsed and rate 1.5, the answer is 13;
// while paused, wall time does not count.
double VideoPlayer::media_now_locked(Clock::time_point now) const {
    if (paused_) return base_media_;
    return base_media_ + std::chrono::duration<double>(now - base_wall_).count() * rate_;
}

// Folds growing media time into one pass: 12.5 with a length of 5 gives 2.5. The decoder's
// duration serves until a finished pass has measured the real length; with neither known, the time
// is returned unfolded.
double VideoPlayer::loop_position_locked(double media) const {
    const double len = loop_length_ > 0 ? loop_length_ : duration_;
    if (len <= 0) return std::max(0.0, media);
    const double p = std::fmod(media, len);
    return p < 0 ? p + len : p;
}

// Also changes the rate of a running video. Moving the base to now first keeps the time already
// elapsed at the old rate; otherwise the position would jump. Before the first frame, the playing
// event is left to run.
void VideoPlayer::play(double rate) {
    double at = 0;
    {
        std::lock_guard lock(mutex_);
        const auto now = Clock::now();
        base_media_ = media_now_locked(now);
        base_wall_ = now;
        rate_ = clamp_rate(rate);
        const bool was_paused = paused_;
        paused_ = false;
        ++generation_;
        if (!was_paused || !loaded_) {
            changed_.notify_all();
            return;
        }
        at = loop_position_locked(base_media_);
    }
    changed_.notify_all();
    if (events_.playing) events_.playing(at);
}

double VideoPlayer::pause() {
    std::lock_guard lock(mutex_);
    base_media_ = media_now_locked(Clock::now());
    paused_ = true;
    ++generation_;
    changed_.notify_all();
    return loop_position_locked(base_media_);
}

// Only records the request, and a later one replaces it. Until the worker has decoded the target,
// state() goes on reporting the old position.
void VideoPlayer::seek(double seconds) {
    {
        std::lock_guard lock(mutex_);
        seek_to_ = std::isfinite(seconds) ? std::max(0.0, seconds) : 0.0;
        ++generation_;
    }
    changed_.notify_all();
}

void VideoPlayer::set_rate(double rate) {
    {
        std::lock_guard lock(mutex_);
        const auto now = Clock::now();
        base_media_ = media_now_locked(now);
        base_wall_ = now;
        rate_ = clamp_rate(rate);
        ++generation_;
    }
    changed_.notify_all();
}

void VideoPlayer::set_size(int width, int height) {
    {
        std::lock_guard lock(mutex_);
        width_ = std::clamp(width, 0, kMaxVideoSide * 2);
        height_ = std::clamp(height, 0, kMaxVideoSide * 2);
        ++generation_;
    }
    changed_.notify_all();
}

VideoPlayer::State VideoPlayer::state() const {
    std::lock_guard lock(mutex_);
    const double len = loop_length_ > 0 ? loop_length_ : duration_;
    return {loop_position_locked(media_now_locked(Clock::now())), len, paused_, loaded_};
}

// When every pooled buffer is still held elsewhere, the frame gets a new one; once the pool is
// full, that extra buffer is not kept and is freed with its last holder.
std::shared_ptr<VideoFrame> VideoPlayer::take_buffer(int width, int height) {
    std::shared_ptr<VideoFrame> buf;
    // A buffer only this thread still holds may be drawn over.
    for (auto& b : pool_)
        if (b.use_count() == 1) {
            buf = b;
            break;
        }
    if (!buf) {
        buf = std::make_shared<VideoFrame>();
        if (pool_.size() < kPoolSize) pool_.push_back(buf);
    }
    if (buf->width != width || buf->height != height) {
        buf->width = width;
        buf->height = height;
        buf->stride = video_stride(width);
        buf->pixels.assign(video_buffer_size(width, height), 0);
    }
    return buf;
}

void VideoPlayer::run(VideoInput input) {
    ::pthread_setname_np(::pthread_self(), "qv-video");
    auto fail = [this](const std::string& message) {
        if (events_.error) events_.error(message);
    };
    auto opened = VideoDecoder::open(std::move(input));
    if (!opened) return fail(opened.error());
    VideoDecoder& decoder = **opened;
    {
        std::lock_guard lock(mutex_);
        duration_ = decoder.duration();
    }

    double loop_offset = 0;    // media time of the current pass's start
    double last_pts = -1;      // of the current pass
    double interval = 0;       // between the last two frames
    bool pass_had_frame = false;
    std::shared_ptr<VideoFrame> ready;  // drawn, waiting for its time
    double ready_media = 0;
    bool show_now = true;      // the first frame, and the one after a seek

    // The next frame in media time, drawn at the current size; none when
    // the thread must stop.
    auto decode_next = [&]() -> std::expected<std::optional<double>, std::string> {
        for (;;) {
            auto next = decoder.next_frame();
            if (!next) return std::unexpected(next.error());
            if (*next) {
                const double pts = **next;
                if (last_pts >= 0 && pts > last_pts) interval = pts - last_pts;
                last_pts = pts;
                pass_had_frame = true;
                return std::optional<double>(loop_offset + pts);
            }
            // The end of a pass: the next one starts where this one ended.
            if (!pass_had_frame) return std::unexpected(std::string("Invalid video: no frames"));
            // The last frame also needs its time on screen: with a final pts of 0.96 and an
            // interval of 0.04, the pass lasts 1.0 s. A video with a single frame has no interval
            // and uses 1/30 s.
            const double len = last_pts + (interval > 0 ? interval : 1.0 / 30);
            {
                std::lock_guard lock(mutex_);
                loop_length_ = len;
            }
            loop_offset += len;
            last_pts = -1;
            pass_had_frame = false;
            if (auto r = decoder.seek(0); !r) return std::unexpected(r.error());
        }
    };
    auto draw = [&](double media) -> std::expected<std::shared_ptr<VideoFrame>, std::string> {
        int w, h;
        {
            std::lock_guard lock(mutex_);
            w = width_;
            h = height_;
        }
        // A zero-sized window gives a null frame, which present skips, while decoding and timing
        // go on.
        if (w <= 0 || h <= 0) return std::shared_ptr<VideoFrame>();
        auto buf = take_buffer(w, h);
        if (auto r = decoder.draw_cover(buf->pixels.data(), buf->stride, w, h); !r) return std::unexpected(r.error());
        std::lock_guard lock(mutex_);
        buf->time = loop_position_locked(media);
        return buf;
    };
    auto present = [&](std::shared_ptr<VideoFrame> frame) {
        if (frame && events_.frame) events_.frame(std::move(frame));
    };

    // The lock is held at the top of every turn and released around decoding, drawing and events.
    // decode_next and draw lock mutex_ themselves, so calling them with it held would deadlock.
    std::unique_lock lock(mutex_);
    bool have_ready = false;  // a decoded frame waits in `ready` for its time
    // Draws the frame decoded for media time `at` and keeps it until its
    // time; called unlocked, returns locked, or false when the thread must stop.
    auto stage = [&](const std::expected<std::optional<double>, std::string>& at) {
        auto drawn = at ? draw(**at) : std::unexpected(at.error());
        if (!drawn) {
            fail(drawn.error());
            return false;
        }
        lock.lock();
        ready = *drawn;
        ready_media = **at;
        have_ready = true;
        return true;
    };
    while (!stop_) {
        // A negative seek_to_ means no request. Being tested first, a newer seek replaces a staged
        // frame before it is shown.
        if (seek_to_ >= 0) {
            const double target = seek_to_;
            seek_to_ = -1;
            const double len = loop_length_ > 0 ? loop_length_ : duration_;
            const double in_loop = len > 0 ? std::fmod(target, len) : target;
            lock.unlock();
            loop_offset = 0;
            last_pts = -1;
            pass_had_frame = false;
            std::expected<std::optional<double>, std::string> at = std::optional<double>();
            if (auto r = decoder.seek(in_loop); !r) at = std::unexpected(r.error());
            // Forward from the key frame to the asked position.
            while (at) {
                at = decode_next();
                // The millisecond absorbs rounding in the pts. A target beyond the last frame,
                // such as 4.99 when that frame is at 4.96, runs into the next pass; loop_offset >
                // 0 then accepts its first frame.
                if (!at || **at + 1e-3 >= in_loop || loop_offset > 0) break;
            }
            if (!stage(at)) return;
            // The clock restarts from the frame actually found, not the position asked for, so
            // decoding time does not make playback late.
            base_media_ = ready_media;
            base_wall_ = Clock::now();
            show_now = true;
            continue;
        }
        if (!have_ready) {
            lock.unlock();
            if (!stage(decode_next())) return;
            continue;
        }
        // Comes before the pause test, so a paused player still shows its first frame and the
        // result of a seek.
        if (show_now) {
            show_now = false;
            have_ready = false;
            const bool first = !loaded_;
            loaded_ = true;
            const double len = loop_length_ > 0 ? loop_length_ : duration_;
            // A play asked for before the first frame starts now.
            const bool started = first && !paused_;
            const double at = loop_position_locked(ready_media);
            lock.unlock();
            // The order is fixed: frame, then loaded, then playing.
            present(std::move(ready));
            if (first && events_.loaded) events_.loaded(len, decoder.width(), decoder.height());
            if (started && events_.playing) events_.playing(at);
            lock.lock();
            continue;
        }
        if (paused_) {
            const uint64_t seen = generation_;
            // generation_ is read under the same lock that the wait releases, so a change made in
            // between cannot be missed. The destructor raises it too, which ends this wait.
            changed_.wait(lock, [&] { return generation_ != seen; });
            continue;
        }
        const auto now = Clock::now();
        // Media time becomes wall time here: a frame 0.04 s ahead at rate 2 is due in 0.02 s.
        const double ahead = (ready_media - media_now_locked(now)) / rate_;
        if (ahead > 0) {
            const uint64_t seen = generation_;
            // A pause, seek, new rate or new size ends the wait early, and the next turn works out
            // everything afresh.
            changed_.wait_until(lock, now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(ahead)),
                                [&] { return generation_ != seen; });
            continue;
        }
        // A smaller delay leaves the clock alone: late frames are shown at once, none dropped,
        // until they catch up. At 2 s late, the clock is set back to this frame instead.
        if (-ahead > kResyncSeconds) {
            base_media_ = ready_media;
            base_wall_ = now;
        }
        have_ready = false;
        auto frame = std::move(ready);
        // The window changed size while this frame waited: draw it again.
        const bool redraw = !frame || frame->width != width_ || frame->height != height_;
        lock.unlock();
        if (redraw) {
            // The decoder has not moved on, since decoding happens only when no frame is staged,
            // so this draws the same picture at the new size.
            auto drawn = draw(ready_media);
            if (!drawn) return fail(drawn.error());
            frame = *drawn;
        }
        present(std::move(frame));
        lock.lock();
    }
}

}  // namespace qv
