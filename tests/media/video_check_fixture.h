#pragma once
// What the window's decoder makes of a video, and the verdict the measuring
// child stored for it.
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/store_file.h"
#include "platform/video_check.h"
#include "platform/video_decoder.h"

namespace qv::test {

// Up to `frames` frames of `file` as the window decodes them, each drawn:
// "played N frames", or the refusal.
inline std::string window_decode(const std::filesystem::path& file, int frames = 5) {
    auto opened = VideoDecoder::open(VideoInput{.fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC), .bytes = nullptr});
    if (!opened) return opened.error();
    std::vector<uint8_t> px(video_buffer_size(64, 36));
    int n = 0;
    for (; n < frames; ++n) {
        auto f = (*opened)->next_frame();
        if (!f) return f.error();
        if (!*f) break;
        if (!(*opened)->draw_cover(px.data(), video_stride(64), 64, 36)) return std::string("not drawn");
    }
    return "played " + std::to_string(n) + " frames";
}

// The verdict the store holds for `file` (the line without its key), or none.
inline std::optional<std::string> stored_verdict(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    auto n = [](auto v) { return std::to_string(static_cast<unsigned long long>(v)); };
    const std::string key = "f:" + n(st.st_dev) + ":" + n(st.st_ino) + ":" + n(st.st_size) + ":" + n(st.st_mtim.tv_sec) +
                            "." + n(st.st_mtim.tv_nsec) + ":" + n(st.st_ctim.tv_sec) + "." + n(st.st_ctim.tv_nsec);
    auto text = read_file(paths::local_app_data_dir() / kVideoCheckStore);
    if (!text) return std::nullopt;
    std::optional<std::string> found;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(key + "\t")) found = line.substr(key.size() + 1);
    return found;
}

}  // namespace qv::test
