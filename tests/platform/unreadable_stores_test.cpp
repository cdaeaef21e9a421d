// Every stored file that no longer reads is kept beside it before the program
// writes its defaults over it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>

#include "auth/accounts/account_store.h"
#include "auth/accounts/skin_library.h"
#include "crash_fix/undo_history.h"
#include "kevoui_install/kevoui_install.h"
#include "kit/temp_home.h"
#include "mods/mods_store.h"
#include "platform/store_file.h"
#include "settings/instances.h"
#include "settings/settings_store.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

class UnreadableStores : public test::HomeTest {};

// Permission bits only. A failed stat gives 07777, which no value masked with 0777 can equal, so a
// missing file fails the mode comparison instead of passing by chance.
unsigned mode_of(const fs::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 07777u;
}

// Each case plants a file cut off mid-write, then runs the store's ordinary use twice: the first
// run must keep one copy and write over the file, the second must find nothing left to keep.
TEST_F(UnreadableStores, EachStoreKeepsTheFileItWritesOver) {
    const fs::path mods_folder = active_game_dir() / "quorvane-mods" / "custom-1-21";
    // The loop makes only the parent of the path under test. Both interface mod cases save into
    // this folder, so it is made up front whatever that parent is.
    ASSERT_TRUE(create_dirs(mods_folder));
    const KevoUiInstallState kevoui{"1.0", "2024-01-01T00:00:00Z", {}, {}, "kevoui-1.0.jar", "1.21", "web", {}};
    struct Case {
        const char* store;
        std::function<fs::path()> path;
        unsigned mode;
        // The store's ordinary use: read it, carry on with defaults, write.
        std::function<void()> use;
    };
    // Paths are functions, so each is worked out when its case runs. The lambdas that capture by
    // reference rely on mods_folder and kevoui outliving the table. An ASSERT inside a use leaves
    // only that lambda; the checks after it in the loop still run.
    const std::vector<Case> cases{
        {"settings", [] { return kevo_data_dir() / "settings.json"; }, 0644,
         [] { ASSERT_TRUE(update_settings([](Settings& s) -> std::expected<void, std::string> { s.ram_gb = 6; return {}; })); }},
        {"game directories", instances_path, 0644,
         [] { ASSERT_TRUE(save_instances(default_instances())); }},
        {"modpacks", mods_store_path, 0644,
         [] {
             (void)load_mods_store();
             // Both the load and the save may meet the broken file, yet together they must leave a
             // single copy, since the loop expects exactly one.
             ASSERT_TRUE(save_mods_store(default_mods_store()));
         }},
        {"undo history", [] { return crash_fix_undo_path(active_game_dir()); }, 0644,
         [] {
             CrashFixUndoEntry e;
             e.id = "fix-1";
             ASSERT_TRUE(record_crash_fix_undo_entry(active_game_dir(), e));
         }},
        {"interface mod store", kevoui_external_state_path, 0644,
         [&] { ASSERT_TRUE(save_kevoui_install_state(mods_folder, kevoui)); }},
        {"interface mod folder state", [&] { return mods_folder / ".quorvane-kevoui.json"; }, 0644,
         [&] {
             (void)load_kevoui_install_state(mods_folder, "1.22");
             ASSERT_TRUE(save_kevoui_install_state(mods_folder, kevoui));
         }},
        {"accounts", accounts_file_path, 0600,
         [] {
             (void)update_account_store([](AccountStore&) -> std::expected<void, std::string> { return {}; });
             ASSERT_TRUE(save_account_store(AccountStore{}));
         }},
        {"skin library", skin_library_file_path, 0644,
         [] {
             (void)load_skin_library();
             ASSERT_TRUE(save_skin_library(LibraryStore{}));
         }},
    };
    const std::string broken = "{\"entries\": [{\"id\": \"fix-1\",\n  \"ram_gb\": 8";  // cut off mid-write
    for (const auto& c : cases) {
        SCOPED_TRACE(c.store);
        const fs::path path = c.path();
        ASSERT_TRUE(create_dirs(path.parent_path()));
        ASSERT_TRUE(write_file_atomic(path, broken));
        // The mode is set after the write, so the expected value does not depend on what
        // write_file_atomic chose. For accounts it is 0600, and the kept copy must not be more
        // readable than that.
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        c.use();
        EXPECT_NE(read_file(path), broken);  // written over with the defaults
        const auto kept = kept_unreadable_copies(path);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(read_file(kept[0]), broken);
        EXPECT_EQ(mode_of(kept[0]), c.mode);
        // The store reads again now, and nothing more is kept.
        c.use();
        // A store that kept a copy on each write, not just of a broken file, would show 2 here.
        EXPECT_EQ(kept_unreadable_copies(path).size(), 1u);
    }
}

// A history with one malformed entry loses that entry only; the file as it
// was is kept before the next write leaves the entry out.
TEST_F(UnreadableStores, OneMalformedUndoEntryDropsOnlyItself) {
    // The later record comes first on loading: c is recorded before a, yet a is expected at index
    // 0.
    CrashFixUndoEntry a, c;
    a.id = "fix-100";
    a.summary = "first";
    c.id = "fix-300";
    c.summary = "third";
    ASSERT_TRUE(record_crash_fix_undo_entry(active_game_dir(), c));
    ASSERT_TRUE(record_crash_fix_undo_entry(active_game_dir(), a));
    const fs::path file = crash_fix_undo_path(active_game_dir());
    std::string text = *read_file(file);
    // Between the two: an entry that lacks most of its keys.
    const size_t second = text.find("{", text.find("\"id\": \"fix-300\"") - 16);
    ASSERT_NE(second, std::string::npos);
    // The trailing comma and space keep the array well formed, so only the entry is at fault, not
    // the JSON around it.
    text.insert(second, R"({"id": "fix-200", "applied_at": 200}, )");
    ASSERT_TRUE(write_file_atomic(file, text));

    auto entries = load_crash_fix_undo_store(active_game_dir());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].summary, "first");
    EXPECT_EQ(entries[1].summary, "third");
    // The id matches neither remaining entry, so this write must change neither of them and the
    // last check still counts 2.
    ASSERT_TRUE(settle_crash_fix_undo_entry(active_game_dir(), "none", std::nullopt));
    const auto kept = kept_unreadable_copies(file);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_file(kept[0]), text);
    EXPECT_EQ(load_crash_fix_undo_store(active_game_dir()).size(), 2u);
}

}  // namespace
}  // namespace qv
