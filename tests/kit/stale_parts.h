#pragma once
// Planting what a killed run leaves behind: entries made old, and a lock held
// by another live process, as a running download or install holds it.
#include <sys/types.h>

#include <filesystem>

namespace qv::test {

// Moves the last change of `path` an hour back.
void backdate(const std::filesystem::path& path);

// A child process that holds the part-file lock of `path` until it is killed
// (or this object goes).
class LockHolder {
public:
    explicit LockHolder(const std::filesystem::path& path);
    ~LockHolder();
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    // Whether the child took the lock.
    bool holding() const { return holding_; }
    // SIGKILL, as when its owner is killed mid-work; waits for its end.
    void kill();

private:
    pid_t pid_ = -1;
    bool holding_ = false;
};

}  // namespace qv::test
