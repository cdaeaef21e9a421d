#include "platform/store_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.h"

namespace qv {

fs::path store_lock_path(const fs::path& store) {
    fs::path p = store;
    p += ".lock";
    return p;
}

std::expected<StoreLock, std::string> StoreLock::acquire(const fs::path& store, FileSecrecy secrecy) {
    std::unique_lock held(store_mutex(store));
    const fs::path path = store_lock_path(store);
    if (auto r = create_dirs(path.parent_path()); !r) return std::unexpected(r.error());
    const bool secret = secrecy == FileSecrecy::Secret;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, secret ? 0600 : 0644);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    if (secret) (void)::fchmod(fd, 0600);  // also when an older run left it wider
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        const int e = errno;
        ::close(fd);
        return std::unexpected(os_error_text(e));
    }
    return StoreLock(std::move(held), fd);
}

StoreLock::StoreLock(StoreLock&& other) noexcept : held_(std::move(other.held_)), fd_(other.fd_) { other.fd_ = -1; }

StoreLock::~StoreLock() {
    // The file lock goes first, then the mutex: the next thread of this
    // process queues behind other processes on equal terms.
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace qv
