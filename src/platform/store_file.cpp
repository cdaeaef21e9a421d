/*
 * Replaces whole files so that a reader meets either the old contents or the new, and sets aside
 * copies of stores that do not parse. Writes go to a temporary file beside the target, are synced,
 * then renamed over it. Keeping a damaged store builds on the same write: under one process-wide
 * lock it looks for an existing copy, makes one if there is none, logs it once per path and drops
 * the oldest beyond a limit. Callers that read, change and write back a store can serialize on the
 * mutex that store_mutex hands out per path.
 */
#include "platform/store_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <map>
#include <memory>
#include <set>

#include "platform/os_error.h"

namespace qv {

namespace {

// A single write may take only part of the bytes, so the loop goes on from where it stopped; an
// interrupted call is simply repeated.
std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error_text(errno));
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return {};
}

// Writes through a temporary file renamed over `path`. The file is created
// with `mode` (less the umask); with `exact_mode` it gets `mode` as it is.
std::expected<void, std::string> write_atomic(const fs::path& path, std::string_view bytes, mode_t mode,
                                              bool exact_mode) {
    // The process id separates processes and the counter separates threads, so two writers of one
    // path never share a temporary file. It sits in the target's folder because rename cannot
    // cross filesystems.
    static std::atomic<unsigned> counter{0};
    fs::path tmp = path;
    tmp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    auto fail = [&](std::string err) -> std::expected<void, std::string> {
        ::close(fd);
        ::unlink(tmp.c_str());
        return std::unexpected(std::move(err));
    };
    // The umask can only take bits away at open, so this restores the exact mode, before the file
    // holds any bytes.
    if (exact_mode && ::fchmod(fd, mode) != 0) return fail(os_error_text(errno));
    if (auto r = write_all(fd, bytes); !r) return fail(r.error());
    // The data must reach the disk before the rename does, or a crash could leave the final name
    // on an incomplete file.
    if (::fsync(fd) != 0) return fail(os_error_text(errno));
    // This does not go through fail(), which would close the descriptor a second time.
    if (::close(fd) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(os_error_text(e));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(os_error_text(e));
    }
    // Make the rename itself durable.
    fs::path parent = path.parent_path();
    // A failure here is not reported: the new contents are already in place under the final name.
    int dfd = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

constexpr std::string_view kUnreadableMark = ".unreadable-";

// "20250314T153012.123Z": UTC, sorts as it runs.
std::string utc_stamp(std::chrono::system_clock::time_point at) {
    // For example 1741966212123 ms splits into 1741966212 s, which is 20250314T153012, and the
    // remainder 123.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    const std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    ::gmtime_r(&secs, &tm);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d%02d%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    return buf;
}

// A free name for a kept copy, at the present time or the first free
// millisecond after it.
fs::path free_kept_name(const fs::path& path) {
    auto at = std::chrono::system_clock::now();
    while (true) {
        fs::path candidate = path;
        candidate += std::string(kUnreadableMark) + utc_stamp(at);
        if (!path_exists(candidate)) return candidate;
        at += std::chrono::milliseconds(1);
    }
}

// True when both names lead to one file on disk, as a hard link does; stat follows symbolic links.
bool same_inode(const struct stat& a, const fs::path& other) {
    struct stat st{};
    return ::stat(other.c_str(), &st) == 0 && st.st_dev == a.st_dev && st.st_ino == a.st_ino;
}

// The stores whose kept copy this process has named already (under the
// keeper's lock).
std::set<std::string>& told_stores() {
    static std::set<std::string> told;
    return told;
}

// One keeper at a time in this process: two loads of one broken file keep it
// once and name it once.
std::mutex& keeper_lock() {
    static std::mutex keeping;
    return keeping;
}

// `kept`: "a copy is kept as <name>", or why none is.
void log_kept(const fs::path& path, std::string_view why, std::string_view kept, OnUnreadable then) {
    const std::string_view what_follows =
        then == OnUnreadable::UseDefaults    ? ", going on with defaults"
        : then == OnUnreadable::UseWhatReads ? ", going on with what reads of it"
                                             : "; the file stays as it is and what needs it fails with that error "
                                               "until it is mended or removed";
    std::cerr << "[Store] " << path.string() << " does not read (" << why << "); " << kept << what_follows
              << std::endl;
}

std::string a_copy_is_kept_as(const fs::path& copy) { return "a copy is kept as " + copy.filename().string(); }

}  // namespace

std::expected<void, std::string> write_file_atomic(const fs::path& path, std::string_view bytes,
                                                   FileSecrecy secrecy) {
    const bool secret = secrecy == FileSecrecy::Secret;
    return write_atomic(path, bytes, secret ? 0600 : 0644, secret);
}

