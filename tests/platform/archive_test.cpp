/*
 * Exercises strict archive extraction: tar and ZIP files built on the spot are unpacked under a
 * temporary home, and the tests check what lands on disk or the exact error text. The fixture's
 * helpers write the archive to a fixed name, make the target folder and extract at once, so a
 * later call may overwrite the archive. Links are judged by where they lead once all entries are
 * known, which is why several cases list a link before the one it depends on.
 */
#include "platform/archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "kit/jar_builder.h"
#include "kit/tar_builder.h"
#include "kit/temp_home.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::TarEntry;
using test::ZipEntry;

// lstat looks at the entry itself, so a link would report its own mode, not its target's. The mask
// 07777 drops the file type but keeps the set-id and sticky bits, which the mode test needs to see
// cleared.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

class StrictArchive : public test::HomeTest {
protected:
    std::expected<void, std::string> unpack(const std::vector<TarEntry>& entries, const fs::path& dest) {
        const fs::path tar = home().root() / "a.tar.gz";
        EXPECT_TRUE(test::write_tar_gz(tar, entries));
        fs::create_directories(dest);
        return extract_archive_strict(tar, dest);
    }
    std::expected<void, std::string> unpack_zip(const std::vector<ZipEntry>& entries, const fs::path& dest) {
        const fs::path zip = home().root() / "a.zip";
        std::ofstream(zip, std::ios::binary) << test::make_zip(entries);
        fs::create_directories(dest);
        return extract_archive_strict(zip, dest);
    }
    // Numbered from out0 in each test, because gtest builds a new fixture object for every test.
    // JudgesLinksAgainstTheFinalLayout relies on this when it opens out10 to out12 by name, so a
    // case added before those would shift the numbers.
    fs::path fresh() { return home().root() / ("out" + std::to_string(outputs_++)); }
    // A file that cannot be opened gives an empty string, so a match with real contents also
    // proves that the file exists.
    static std::string read(const fs::path& p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    int outputs_ = 0;
};

TEST_F(StrictArchive, UnpacksFilesFoldersAndInnerLinks) {
    const fs::path dest = home().root() / "out";
    // No entries are given for bin, lib or share/doc, so the extractor has to make missing parents
    // itself. From share/doc, ../../lib climbs to the target folder and enters its lib, which
    // stays inside.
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
    // For a/l with ../../x, the first step up from a reaches the target folder and the second
    // leaves it. Staying inside is not enough for a file, though: d points to sub, so d/x would
    // land in sub/x, but writing through a link is refused too.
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
        // Without the check, a/../../evil under out1 would create evil right in the home folder,
        // so its absence shows that nothing was written there before the error.
        EXPECT_FALSE(fs::exists(home().root() / "evil")) << c.error;
    }
}

// A hard link to a link that is harmless where it stands re-anchors it: at
// the top, "../../x" points two folders above the unpacked program.
TEST_F(StrictArchive, RefusesAHardLinkThatReanchorsAnInnerLink) {
    const fs::path dest = home().root() / "prog" / "current";
    auto r = unpack({TarEntry::file("bin/run", "#!/bin/sh\n", 0755), TarEntry::symlink("lib/jvm/up", "../../bin"),
                     TarEntry::hardlink("up", "lib/jvm/up")},
                    dest);
    ASSERT_FALSE(r);
    // The hard link's target is an earlier entry inside the folder, so the complaint is about the
    // symbolic link that "up" would become.
    EXPECT_EQ(r.error(), "The archive entry \"up\" is a symbolic link out of the target folder.");
}

