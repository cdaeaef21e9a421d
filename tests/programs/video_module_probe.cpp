// Opens the video named by its argument through the video decoder (which
// loads its module from this program's own folder) and prints "opened WxH",
// or the error; then, on a line of its own, "checks N": how many measuring
// children the open started.
#include <fcntl.h>

#include <cstdio>

#include "platform/video_check.h"
#include "platform/video_decoder.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    auto decoder = qv::VideoDecoder::open(qv::VideoInput{.fd = ::open(argv[1], O_RDONLY | O_CLOEXEC), .bytes = nullptr});
    if (!decoder) {
        std::printf("%s\nchecks %zu\n", decoder.error().c_str(), qv::video_checks_started());
        return 1;
    }
    std::printf("opened %dx%d\nchecks %zu\n", (*decoder)->width(), (*decoder)->height(), qv::video_checks_started());
    return 0;
}