std::vector<fs::path> kept_unreadable_copies(const fs::path& path) {
    std::vector<fs::path> out;
    const std::string prefix = path.filename().string() + std::string(kUnreadableMark);
    fs::path folder = path.parent_path();
    std::error_code ec;
    for (fs::directory_iterator it(folder.empty() ? "." : folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // A copy still being written carries the prefix too, with write_atomic's ".tmp-" after its
        // stamp, and is left out.
        if (name.starts_with(prefix) && name.find(".tmp-", prefix.size()) == std::string::npos)
            out.push_back(it->path());
    }
    // The stamps have a fixed width, so order by name is order by time: front is the oldest, back
    // the newest.
    std::sort(out.begin(), out.end());
    return out;
}

// Prefers the copy whose bytes equal the present file; when none does, or the file cannot be read,
// falls back to the newest.
std::optional<fs::path> kept_copy_of(const fs::path& path) {
    const auto kept = kept_unreadable_copies(path);
    if (kept.empty()) return std::nullopt;
    if (const auto bytes = read_file(path))
        for (const auto& copy : kept)
            if (read_file(copy) == *bytes) return copy;
    return kept.back();
}

std::string unreadable_store_error(const fs::path& path, std::string_view why) {
    std::string text = path.string() + " is damaged (" + std::string(why) + ").";
    if (const auto copy = kept_copy_of(path)) text += " A copy of it is kept beside it as " + copy->filename().string() + ".";
    return text + " Mend or remove the file to go on.";
}

std::optional<fs::path> keep_unreadable_store(const fs::path& path, std::string_view why, OnUnreadable then) {
    struct stat st{};
    const bool regular = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    // Nothing to lose in an empty file, a folder or a link that leads nowhere;
    // the run that meets one still says which file does not read.
    if (!regular || st.st_size == 0) {
        // path_exists does not follow links, so a dangling link is still reported while a path
        // that is simply absent stays silent.
        if (!path_exists(path)) return std::nullopt;
        std::lock_guard lock(keeper_lock());
        if (told_stores().insert(path.string()).second)
            log_kept(path, why, regular ? "it is empty, so no copy is kept" : "it is no regular file, so no copy is kept",
                     then);
        return std::nullopt;
    }
    // Held to the end, so that the search for a copy, the making of one and the pruning are one
    // step for other threads.
    std::lock_guard lock(keeper_lock());
    const auto bytes = read_file(path);
    const auto kept = kept_unreadable_copies(path);
    for (const auto& copy : kept) {
        // When the file cannot be read its bytes cannot be compared, but an earlier copy made by
        // hard link is recognised by its inode.
        if (!(bytes ? read_file(copy) == *bytes : same_inode(st, copy))) continue;
        if (told_stores().insert(path.string()).second) log_kept(path, why, a_copy_is_kept_as(copy), then);
        // None here means no new copy was made, although an older one exists.
        return std::nullopt;
    }

    const fs::path target = free_kept_name(path);
    std::string failure;
    // Readable contents are copied with the permissions of the original. Otherwise a hard link
    // keeps them without reading: a later atomic write puts a new inode at the path, and the link
    // still holds the old one.
    if (bytes) {
        if (auto w = write_atomic(target, *bytes, st.st_mode & 0777, true); !w) failure = w.error();
    } else if (::link(path.c_str(), target.c_str()) != 0) {
        failure = os_error_text(errno);
    }
    if (!failure.empty()) {
        std::cerr << "[Store] Could not keep the unreadable " << path.string() << " (" << why
                  << ") before it is replaced: " << failure << std::endl;
        return std::nullopt;
    }
    told_stores().insert(path.string());
    log_kept(path, why, a_copy_is_kept_as(target), then);

    auto all = kept_unreadable_copies(path);
    // Removes from the oldest end. With 5 copies and a limit of 3, indexes 0 and 1 go. Adding on
    // the left avoids the unsigned wrap that subtracting would give with fewer copies than the
    // limit.
    for (size_t i = 0; i + kKeptUnreadableCopies < all.size(); ++i) {
        std::error_code ec;
        fs::remove(all[i], ec);
    }
    return target;
}

std::expected<void, std::string> create_dirs(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(os_error_text(ec));
    return {};
}

std::expected<void, std::string> write_file_if_changed(const fs::path& path, std::string_view bytes,
                                                       FileSecrecy secrecy) {
    struct stat st{};
    // Comparing sizes first spares reading a file that must differ. A symbolic link is not regular
    // to lstat, so it is always written, and the rename replaces the link itself.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) == bytes.size())
        if (auto current = read_file(path); current && *current == bytes) return {};
    return write_file_atomic(path, bytes, secrecy);
}

std::expected<std::string, std::string> read_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    std::string out;
    struct stat st{};
    // Opening a folder read-only succeeds, so it has to be turned away here.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return std::unexpected(os_error_text(EISDIR));
    }
    // The size is only a hint for the buffer: the loop reads until end of file, so a file that
    // grows or reports size 0 is still read whole.
    if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, because close may change errno.
            int e = errno;
            ::close(fd);
            return std::unexpected(os_error_text(e));
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

bool path_exists(const fs::path& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

// The path is made absolute and normalised as text, so "a/../b" and "b" share a mutex, but
// symbolic links are not resolved. Entries are never erased and each mutex has its own allocation,
// so the returned reference stays valid as the map grows. The registry's lock covers the lookup
// only; locking the result is left to the caller.
std::mutex& store_mutex(const fs::path& path) {
    static std::mutex registry_mutex;
    static std::map<std::string, std::unique_ptr<std::mutex>> registry;
    std::error_code ec;
    fs::path key = fs::absolute(path, ec).lexically_normal();
    std::lock_guard lock(registry_mutex);
    auto& slot = registry[ec ? path.string() : key.string()];
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
}

}  // namespace qv
