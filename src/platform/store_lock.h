#pragma once
// The lock of one read-change-write of a stored file. The window, the
// command-line tool and further tool runs may change the same store at the
// same time, so a change holds two locks, always in this order: this
// process's mutex of the file (store_mutex), then an advisory lock (flock)
// on "<file>.lock" beside it. Both are let go when the guard goes, after the
// change has been renamed into place. Readers take neither: the atomic
// rename keeps every file whole.
//
// The lock file holds nothing and is never deleted (deleting it while another
// process waits on it would let a third take a fresh one beside them). A
// process that dies holding the lock releases it: the kernel drops a flock
// with its last descriptor. The descriptor is close-on-exec, so a program
// started while a change runs never inherits the lock.
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>

#include "platform/store_file.h"
#include "platform/unique_fd.h"

namespace qv {

class StoreLock {
public:
    // Blocks until both locks are held. Creates the store's folder and the
    // lock file when missing (0600 for a store of secrets). The error is the
    // system's words; the in-process mutex is not held then.
    static std::expected<StoreLock, std::string> acquire(const fs::path& store,
                                                         FileSecrecy secrecy = FileSecrecy::Normal);

    StoreLock(StoreLock&& other) noexcept = default;
    StoreLock& operator=(StoreLock&&) = delete;
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;
    ~StoreLock() = default;

private:
    StoreLock(std::unique_lock<std::mutex> held, UniqueFd fd) : held_(std::move(held)), fd_(std::move(fd)) {}

    // Members end in reverse order: the file lock goes first, then the mutex,
    // so the next thread of this process queues behind other processes on
    // equal terms.
    std::unique_lock<std::mutex> held_;
    UniqueFd fd_;
};

// "<store>.lock".
fs::path store_lock_path(const fs::path& store);

}  // namespace qv
