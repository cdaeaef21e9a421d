// Runs ffmpeg and ffprobe with -version as the media code finds them (so from
// this program's own folder, else PATH) and prints the first line each one
// printed, or the error: "ffmpeg: <line>" and "ffprobe: <line>".
#include <chrono>
#include <cstdio>
#include <string>

#include "media/ffmpeg.h"

int main() {
    auto first_line = [](const std::expected<qv::ProcessOutput, std::string>& r) {
        return r ? r->out.substr(0, r->out.find('\n')) : r.error();
    };
    std::printf("ffmpeg: %s\n", first_line(qv::run_ffmpeg({"-version"}, std::chrono::seconds(60), qv::kFrameToolMemory)).c_str());
    std::printf("ffprobe: %s\n", first_line(qv::run_ffprobe({"-version"}, std::chrono::seconds(60), qv::kFrameToolMemory)).c_str());
    return 0;
}
