/*
 * Exercises the saved-skin store directly, without dispatcher or server. The tests share no data
 * but work the same way: they change one library file through upsert, rename or delete, then check
 * the returned list, the file's text or its modification time. Entries are grouped by account and
 * identified by a hash of their URL, which decides whether an upsert refreshes an entry or adds
 * one. To prove that a call wrote nothing, a test has to age the file just before making it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "auth/accounts/skin_library.h"
#include "kit/temp_home.h"
#include "platform/store_file.h"

namespace {

namespace fs = std::filesystem;

class SkinLibrary : public qv::test::HomeTest {
protected:
    fs::path file() const { return qv::skin_library_file_path(); }
    // The marker keeps a missing file distinct from an empty one.
    std::string content() const { return qv::read_file(file()).value_or("<missing>"); }
    void write(std::string_view text) {
        // The folder has to exist before the file can be written into it.
        ASSERT_TRUE(qv::create_dirs(file().parent_path()));
        ASSERT_TRUE(qv::write_file_atomic(file(), text));
    }
    // Puts the file's time back an hour, so that any rewrite shows.
    fs::file_time_type age_file() {
        // Without the hour's gap, a rewrite right after the previous write could land on the same
        // timestamp and go unnoticed. The file must already exist.
        auto t = fs::last_write_time(file()) - std::chrono::hours(1);
        fs::last_write_time(file(), t);
        return t;
    }
};

TEST_F(SkinLibrary, UpsertAppendsOnceThenOnlyRefreshesTheEntry) {
    auto listed = qv::list_saved_skins("acc");
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->empty());
    EXPECT_FALSE(fs::exists(file()));  // reading never creates the file

    // Taken before the upsert, as the lower bound for the entry's added_at.
    const auto before = std::time(nullptr);
    auto first = qv::upsert_saved_skin("acc", "Steve", "https://t/a", "SLIM", "", std::nullopt);
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(first->size(), 1u);
    const qv::SavedSkin entry = first->front();
    EXPECT_EQ(entry.id, "b13d371fd71b635f13506c53559a40a1b6da8bf4");  // SHA-1 of the URL
    EXPECT_EQ(entry.variant, "slim");
    EXPECT_FALSE(entry.source_uuid);
    EXPECT_GE(entry.added_at, before);
    EXPECT_NE(content().find("\"source_uuid\": null"), std::string::npos);

    // Same URL, same variant in other letters, no icon, no source: nothing to write.
    auto t = age_file();
    auto same = qv::upsert_saved_skin("acc", "Other label", "https://t/a", "Slim", "", std::nullopt);
    ASSERT_TRUE(same);
    // Compares the whole entry, so the differing label passed in must have been ignored.
    EXPECT_EQ(*same, std::vector{entry});
    EXPECT_EQ(fs::last_write_time(file()), t);

    // Variant, icon and source are brought up to date; label, id and time stay.
    auto updated = qv::upsert_saved_skin("acc", "Other label", "https://t/a", "classic", "data:x", "uuid-1");
    ASSERT_TRUE(updated);
    ASSERT_EQ(updated->size(), 1u);
    EXPECT_EQ((*updated)[0].label, "Steve");
    EXPECT_EQ((*updated)[0].variant, "classic");
    EXPECT_EQ((*updated)[0].head_icon, "data:x");
    EXPECT_EQ((*updated)[0].source_uuid, "uuid-1");
    EXPECT_EQ((*updated)[0].added_at, entry.added_at);
    // An empty icon and a missing source never clear what is stored.
    auto kept = qv::upsert_saved_skin("acc", "x", "https://t/a", "classic", "", std::nullopt);
    EXPECT_EQ((*kept)[0].head_icon, "data:x");
    EXPECT_EQ((*kept)[0].source_uuid, "uuid-1");

    // The plain-http form of the address is another skin; another account has its own list.
    auto http = qv::upsert_saved_skin("acc", "h", "http://t/a", "classic", "", std::nullopt);
    ASSERT_EQ(http->size(), 2u);
    EXPECT_EQ((*http)[1].id, "d4fb5df679075b1a985249dbcf4818e23de00bc4");
    auto other = qv::upsert_saved_skin("acc2", "Alex", "https://t/a", "slim", "", std::nullopt);
    ASSERT_EQ(other->size(), 1u);
    // The id depends on the URL only and repeats across accounts, so an entry is found by account
    // and id together.
    EXPECT_EQ((*other)[0].id, entry.id);
    // Read back from the file, to show that both accounts' lists were stored and not just
    // returned.
    auto back = qv::load_skin_library();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->by_account.size(), 2u);
    EXPECT_EQ(back->by_account.at("acc").size(), 2u);
}

TEST_F(SkinLibrary, RenameAndDeleteFindEntriesById) {
    ASSERT_TRUE(qv::upsert_saved_skin("acc", "one", "https://t/1", "classic", "", std::nullopt));
    ASSERT_TRUE(qv::upsert_saved_skin("acc", "two", "https://t/2", "classic", "", std::nullopt));
    const std::string id1 = qv::saved_skin_id("https://t/1");

    auto renamed = qv::rename_saved_skin_entry("acc", id1, "  spaced  ");
    ASSERT_TRUE(renamed);
    EXPECT_EQ((*renamed)[0].label, "  spaced  ");
    EXPECT_EQ((*renamed)[1].label, "two");
    // An empty label is accepted, like the untrimmed one above.
    EXPECT_EQ((*qv::rename_saved_skin_entry("acc", id1, ""))[0].label, "");

    // A rename that finds nothing must fail without rewriting the file.
    auto t = age_file();
    auto missing = qv::rename_saved_skin_entry("acc", "nope", "x");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Saved skin not found");
    EXPECT_EQ(fs::last_write_time(file()), t);

    auto removed = qv::delete_saved_skin("acc", id1);
    ASSERT_TRUE(removed);
    ASSERT_EQ(removed->size(), 1u);
    EXPECT_EQ((*removed)[0].label, "two");

    // An unknown id is no error, and an account without a list gains [].
    auto none = qv::delete_saved_skin("newcomer", "nope");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    // Unlike the failed rename, a delete that matches nothing still writes the file.
    EXPECT_NE(content().find("\"newcomer\": []"), std::string::npos);
}

TEST_F(SkinLibrary, ADamagedFileFailsEveryOperationAndStaysAsItIs) {
    // An empty file counts as damaged too, not as an empty library.
    for (std::string_view damaged : {std::string_view(""), std::string_view("not json")}) {
        write(damaged);
        auto load = qv::load_skin_library();
        ASSERT_FALSE(load);
        EXPECT_NE(load.error().find(" at line 1 column "), std::string::npos) << load.error();
        EXPECT_EQ(qv::list_saved_skins("acc").error(), load.error());
        // An upsert must pass the load error on; starting from an empty library instead would
        // overwrite what the user had.
        EXPECT_EQ(qv::upsert_saved_skin("acc", "l", "u", "v", "", std::nullopt).error(), load.error());
        EXPECT_EQ(qv::delete_saved_skin("acc", "x").error(), load.error());
        EXPECT_EQ(qv::rename_saved_skin_entry("acc", "x", "y").error(), load.error());
        EXPECT_EQ(content(), damaged);
    }
    write(R"({"other":1})");  // no "by_account": an empty library
    EXPECT_TRUE(qv::load_skin_library());
}

TEST_F(SkinLibrary, OverlappingChangesAreNeverLost) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 10; ++i) {
                std::string url = "https://t/" + std::to_string(t) + "/" + std::to_string(i);
                EXPECT_TRUE(qv::upsert_saved_skin("acc", "l", url, "classic", "", std::nullopt));
            }
        });
    for (auto& th : threads) th.join();
    // 4 x 10 distinct URLs; a smaller number means an update was overwritten.
    EXPECT_EQ(qv::list_saved_skins("acc")->size(), 40u);
}

}  // namespace
