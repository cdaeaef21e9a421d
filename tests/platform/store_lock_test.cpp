// The cross-process lock of a store's read-change-write.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "kit/temp_home.h"
#include "platform/store_file.h"
#include "platform/store_lock.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class StoreLockTest : public qv::test::HomeTest {};

// A child process that takes the store's lock when the parent writes a byte
// to `go`, writes a byte to `got` once it holds it, and then either lets go
// and exits or waits to be killed.
pid_t start_locker(const fs::path& store, int go, int got, bool hold_forever) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    char c;
    if (::read(go, &c, 1) != 1) _exit(2);
    auto lock = qv::StoreLock::acquire(store);
    if (!lock) _exit(3);
    if (::write(got, "x", 1) != 1) _exit(4);
    if (hold_forever) ::pause();
    _exit(0);
}

bool readable_within(int fd, std::chrono::milliseconds wait) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    timeval tv{0, static_cast<suseconds_t>(std::chrono::microseconds(wait).count())};
    return ::select(fd + 1, &set, nullptr, nullptr, &tv) == 1;
}

TEST_F(StoreLockTest, AnotherProcessWaitsUntilTheHolderLetsGo) {
    const fs::path store = home().root() / "data" / "modpacks.json";
    int go[2], got[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(got), 0);
    const pid_t child = start_locker(store, go[0], got[1], false);
    ASSERT_GT(child, 0);
    {
        auto held = qv::StoreLock::acquire(store);
        ASSERT_TRUE(held) << held.error();
        ASSERT_EQ(::write(go[1], "x", 1), 1);
        EXPECT_FALSE(readable_within(got[0], 300ms)) << "the child took the lock while this process held it";
    }
    EXPECT_TRUE(readable_within(got[0], 10s));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The lock file stays for the next change.
    EXPECT_TRUE(fs::exists(qv::store_lock_path(store)));
}

TEST_F(StoreLockTest, AHolderKilledWhileHoldingReleasesIt) {
    const fs::path store = home().root() / "settings.json";
    int go[2], got[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(got), 0);
    const pid_t child = start_locker(store, go[0], got[1], true);
    ASSERT_GT(child, 0);
    ASSERT_EQ(::write(go[1], "x", 1), 1);
    ASSERT_TRUE(readable_within(got[0], 10s));
    ::kill(child, SIGKILL);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    auto lock = qv::StoreLock::acquire(store);
    EXPECT_TRUE(lock) << lock.error();
}

TEST_F(StoreLockTest, TheLockFileOfASecretStoreIsPrivate) {
    const fs::path store = home().root() / "accounts.json";
    {
        auto lock = qv::StoreLock::acquire(store, qv::FileSecrecy::Secret);
        ASSERT_TRUE(lock) << lock.error();
    }
    struct stat st{};
    ASSERT_EQ(::stat(qv::store_lock_path(store).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A folder where the lock file cannot be made is an error, not a wait.
    ASSERT_TRUE(qv::write_file_atomic(home().root() / "plain", "x"));
    auto blocked = qv::StoreLock::acquire(home().root() / "plain" / "store.json");
    ASSERT_FALSE(blocked);
    EXPECT_NE(blocked.error().find("os error"), std::string::npos) << blocked.error();
}

}  // namespace
