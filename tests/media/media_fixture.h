#pragma once
// Media made with ffmpeg at test time: still images of a colour and short
// videos from ffmpeg's built-in sources.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/store_file.h"

namespace qv::test {

// Runs ffmpeg with a built-in source (`lavfi`, e.g. "color=c=red:s=64x64")
// into `out` with `extra` output options; fails the test when it cannot.
inline void ffmpeg_make(const std::filesystem::path& out, const std::string& lavfi,
                        const std::vector<std::string>& extra) {
    ASSERT_TRUE(create_dirs(out.parent_path()));
    std::vector<std::string> args{"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", lavfi};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(out.string());
    auto r = run_process("ffmpeg", args, ProcessOptions{.timeout = std::chrono::seconds(120)});
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(r->status.success()) << r->err;
}

// One frame of `color` at `w` x `h` (format from the extension).
inline void make_image(const std::filesystem::path& out, unsigned w, unsigned h, const std::string& color = "red") {
    ffmpeg_make(out, "color=c=" + color + ":s=" + std::to_string(w) + "x" + std::to_string(h) + ",format=rgb24",
                {"-frames:v", "1", "-update", "1"});
}

// An H.264 video of `seconds` seconds of `color`.
inline void make_video(const std::filesystem::path& out, unsigned w, unsigned h, double seconds,
                       const std::string& color = "red") {
    ffmpeg_make(out,
                "color=c=" + color + ":s=" + std::to_string(w) + "x" + std::to_string(h) + ":r=10:d=" +
                    std::to_string(seconds),
                {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-preset", "ultrafast"});
}

}  // namespace qv::test