// A hard link is followed through linked folders to its real place: s/f is real/f and passes,
// s/none finds no file, and a/up/etc/passwd starts above the target and leaves. In that last case
// the hard link is reported, though a/up points outside as well. A hard link to a symbolic link is
// judged at its new place: ../x stays inside from a, but leaves from the top.
TEST_F(StrictArchive, JudgesLinksAgainstTheFinalLayout) {
    struct Case {
        const char* what;
        std::vector<TarEntry> entries;
        const char* error;  // none: accepted
    };
    // The error names the link that was followed, not the one that breaks out: a/l1 goes to l2,
    // then l3, whose ../x leaves. Read as plain text, ../../c/d/.. from a/b is just c; but c/d
    // leads back to the target folder, so the last step climbs above it. That shows only when the
    // later entry c/d is known. A loop has no end inside and counts as leaving.
    const Case cases[] = {
        {"chain that ends outside", {TarEntry::symlink("a/l1", "../l2"), TarEntry::symlink("l2", "l3"),
                                     TarEntry::symlink("l3", "../x")},
         "The archive entry \"a/l1\" is a symbolic link out of the target folder."},
        {"chain through a later link", {TarEntry::symlink("a/b/l", "../../c/d/.."), TarEntry::symlink("c/d", "..")},
         "The archive entry \"a/b/l\" is a symbolic link out of the target folder."},
        {"loop", {TarEntry::symlink("l1", "l2"), TarEntry::symlink("l2", "l1")},
         "The archive entry \"l1\" is a symbolic link out of the target folder."},
        {"'..' out after a folder", {TarEntry::dir("a/x"), TarEntry::symlink("a/b/l", "../x/../../..")},
         "The archive entry \"a/b/l\" is a symbolic link out of the target folder."},
        {"'..' out of a name the archive lacks", {TarEntry::symlink("a/l", "b/../../x")},
         "The archive entry \"a/l\" is a symbolic link out of the target folder."},
        {"absolute", {TarEntry::symlink("l", "/etc")},
         "The archive entry \"l\" is a symbolic link out of the target folder."},
        {"hard link to a link, re-anchored one level up", {TarEntry::symlink("a/l", "../x"),
                                                           TarEntry::hardlink("b", "a/l")},
         "The archive entry \"b\" is a symbolic link out of the target folder."},
        {"hard link through a linked folder out", {TarEntry::symlink("a/up", "../.."),
                                                   TarEntry::hardlink("h", "a/up/etc/passwd")},
         "The archive entry \"h\" is a hard link out of the target folder."},
        {"hard link through a linked folder to nothing", {TarEntry::dir("real"), TarEntry::symlink("s", "real"),
                                                         TarEntry::hardlink("h", "s/none")},
         "The archive entry \"h\" is a hard link to no earlier file."},
        {"hard link to a folder", {TarEntry::dir("d"), TarEntry::hardlink("h", "d")},
         "The archive entry \"h\" is a hard link to no earlier file."},
        // Inside, however they get there.
        {"'..' and '.' that stay inside", {TarEntry::file("lib/libx.so.1", "elf"),
                                           TarEntry::symlink("bin/x", "../lib/./../lib/libx.so.1")},
         nullptr},
        {"hard link through a linked folder inside", {TarEntry::file("real/f", "elf"), TarEntry::symlink("s", "real"),
                                                      TarEntry::hardlink("h", "s/f")},
         nullptr},
        {"hard link to a link that stays inside", {TarEntry::file("lib/libx.so.1", "elf"),
                                                   TarEntry::symlink("lib/libx.so", "libx.so.1"),
                                                   TarEntry::hardlink("lib/alias", "lib/libx.so")},
         nullptr},
    };
    for (const auto& c : cases) {
        const fs::path dest = fresh();
        auto r = unpack(c.entries, dest);
        if (c.error) {
            ASSERT_FALSE(r) << c.what;
            EXPECT_EQ(r.error(), c.error) << c.what;
        } else {
            ASSERT_TRUE(r) << c.what << ": " << r.error();
        }
    }
    EXPECT_EQ(read(home().root() / "out10" / "bin/x"), "elf");
    EXPECT_EQ(read(home().root() / "out11" / "h"), "elf");
    // A hard link to a link is a link itself: alias carries the same text as libx.so and still
    // resolves, because both stand in lib.
    EXPECT_EQ(fs::read_symlink(home().root() / "out12" / "lib/alias"), "libx.so.1");
    EXPECT_EQ(read(home().root() / "out12" / "lib/alias"), "elf");
}

