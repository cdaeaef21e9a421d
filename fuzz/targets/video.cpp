// Background-video decoding of any bytes, as a player's own file reaches it:
// opened from memory, a few frames decoded and each drawn to cover a small
// and an odd-shaped target (opened unchecked: the decoder itself is what is
// fuzzed, under the fuzzer's own memory limit). Nothing may crash or read or write out of bounds,
// an opened video's size is within the caps, and a frame's time never comes
// back negative.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/video_decoder.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto bytes = std::make_shared<const std::string>(qv::fuzz::text(data, size));
    auto decoder = qv::VideoDecoder::open_unchecked(qv::VideoInput{.fd = -1, .bytes = std::move(bytes)});
    if (!decoder) {
        // The decoder lives in a module loaded on first use: a target that
        // cannot load it would reach none of FFmpeg and still pass.
        if (decoder.error().starts_with("Video decoding is unavailable")) std::abort();
        return 0;
    }
    auto& d = **decoder;
    if (d.width() <= 0 || d.height() <= 0 || d.width() > qv::kMaxVideoSide || d.height() > qv::kMaxVideoSide ||
        int64_t{d.width()} * d.height() > qv::kMaxVideoPixels)
        std::abort();
    std::vector<uint8_t> small(qv::video_buffer_size(16, 9)), odd(qv::video_buffer_size(3, 7));
    for (int i = 0; i < 8; ++i) {
        auto frame = d.next_frame();
        if (!frame || !*frame) break;
        if (**frame < 0) std::abort();
        (void)d.draw_cover(small.data(), qv::video_stride(16), 16, 9);
        (void)d.draw_cover(odd.data(), qv::video_stride(3), 3, 7);
    }
    (void)d.seek(0);
    (void)d.next_frame();
    return 0;
}
