#include "platform/archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "kit/tar_builder.h"
#include "kit/temp_home.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::TarEntry;

class StrictArchive : public test::HomeTest {
protected:
    std::expected<void, std::string> unpack(const std::vector<TarEntry>& entries, const fs::path& dest) {
        const fs::path tar = home().root() / "a.tar.gz";
        EXPECT_TRUE(test::write_tar_gz(tar, entries));
        fs::create_directories(dest);
        return extract_archive_strict(tar, dest);
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(StrictArchive, UnpacksFilesFoldersAndInnerLinks) {
    const fs::path dest = home().root() / "out";
    auto r = unpack({TarEntry::dir("./"), TarEntry::file("./bin/run", "#!/bin/sh\n", 04755),
                     TarEntry::file("lib/libx.so.1", "elf"), TarEntry::symlink("lib/libx.so", "libx.so.1"),
                     TarEntry::symlink("share/doc/lib", "../../lib"), TarEntry::hardlink("lib/copy", "lib/libx.so.1")},
                    dest);
    ASSERT_TRUE(r) << r.error();
    struct stat st {};
    ASSERT_EQ(::stat((dest / "bin/run").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << "set-id bits are dropped";
    EXPECT_EQ(read(dest / "lib/libx.so"), "elf");
    EXPECT_EQ(read(dest / "share/doc/lib/copy"), "elf");
    EXPECT_EQ(fs::read_symlink(dest / "lib/libx.so"), "libx.so.1");
}

TEST_F(StrictArchive, RefusesEveryWayOut) {
    struct Case {
        std::vector<TarEntry> entries;
        const char* error;
    };
    const Case cases[] = {
        {{TarEntry::file("/tmp/evil", "x")}, "The archive entry \"/tmp/evil\" leaves the target folder."},
        {{TarEntry::file("a/../../evil", "x")}, "The archive entry \"a/../../evil\" leaves the target folder."},
        {{TarEntry::symlink("l", "/etc")}, "The archive entry \"l\" is a symbolic link out of the target folder."},
        {{TarEntry::symlink("a/l", "../../x")},
         "The archive entry \"a/l\" is a symbolic link out of the target folder."},
        // Lexically inside, but ".." after a name could climb through a link.
        {{TarEntry::symlink("a/l", "b/../../x")},
         "The archive entry \"a/l\" is a symbolic link out of the target folder."},
        {{TarEntry::hardlink("h", "../outside")}, "The archive entry \"h\" is a hard link out of the target folder."},
        {{TarEntry::dir("sub"), TarEntry::symlink("d", "sub"), TarEntry::file("d/x", "x")},
         "The archive entry \"d/x\" lies behind a link."},
        {{TarEntry::dir("sub"), TarEntry::file("sub", "x")}, "The archive entry \"sub\" is given twice."},
        {{TarEntry::fifo("p")}, "The archive entry \"p\" is a device, fifo or socket."},
    };
    int n = 0;
    for (const auto& c : cases) {
        const fs::path dest = home().root() / ("out" + std::to_string(n++));
        auto r = unpack(c.entries, dest);
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error(), c.error);
        EXPECT_FALSE(fs::exists(home().root() / "evil")) << c.error;
    }
}

TEST_F(StrictArchive, EnforcesSizeLimits) {
    const fs::path tar = home().root() / "big.tar.gz";
    ASSERT_TRUE(test::write_tar_gz(tar, {TarEntry::file("a", std::string(600, 'a')),
                                         TarEntry::file("b", std::string(600, 'b'))}));
    fs::create_directories(home().root() / "o1");
    auto entry = extract_archive_strict(tar, home().root() / "o1", {.max_entry_bytes = 500, .max_total_bytes = 10000});
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error(), "The archive entry \"a\" is larger than 500 bytes.");
    fs::create_directories(home().root() / "o2");
    auto total = extract_archive_strict(tar, home().root() / "o2", {.max_entry_bytes = 1000, .max_total_bytes = 1000});
    ASSERT_FALSE(total);
    EXPECT_EQ(total.error(), "The archive unpacks to more than 1000 bytes.");
}

}  // namespace
}  // namespace qv
