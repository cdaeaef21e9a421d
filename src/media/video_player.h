#pragma once
// A looping background video played on its own thread: each frame decoded
// once, scaled once to the size it is shown at, and handed on at its time.
// The window draws what it is handed; nothing here knows about windows.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/video_decoder.h"

namespace qv {

// One frame at the shown size: 32-bit pixels 0xffRRGGBB, rows `stride` bytes apart.
struct VideoFrame {
    int width = 0;
    int height = 0;
    int stride = 0;
    std::vector<uint8_t> pixels;
    double time = 0;  // position in the loop, seconds
};

// Called on the player's thread.
struct VideoPlayerEvents {
    std::function<void(std::shared_ptr<const VideoFrame>)> frame;
    // The first frame is there (shown at once, also while paused).
    std::function<void(double duration, int width, int height)> loaded;
    std::function<void(double time)> playing;
    std::function<void(const std::string& message)> error;
};

class VideoPlayer {
public:
    struct State {
        double time = 0;
        double duration = 0;
        bool paused = true;
        bool loaded = false;
    };

    // Starts paused at the beginning; the file is opened on the player's thread.
    VideoPlayer(VideoInput input, int width, int height, VideoPlayerEvents events);
    ~VideoPlayer();  // stops the thread and waits for it
    VideoPlayer(const VideoPlayer&) = delete;
    VideoPlayer& operator=(const VideoPlayer&) = delete;

    void play(double rate);
    // The position it stopped at.
    double pause();
    void seek(double seconds);
    void set_rate(double rate);
    // The size frames are scaled to from the next frame on (0 x 0: none drawn).
    void set_size(int width, int height);
    State state() const;

private:
    using Clock = std::chrono::steady_clock;
    void run(VideoInput input);
    // Continuous media time now (it keeps growing over the loops).
    double media_now_locked(Clock::time_point now) const;
    double loop_position_locked(double media) const;
    std::shared_ptr<VideoFrame> take_buffer(int width, int height);

    VideoPlayerEvents events_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stop_ = false;
    bool paused_ = true;
    double rate_ = 1;
    double base_media_ = 0;
    Clock::time_point base_wall_;
    double seek_to_ = -1;  // pending seek, or < 0
    int width_ = 0, height_ = 0;
    uint64_t generation_ = 0;  // bumped by every command the thread must look at
    double duration_ = 0;
    double loop_length_ = 0;  // one pass, once known
    bool loaded_ = false;
    std::vector<std::shared_ptr<VideoFrame>> pool_;
    std::thread thread_;
};

}  // namespace qv
