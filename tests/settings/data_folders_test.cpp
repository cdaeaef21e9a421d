/*
 * Builds old and new data folders in a temporary home, runs the migrations and looks at where the
 * marker files ended up. Each folder carries its own text in marker.txt, so a test can tell which
 * folder was moved and which stayed, not merely that a name exists. The last tests check the order
 * of the rename list and the messages of renames that fail.
 */
#include "settings/data_folders.h"

#include <gtest/gtest.h>

#include <fstream>

#include "kit/temp_home.h"
#include "platform/paths.h"
#include "platform/store_file.h"

namespace qv {
namespace {

using qv::test::TempHome;

void make_dir_with_file(const fs::path& dir, const std::string& content) {
    fs::create_directories(dir);
    std::ofstream(dir / "marker.txt") << content;
}

// A missing folder or file reads as "<missing>", so a failed move shows up as a text mismatch.
std::string marker(const fs::path& dir) { return read_file(dir / "marker.txt").value_or("<missing>"); }

TEST(DataFolders, GameDirWithOnlyOldFolderIsMovedWithContent) {
    TempHome home;
    fs::path game = home.root() / "game";
    make_dir_with_file(game / "quorvane", "old");

    migrate_legacy_data_folder(game);
    EXPECT_FALSE(fs::exists(game / "quorvane"));
    EXPECT_EQ(marker(game / "kevo"), "old");

    migrate_legacy_data_folder(game);  // nothing left to do
    EXPECT_EQ(marker(game / "kevo"), "old");
}

TEST(DataFolders, GameDirWithBothFoldersMovesNothing) {
    TempHome home;
    fs::path game = home.root() / "game";
    make_dir_with_file(game / "quorvane", "old");
    make_dir_with_file(game / "kevo", "new");

    // With the target present the move is skipped whole: the contents are neither merged nor
    // overwritten, and the old folder stays.
    migrate_legacy_data_folder(game);
    EXPECT_EQ(marker(game / "quorvane"), "old");
    EXPECT_EQ(marker(game / "kevo"), "new");
}

TEST(DataFolders, StartupMigrationFirstPairWinsAndLocalFolderSkipsProductName) {
    TempHome home;
    const fs::path roaming = paths::data_home(), local = paths::cache_home();
    make_dir_with_file(roaming / "Quorvane", "product");
    make_dir_with_file(roaming / "com.dornik.quorvane", "bundle");
    make_dir_with_file(local / "Quorvane", "local-product");
    make_dir_with_file(local / "com.dornik.quorvane", "local-bundle");

    // Both roaming folders aim at KEVO. The product folder is moved first, so the target exists
    // when the bundle-id pair is reached and that one stays put.
    migrate_legacy_app_data_dirs();

    EXPECT_EQ(marker(roaming / "KEVO"), "product");
    EXPECT_FALSE(fs::exists(roaming / "Quorvane"));
    EXPECT_EQ(marker(roaming / "com.dornik.quorvane"), "bundle");
    // The local folder only ever had the bundle-id name.
    EXPECT_EQ(marker(local / "KEVO"), "local-bundle");
    EXPECT_EQ(marker(local / "Quorvane"), "local-product");
}

TEST(DataFolders, RenameListOrder) {
    RenameList list;
    // The flag decides whether the product-name pair is listed; it comes before the bundle-id
    // pair, which gives it priority when both folders exist.
    push_legacy_app_data_renames(list, "/b", true);
    push_legacy_app_data_renames(list, "/c", false);
    RenameList want{{"/b/Quorvane", "/b/KEVO"}, {"/b/com.dornik.quorvane", "/b/KEVO"},
                    {"/c/com.dornik.quorvane", "/c/KEVO"}};
    EXPECT_EQ(list, want);
}

TEST(DataFolders, FailedRenameIsReportedAndTheNextOneStillRuns) {
    TempHome home;
    const fs::path root = home.root();
    make_dir_with_file(root / "old", "x");
    std::ofstream(root / "plain-file") << "not a folder";
    make_dir_with_file(root / "other-old", "y");

    ::testing::internal::CaptureStderr();
    // The target cannot exist below a plain file, so it counts as missing and the rename is really
    // tried.
    rename_if_target_missing(root / "old", root / "plain-file" / "new");  // parent is a file
    rename_if_target_missing(root / "old", root / "old" / "inside");      // into itself
    rename_if_target_missing(root / "other-old", root / "other-new");
    const std::string err = ::testing::internal::GetCapturedStderr();

    // One line per failed rename, in call order, with the system's error text and number; the
    // successful third rename prints nothing.
    const std::string want =
        "[app-data] Rename fehlgeschlagen " + (root / "old").string() + " \u2192 " +
        (root / "plain-file" / "new").string() + ": Not a directory (os error 20)\n" +
        "[app-data] Rename fehlgeschlagen " + (root / "old").string() + " \u2192 " +
        (root / "old" / "inside").string() + ": Invalid argument (os error 22)\n";
    EXPECT_EQ(err, want);
    EXPECT_EQ(marker(root / "old"), "x");
    EXPECT_EQ(marker(root / "other-new"), "y");
}

}  // namespace
}  // namespace qv
