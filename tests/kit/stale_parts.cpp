/*
 * Ages files and keeps a part-file lock in a forked child, which reports over a pipe whether it
 * got the lock.
 */
#include "kit/stale_parts.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "platform/part_files.h"

namespace qv::test {

void backdate(const std::filesystem::path& path) {
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
}

LockHolder::LockHolder(const std::filesystem::path& path) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(ready[0]);
        PartLock lock = PartLock::hold(path);
        const char answer = lock ? '1' : '0';
        if (::write(ready[1], &answer, 1) != 1) ::_exit(1);
        // The child must never return into the test code; it sleeps here with the lock until
        // SIGKILL.
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char answer = '0';
    if (pid_ > 0 && ::read(ready[0], &answer, 1) == 1) holding_ = answer == '1';
    ::close(ready[0]);
}

LockHolder::~LockHolder() { kill(); }

void LockHolder::kill() {
    // Makes a second call do nothing; kill() with a pid of -1 would signal every process it may
    // reach.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    holding_ = false;
}

}  // namespace qv::test
