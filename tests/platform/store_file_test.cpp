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

namespace fs = std::filesystem;

namespace {

class StoreFile : public qv::test::HomeTest {};

bool temp_file_growing(const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().find(".tmp-") != std::string::npos && fs::file_size(e.path()) > 0)
            return true;
    return false;
}

TEST_F(StoreFile, AWriterKilledMidwayLeavesTheOldContent) {
    fs::path dir = home().root() / "store";
    fs::create_directories(dir);
    fs::path target = dir / "modpacks.json";
    ASSERT_TRUE(qv::write_file_atomic(target, "old content"));

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string huge(512u << 20, 'x');
        (void)qv::write_file_atomic(target, huge);
        _exit(0);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!temp_file_growing(dir) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer finished before it could be interrupted";
    EXPECT_EQ(*qv::read_file(target), "old content");
}

TEST_F(StoreFile, AFailedRenameLeavesTheTargetAndNoTemporaryFile) {
    fs::path dir = home().root() / "store";
    fs::create_directories(dir / "target" / "inside");  // a non-empty folder cannot be replaced by a file
    auto r = qv::write_file_atomic(dir / "target", "new");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("(os error"), std::string::npos) << r.error();
    EXPECT_TRUE(fs::is_directory(dir / "target" / "inside"));
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST_F(StoreFile, SecretFilesAreOwnerOnly) {
    fs::path f = home().root() / "accounts.json";
    ASSERT_TRUE(qv::write_file_atomic(f, "{}", qv::FileSecrecy::Secret));
    struct stat st{};
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