TEST_F(StrictArchive, ZipLinksAreJudgedTheSameWay) {
    struct Case {
        // For a ZIP entry whose third field is true, the second field is the link's target rather
        // than file contents.
        std::vector<ZipEntry> entries;
        const char* error;
    };
    const Case cases[] = {
        {{{"l", "/etc", true}}, "The archive entry \"l\" is a symbolic link out of the target folder."},
        {{{"a/l1", "../l2", true}, {"l2", "../x", true}},
         "The archive entry \"a/l1\" is a symbolic link out of the target folder."},
        {{{"a/b/l", "../../c/d/..", true}, {"c/d", "..", true}},
         "The archive entry \"a/b/l\" is a symbolic link out of the target folder."},
        {{{"l1", "l2", true}, {"l2", "l1", true}},
         "The archive entry \"l1\" is a symbolic link out of the target folder."},
        {{{"lib/libx.so.1", "elf"}, {"lib/libx.so", "./libx.so.1", true}}, nullptr},
    };
    for (const auto& c : cases) {
        auto r = unpack_zip(c.entries, fresh());
        if (c.error) {
            ASSERT_FALSE(r) << c.error;
            EXPECT_EQ(r.error(), c.error);
        } else {
            EXPECT_TRUE(r) << r.error();
        }
    }
}

// An installed program must not be writable by others: group and other
// write, set-id and sticky bits go, whatever the archive says.
TEST_F(StrictArchive, ClearsSharedWriteAndSpecialBits) {
    struct Case {
        unsigned in;
        unsigned out;
    };
    // The expected mode is the given one with 07022 cleared: 02775 loses set-group-id and group
    // write and becomes 0755. Bits are taken away, not added, so 0600 and 0444 stay as they are.
    const Case files[] = {{0777, 0755}, {04755, 0755}, {0666, 0644}, {02775, 0755}, {0600, 0600}, {0444, 0444}};
    const Case dirs[] = {{0777, 0755}, {01777, 0755}, {0775, 0755}, {0700, 0700}};
    std::vector<TarEntry> tar;
    std::vector<ZipEntry> zip;
    for (const auto& f : files) {
        // to_string prints decimal, so mode 0777 gives the name f511, which the hard link added
        // below relies on.
        const std::string name = "f" + std::to_string(f.in);
        tar.push_back(TarEntry::file(name, "x", f.in));
        zip.push_back({name, "x", false, f.in});
    }
    for (const auto& d : dirs) {
        const std::string name = "d" + std::to_string(d.in);
        tar.push_back({name, TarEntry::Kind::Dir, {}, d.in});
        zip.push_back({name + "/", "", false, d.in});
    }
    tar.push_back(TarEntry::hardlink("f511-link", "f511"));
    // The umask belongs to the whole process, so it is put back right after both unpacks and
    // before the first ASSERT, which on failure would leave the function with it still at 0.
    const mode_t old_umask = ::umask(0);  // the modes must not rest on the umask
    const fs::path from_tar = fresh(), from_zip = fresh();
    auto t = unpack(tar, from_tar);
    auto z = unpack_zip(zip, from_zip);
    ::umask(old_umask);
    ASSERT_TRUE(t) << t.error();
    ASSERT_TRUE(z) << z.error();
    for (const fs::path& dest : {from_tar, from_zip}) {
        for (const auto& f : files)
            EXPECT_EQ(mode_of(dest / ("f" + std::to_string(f.in))), f.out) << dest << " file " << std::oct << f.in;
        for (const auto& d : dirs)
            EXPECT_EQ(mode_of(dest / ("d" + std::to_string(d.in))), d.out) << dest << " dir " << std::oct << d.in;
    }
    // The hard link shares its inode with f511, so the reduced mode must show under both names.
    EXPECT_EQ(mode_of(from_tar / "f511-link"), 0755u);
}

