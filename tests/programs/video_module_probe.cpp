// Opens the video named by its argument through the video decoder (which
// loads its module from this program's own folder) and prints "opened WxH",
// or the error.
#include <fcntl.h>

#include <cstdio>

#include "platform/video_decoder.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    auto decoder = qv::VideoDecoder::open(qv::VideoInput{.fd = ::open(argv[1], O_RDONLY | O_CLOEXEC), .bytes = nullptr});
    if (!decoder) {
        std::printf("%s\n", decoder.error().c_str());
        return 1;
    }
    std::printf("opened %dx%d\n", (*decoder)->width(), (*decoder)->height());
    return 0;
}
