/*
 * Takes the mutex first, then the file lock, and builds the guard only once both are held. An
 * early return on any failed step lets the local mutex lock and the descriptor go by themselves.
 */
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
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, secret ? 0600 : 0644));
    if (!fd) return std::unexpected(os_error_text(errno));
    if (secret) (void)::fchmod(fd.get(), 0600);  // also when an older run left it wider
    // A signal can end the blocking wait with EINTR; that only means waiting again, and any other
    // error gives up.
    while (::flock(fd.get(), LOCK_EX) != 0)
        if (errno != EINTR) return std::unexpected(os_error_text(errno));
    return StoreLock(std::move(held), std::move(fd));
}

}  // namespace qv