TEST_F(StrictArchive, EnforcesSizeLimits) {
    const fs::path tar = home().root() / "big.tar.gz";
    ASSERT_TRUE(test::write_tar_gz(tar, {TarEntry::file("a", std::string(600, 'a')),
                                         TarEntry::file("b", std::string(600, 'b'))}));
    fs::create_directories(home().root() / "o1");
    // Entry "a" has 600 bytes against 500 per entry, while the total limit is far off, so only the
    // entry limit can trip.
    auto entry = extract_archive_strict(tar, home().root() / "o1", {.limits = {.max_entry_bytes = 500, .max_total_bytes = 10000}});
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error(), "The archive entry \"a\" is larger than 500 bytes.");
    fs::create_directories(home().root() / "o2");
    // Each file fits within 1000 bytes, but 600 + 600 = 1200 exceeds the total.
    auto total = extract_archive_strict(tar, home().root() / "o2", {.limits = {.max_entry_bytes = 1000, .max_total_bytes = 1000}});
    ASSERT_FALSE(total);
    EXPECT_EQ(total.error(), "The archive unpacks to more than 1000 bytes.");
}

// Every entry costs a file's creation, so their number is capped: at the
// cap an archive unpacks whole; past it, it is refused before the entry past
// the cap is written. Tar and ZIP alike, skipped entries counted too.
TEST_F(StrictArchive, RefusesMoreEntriesThanItsLimit) {
    // An extra of 0 stands exactly at the cap and must pass; 1 is the first count past it. With
    // cap 7 and extra 9 the archive holds 16 entries.
    for (std::uint64_t cap : {1u, 2u, 7u, 64u})
        for (std::uint64_t extra : {0u, 1u, 9u})
            for (bool zip : {false, true}) {
                const std::uint64_t count = cap + extra;
                SCOPED_TRACE(std::to_string(count) + " entries, cap " + std::to_string(cap) + (zip ? ", ZIP" : ", tar"));
                std::vector<TarEntry> tar_entries;
                std::vector<ZipEntry> zip_entries;
                for (std::uint64_t i = 0; i < count; ++i) {
                    // Spreads the files over up to three folders: entry 4 is d1/f4. The folders
                    // have no entries of their own, so creating them must not use up the cap.
                    const std::string name = "d" + std::to_string(i % 3) + "/f" + std::to_string(i);
                    tar_entries.push_back(TarEntry::file(name, "x"));
                    zip_entries.push_back({name, "x"});
                }
                const fs::path archive = home().root() / (zip ? "n.zip" : "n.tar.gz");
                if (zip) std::ofstream(archive, std::ios::binary) << test::make_zip(zip_entries);
                else ASSERT_TRUE(test::write_tar_gz(archive, tar_entries));
                const fs::path dest = fresh();
                fs::create_directories(dest);
                for (bool skip_unsafe : {false, true}) {
                    auto r = extract_archive_strict(archive, dest, {.limits = {.max_entries = cap}, .skip_unsafe = skip_unsafe});
                    std::uint64_t written = 0;
                    for (const auto& e : fs::recursive_directory_iterator(dest)) written += e.is_regular_file();
                    if (extra == 0) {
                        ASSERT_TRUE(r) << r.error();
                        EXPECT_EQ(written, count);
                    } else {
                        ASSERT_FALSE(r);
                        EXPECT_EQ(r.error(), "The archive holds more than " + std::to_string(cap) + " entries.");
                        // Extraction may stop partway, so files already written can remain, up to
                        // the cap.
                        EXPECT_LE(written, cap);
                    }
                    // Emptied so that the count for the next skip_unsafe setting starts at zero
                    // and leftovers cannot pass for newly written files.
                    fs::remove_all(dest);
                    fs::create_directories(dest);
                }
            }
    // The program's own default.
    EXPECT_EQ(ArchiveLimits{}.max_entries, 10'000u);
}

}  // namespace
}  // namespace qv
