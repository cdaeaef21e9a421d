/*
 * Sweeps a folder for leftover temporary entries and takes the flock that marks one as in use.
 * remove_stale_parts filters by name, type and age, then locks the entry through PartLock::hold
 * and keeps the lock until the entry is deleted. Locking never waits, and a failure gives an empty
 * PartLock, so callers must test it.
 */
#include "platform/part_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "platform/decimal.h"
#include "platform/utf8.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

bool try_lock(int fd) {
    int rc;
    do rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}

}  // namespace

PartLock PartLock::adopt(int fd) {
    PartLock lock;
    if (fd < 0) return lock;
    // An flock belongs to the open file description, which the duplicate shares, so it outlives
    // the closing of fd.
    UniqueFd own(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
    if (own && try_lock(own.get())) lock.fd_ = std::move(own);
    return lock;
}

PartLock PartLock::hold(const fs::path& path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    PartLock lock;
    if (fd && try_lock(fd.get())) lock.fd_ = std::move(fd);
    return lock;
}

bool is_numbered_temp_name(std::string_view name, std::string_view marker, bool extension) {
    // The last marker counts: with ".part-", "a.part-b.part-12-3" leaves the tail "12-3".
    const size_t at = name.rfind(marker);
    if (at == std::string_view::npos || at == 0) return false;
    std::string_view tail = name.substr(at + marker.size());
    if (extension) {
        const size_t dot = tail.find('.');
        if (dot == std::string_view::npos || dot + 1 == tail.size()) return false;
        tail = tail.substr(0, dot);
    }
    // Splits at the first dash, so "12-3-4" fails on its second piece, "3-4".
    const size_t dash = tail.find('-');
    return dash != std::string_view::npos && all_ascii_digits(tail.substr(0, dash)) && all_ascii_digits(tail.substr(dash + 1));
}

bool is_part_file_name(std::string_view name) { return is_numbered_temp_name(name, ".part-", false); }

std::vector<std::string> remove_stale_parts(const fs::path& folder,
                                            const std::function<bool(std::string_view)>& is_part,
                                            std::chrono::seconds grace) {
    std::vector<std::string> removed;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) return removed;
    const auto now = std::chrono::system_clock::now();
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path path = it->path();
        const std::string name = utf8_lossy(path.filename().native());
        if (!is_part(name)) continue;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) continue;
        const auto changed = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        // A change time in the future gives a negative age, so that entry stays too.
        if (now - changed < grace) continue;
        PartLock lock = PartLock::hold(path);
        if (!lock) continue;
        struct stat again {};
        // The name may have come to mean another entry since the first lstat, and the age check
        // would not hold for that one.
        if (::lstat(path.c_str(), &again) != 0 || again.st_ino != st.st_ino || again.st_dev != st.st_dev) continue;
        std::error_code rm;
        // On error remove_all returns the largest uintmax_t, which passes the test, so rm is
        // checked as well.
        if (S_ISDIR(st.st_mode) ? fs::remove_all(path, rm) > 0 : fs::remove(path, rm))
            if (!rm) removed.push_back(name);
    }
    return removed;
}

}  // namespace qv
