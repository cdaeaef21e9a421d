/*
 * Checks which file names count as numbered temporary files, then checks the sweep that deletes
 * stale ones from a folder. The name cases are plain calls with no disk access. The sweep cases
 * plant files under a temporary home, run remove_stale_parts with is_part_file_name as the filter,
 * and compare both the returned names and what is left. An entry has to match by name, have
 * stopped changing and be unlocked before it goes, so each survivor fails one of these conditions
 * or is a symlink.
 */
#include "platform/part_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "kit/stale_parts.h"
#include "kit/temp_home.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::backdate;

TEST(PartFiles, KnowsTheDownloadsPartNames) {
    struct Case {
        const char* name;
        bool part;
    };
    // The rejected names each break one rule: "sodium.jar.part--3" has an empty first number,
    // ".part-1-2" has nothing before the marker, and "a.part-1-2.jar" has text after the second
    // number.
    const Case cases[] = {
        {"sodium.jar.part-123-0", true},
        {".kevoui-1.0.jar.part-4242-1717171717171", true},
        {"file.download.part-1-2", true},
        {"sodium.jar", false},
        {"sodium.jar.part-", false},
        {"sodium.jar.part-12", false},
        {"sodium.jar.part-12-", false},
        {"sodium.jar.part-12-x", false},
        {"sodium.jar.part--3", false},
        {".part-1-2", false},
        {"a.part-1-2.jar", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_part_file_name(c.name), c.part) << c.name;
    // With an extension after the numbers, as the transcodes name theirs.
    EXPECT_TRUE(is_numbered_temp_name("K_1280.tmp-77-0.mp4", ".tmp-", true));
    // An extension is required here: a bare dot or a missing suffix fails, and so does a single
    // number as in "K_1280.tmp-77.mp4".
    EXPECT_FALSE(is_numbered_temp_name("K_1280.tmp-77-0.", ".tmp-", true));
    EXPECT_FALSE(is_numbered_temp_name("K_1280.tmp-77-0", ".tmp-", true));
    EXPECT_FALSE(is_numbered_temp_name("K_1280.tmp-77.mp4", ".tmp-", true));
    EXPECT_FALSE(is_numbered_temp_name("K_1280.mp4", ".tmp-", true));
}

class StaleParts : public test::HomeTest {
protected:
    fs::path dir() const { return home().root() / "folder"; }
    fs::path plant(const std::string& name, bool old = true) {
        fs::create_directories(dir());
        // The temporary stream closes at the end of this statement, so the write is finished
        // before backdate changes the file's time.
        std::ofstream(dir() / name) << "partial";
        if (old) backdate(dir() / name);
        return dir() / name;
    }
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(StaleParts, RemovesWhatNoLiveProcessHoldsOnceItHasStoppedChanging) {
    plant("killed.jar.part-1-0");
    const fs::path staging = dir() / "killed.jar.part-1-1";
    fs::create_directories(staging / "inner");
    std::ofstream(staging / "inner" / "f") << "x";
    // Comes after the directory is filled, because creating "inner" gives staging a new
    // modification time.
    backdate(staging);
    plant("fresh.jar.part-1-2", /*old=*/false);  // its owner may not have locked it yet
    plant("mod.jar");                            // not a part file
    const fs::path live = plant("live.jar.part-2-0");
    test::LockHolder holder(live);
    ASSERT_TRUE(holder.holding());
    // A link that looks like a part file is never followed.
    const fs::path target = home().root() / "elsewhere";
    fs::create_directories(target);
    fs::create_directory_symlink(target, dir() / "link.jar.part-1-3");

    auto removed = remove_stale_parts(dir(), is_part_file_name);
    // Directory iteration has no fixed order, so names are sorted before comparing.
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, (std::vector<std::string>{"killed.jar.part-1-0", "killed.jar.part-1-1"}));
    EXPECT_EQ(listing(), (std::vector<std::string>{"fresh.jar.part-1-2", "link.jar.part-1-3", "live.jar.part-2-0",
                                                    "mod.jar"}));
    EXPECT_TRUE(fs::exists(target));

    // The owner is killed: its lock goes with it, and so does the part file.
    holder.kill();
    // The fresh file is still too recent, so only the unlocked one is returned.
    EXPECT_EQ(remove_stale_parts(dir(), is_part_file_name), std::vector<std::string>{"live.jar.part-2-0"});

    // A lock of this process (another download of it) counts as live too.
    const fs::path own = plant("own.jar.part-3-0");
    PartLock lock = PartLock::hold(own);
    ASSERT_TRUE(lock);
    EXPECT_TRUE(remove_stale_parts(dir(), is_part_file_name).empty());
    lock.release();
    // Removed straight after release, so taking the lock must not make the file look recently
    // changed.
    EXPECT_EQ(remove_stale_parts(dir(), is_part_file_name), std::vector<std::string>{"own.jar.part-3-0"});
    // A folder that does not exist gives an empty result.
    EXPECT_TRUE(remove_stale_parts(home().root() / "missing", is_part_file_name).empty());
}

}  // namespace
}  // namespace qv
