// A module in the video module's place that does nothing but leave a mark
// (the file $QV_PLANTED_MARK) as soon as it is loaded: code that runs on
// loading is how a planted module takes over.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

__attribute__((constructor)) static void leave_mark() {
    if (const char* mark = std::getenv("QV_PLANTED_MARK")) {
        const int fd = ::open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) ::close(fd);
    }
}
