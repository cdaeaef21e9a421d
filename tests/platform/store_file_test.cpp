/*
 * Checks on a real file system that store files are replaced whole or not at all, that unreadable
 * ones are copied aside, and that unchanged ones are left alone. The tests write with
 * write_file_atomic or write_file_if_changed, then look at what is on disk: bytes, permission
 * bits, inode and leftover entries. For the copies, keep_unreadable_store returns the new path or
 * nothing, and kept_unreadable_copies lists what remains beside the store. One test forks a writer
 * and kills it midway, so it depends on timing and on a large write.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kit/temp_home.h"
#include "platform/store_file.h"

namespace fs = std::filesystem;

namespace {

class StoreFile : public qv::test::HomeTest {};

// Tells when a write has really begun: a name containing ".tmp-" is not enough, the file must also
// hold some bytes already.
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
        // 512 MiB, so that the write lasts long enough for the parent to see the temporary file
        // and kill the child before the rename.
        std::string huge(512u << 20, 'x');
        (void)qv::write_file_atomic(target, huge);
        // Leaves without unwinding, so the child does not clean up the home folder it shares with
        // the parent or go on running tests.
        _exit(0);
    }
    // The wait is bounded: if no temporary file shows up within 60 seconds, the child is killed
    // anyway and the checks below decide.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!temp_file_growing(dir) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // SIGKILL cannot be caught, so the writer gets no chance to tidy up.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // A child that had already exited reports a normal exit here, and the test fails instead of
    // passing without an interruption.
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
    // Only "target" itself may remain; a second entry would be the temporary file left behind by
    // the failed rename.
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

// A store that does not parse is kept beside it before anything replaces it:
// same bytes, same permission bits, the same bytes only once, the newest
// three copies at most, nothing for a missing or empty file.
TEST_F(StoreFile, AnUnreadableStoreIsKeptBesideItOnce) {
    const fs::path store = home().root() / "modpacks.json";
    // A failed stat gives 07777, which no value masked with 0777 can equal, so a missing copy
    // never passes as one with the right mode.
    auto mode_of = [](const fs::path& p) {
        struct stat st{};
        return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 07777u;
    };
    EXPECT_FALSE(qv::keep_unreadable_store(store, "missing", qv::OnUnreadable::UseDefaults));
    ASSERT_TRUE(qv::write_file_atomic(store, ""));
    EXPECT_FALSE(qv::keep_unreadable_store(store, "empty", qv::OnUnreadable::UseDefaults));
    EXPECT_TRUE(qv::kept_unreadable_copies(store).empty());

    // Five different contents, two more than are kept. The explicit length 4 is needed because the
    // second starts with a NUL byte; it takes NUL, 0xFF and the braces and leaves out the newline.
    // "[]" and "null" are valid JSON: the caller decides that a store is unreadable, not the
    // function.
    const std::vector<std::pair<std::string, unsigned>> broken{
        {"{\"modpacks\": [", 0600}, {std::string("\0\xff{}\n", 4), 0640}, {"[]", 0644}, {"{\"a\":1}x", 0600}, {"null", 0604}};
    std::vector<fs::path> kept;
    for (const auto& [bytes, mode] : broken) {
        ASSERT_TRUE(qv::write_file_atomic(store, bytes));
        ASSERT_EQ(::chmod(store.c_str(), mode), 0);
        auto copy = qv::keep_unreadable_store(store, "does not parse", qv::OnUnreadable::UseDefaults);
        ASSERT_TRUE(copy) << bytes;
        EXPECT_TRUE(copy->filename().string().starts_with("modpacks.json.unreadable-")) << *copy;
        EXPECT_EQ(qv::read_file(*copy), bytes);
        EXPECT_EQ(mode_of(*copy), mode) << bytes;
        // Another reason and another follow-up make no difference: the bytes alone decide whether
        // a copy exists already.
        EXPECT_FALSE(qv::keep_unreadable_store(store, "again", qv::OnUnreadable::Fail)) << "the same bytes were kept twice";
        EXPECT_EQ(qv::read_file(store), bytes);  // the store itself is left as it is
        kept.push_back(*copy);
    }
    // The newest three stay, oldest first.
    const std::vector<fs::path> newest(kept.end() - 3, kept.end());
    EXPECT_EQ(qv::kept_unreadable_copies(store), newest);
    // With five contents, index 5 - 3 + i runs over 2, 3 and 4, so the copies of the first two are
    // the ones that went.
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(qv::read_file(newest[i]), broken[broken.size() - 3 + i].first);
}

// The log line names the copy and says what the reader does next: only a
// reader that goes on with its defaults says so.
TEST_F(StoreFile, TheKeptCopysLogLineSaysWhatFollows) {
    const fs::path store = home().root() / "accounts.json";
    const struct {
        qv::OnUnreadable then;
        const char* says;
    } cases[] = {{qv::OnUnreadable::UseDefaults, ", going on with defaults\n"},
                 {qv::OnUnreadable::UseWhatReads, ", going on with what reads of it\n"},
                 {qv::OnUnreadable::Fail, "; the file stays as it is and what needs it fails with that error"}};
    int round = 0;
    for (const auto& c : cases) {
        // The round number makes the bytes differ each time. With the same bytes again, the second
        // round would get no copy, as duplicates are not kept.
        ASSERT_TRUE(qv::write_file_atomic(store, "{\"broken\": " + std::to_string(++round)));
        ::testing::internal::CaptureStderr();
        auto copy = qv::keep_unreadable_store(store, "EOF while parsing", c.then);
        const std::string log = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(copy);
        EXPECT_TRUE(log.starts_with("[Store] " + store.string() + " does not read (EOF while parsing); a copy is kept as " +
                                    copy->filename().string()))
            << log;
        EXPECT_NE(log.find(c.says), std::string::npos) << log;
        if (c.then != qv::OnUnreadable::UseDefaults) {
            EXPECT_EQ(log.find("defaults"), std::string::npos) << log;
        }
    }
}

}  // namespace

namespace {

// Looks at the entry itself, so a symbolic link gives its own inode and not its target's. A
// missing entry gives 0.
ino_t inode_of(const fs::path& p) {
    struct stat st{};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace

// A file that already holds the bytes keeps its inode (it is not rewritten);
// anything else ends up as a regular file with exactly the bytes.
TEST_F(StoreFile, WritingUnchangedBytesLeavesOnlyARegularFileAlone) {
    struct Case {
        const char* name;
        std::string before;  // "" with `missing`: no entry at all
        bool missing = false;
        bool link = false;  // a symbolic link to a file holding `before`
        std::string bytes;
        // Whether the entry must still have the same inode after the call.
        bool kept;
    };
    // "abd" against "abc" has equal sizes, so comparing sizes alone would wrongly skip that write.
    // The link case must be replaced although the bytes read through it already match.
    const std::vector<Case> cases = {
        {"missing", "", true, false, "abc", false},
        {"same", "abc\n", false, false, "abc\n", true},
        {"empty same", "", false, false, "", true},
        {"same size other bytes", "abd\n", false, false, "abc\n", false},
        {"longer", "abc\n", false, false, "abc\nd", false},
        {"shorter", "abc\nd", false, false, "abc\n", false},
        {"link to the same bytes", "abc\n", false, true, "abc\n", false},
    };
    const fs::path dir = home().root() / "if-changed";
    fs::create_directories(dir);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / c.name;
        if (!c.missing) {
            // For a link the old bytes go into a separate ".target" file, and `path` becomes the
            // link to it.
            const fs::path holder = c.link ? dir / (std::string(c.name) + ".target") : path;
            ASSERT_TRUE(qv::write_file_atomic(holder, c.before));
            if (c.link) fs::create_symlink(holder, path);
        }
        const ino_t before = inode_of(path);
        ASSERT_TRUE(qv::write_file_if_changed(path, c.bytes));
        // symlink_status does not follow links, so a link left in place fails here even if its
        // target is a regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
        // A failed read turns into "?", which no case writes; an empty fallback would hide the
        // failure in the "empty same" case.
        EXPECT_EQ(qv::read_file(path).value_or("?"), c.bytes);
        EXPECT_EQ(inode_of(path) == before, c.kept);
    }
}
