#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "auth/accounts/account_store.h"
#include "auth/auth_fixture.h"
#include "platform/data_protection.h"
#include "platform/store_file.h"

namespace qv {
namespace {

using test_auth::account;
namespace fs = std::filesystem;

class AccountStoreTest : public test_auth::AuthHomeTest {
protected:
    static std::string file_text() { return read_file(accounts_file_path()).value_or("<missing>"); }
    static void write_raw(std::string_view text) {
        ASSERT_TRUE(create_dirs(accounts_file_path().parent_path()));
        ASSERT_TRUE(write_file_atomic(accounts_file_path(), text));
    }
    static ino_t inode() {
        struct stat st{};
        return ::stat(accounts_file_path().c_str(), &st) == 0 ? st.st_ino : 0;
    }
    static mode_t mode(const fs::path& p) {
        struct stat st{};
        return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
    }
    static AccountStore seed(std::vector<StoredAccount> accounts, std::optional<std::string> active) {
        AccountStore s{std::move(active), std::move(accounts)};
        EXPECT_TRUE(save_account_store(s));
        return s;
    }
};

TEST_F(AccountStoreTest, TokensAreSealedAtRestAndReadBack) {
    AccountStore s = seed({account("a1"), account("b2")}, "b2");
    const std::string text = file_text();
    for (const auto& a : s.accounts)
        for (const auto& t : {a.msa_refresh_token, a.mc_access_token, a.mc_refresh_token})
            EXPECT_EQ(text.find(t), std::string::npos) << t;

    // The file keeps its documented shape: pretty JSON, keys in order, each
    // token field a Base64 text of sealed bytes.
    const std::string shape = std::regex_replace(
        text, std::regex(R"re(("(msa_refresh_token|mc_access_token|mc_refresh_token)": )"[A-Za-z0-9+/]+=*")re"),
        "$1\"B64\"");
    auto acct = [](const char* id) {
        return std::string("    {\n      \"id\": \"") + id + "\",\n      \"username\": \"Player_" + id +
               "\",\n      \"msa_refresh_token\": \"B64\",\n      \"mc_access_token\": \"B64\",\n"
               "      \"mc_refresh_token\": \"B64\",\n      \"expires_at\": 4102444800\n    }";
    };
    EXPECT_EQ(shape, "{\n  \"active_account_id\": \"b2\",\n  \"accounts\": [\n" + acct("a1") + ",\n" +
                         acct("b2") + "\n  ]\n}");

    EXPECT_EQ(mode(accounts_file_path()), 0600u);
    EXPECT_EQ(mode(data_protection::key_file_path()), 0600u);
    EXPECT_EQ(load_account_store(), s);
}

TEST_F(AccountStoreTest, ClearTokensOfAnOlderBuildAreReadAndSealedOnNextSave) {
    write_raw(R"({"active_account_id":"a1","accounts":[{"id":"a1","username":"Steve",)"
              R"("msa_refresh_token":"M.R3_BAY.clear","mc_access_token":"eyJhbGciOiJIUzI1NiJ9.e30.sig",)"
              R"("mc_refresh_token":"bWMtcmVmcmVzaA==","expires_at":-1,"display":"x"}]})");
    const std::string before = file_text();
    auto active = get_active_account();
    ASSERT_TRUE(active) << active.error();
    EXPECT_EQ(active->msa_refresh_token, "M.R3_BAY.clear");
    EXPECT_EQ(active->mc_access_token, "eyJhbGciOiJIUzI1NiJ9.e30.sig");
    // Valid Base64 that is not a sealed value is a clear token too.
    EXPECT_EQ(active->mc_refresh_token, "bWMtcmVmcmVzaA==");
    EXPECT_EQ(active->expires_at, -1);
    EXPECT_EQ(file_text(), before) << "loading never rewrites the file";

    ASSERT_TRUE(set_active_account("a1"));
    const std::string after = file_text();
    for (auto clear : {"M.R3_BAY.clear", "eyJhbGciOiJIUzI1NiJ9", "bWMtcmVmcmVzaA==", "display"})
        EXPECT_EQ(after.find(clear), std::string::npos) << clear;
    EXPECT_EQ(get_active_account()->mc_refresh_token, "bWMtcmVmcmVzaA==");
}

TEST_F(AccountStoreTest, ValuesSealedForAnotherUserAreTakenAsTheirStoredText) {
    seed({account("a1")}, "a1");
    const std::string copied = file_text();
    // Another user's key: the sealed values cannot be opened here.
    fs::remove(data_protection::key_file_path());
    auto a = get_active_account();
    ASSERT_TRUE(a);
    EXPECT_NE(a->mc_access_token, "mc-access-a1");
    EXPECT_NE(copied.find(a->mc_access_token), std::string::npos);
}

TEST_F(AccountStoreTest, MissingFileIsAnEmptyStoreAndNothingIsCreated) {
    EXPECT_EQ(load_account_store(), AccountStore{});
    EXPECT_EQ(get_active_account().error(), "Not signed in");
    EXPECT_FALSE(path_exists(accounts_file_path()));
}

TEST_F(AccountStoreTest, UnreadableFileFailsEveryOperationAndStaysUntouched) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{}", "missing field `accounts` at line 1 column 2"},
        {R"({"active_account_id":5,"accounts":[]})", "invalid type: integer `5`, expected a string at line 1 column 22"},
        {R"({"accounts":[{"id":"a","username":"u","msa_refresh_token":"m","mc_access_token":"c","expires_at":1}]})",
         "missing field `mc_refresh_token` at line 1 column 99"},
        {"{\"accounts\":[],\"x\":\"\xff\"}", "stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        write_raw(c.text);
        const ino_t before = inode();
        auto load = load_account_store();
        ASSERT_FALSE(load);
        if (std::string_view(c.error).starts_with("EOF")) {
            EXPECT_NE(load.error().find("line 1 column 0"), std::string::npos) << load.error();
        } else {
            EXPECT_EQ(load.error(), unreadable_store_error(accounts_file_path(), c.error));
            EXPECT_EQ(account_store_reader_error(), c.error);
        }
        EXPECT_EQ(set_active_account("a").error(), load.error());
        EXPECT_EQ(remove_account("a").error(), load.error());
        EXPECT_EQ(upsert_account(account("a")).error(), load.error());
        EXPECT_EQ(get_active_account().error(), load.error());
        EXPECT_EQ(file_text(), c.text);
        EXPECT_EQ(inode(), before);
    }
}

TEST_F(AccountStoreTest, ActiveAccountFollowsSwitchAndRemove) {
    seed({account("a1"), account("b2"), account("c3")}, "b2");
    EXPECT_EQ(get_active_account()->id, "b2");

    ASSERT_TRUE(set_active_account("c3"));
    EXPECT_EQ(get_active_account()->id, "c3");

    // Ids are exact: another letter case is another account.
    const ino_t before = inode();
    EXPECT_EQ(set_active_account("C3").error(), "Account not found");
    EXPECT_EQ(inode(), before) << "a refused switch does not rewrite the file";

    ASSERT_TRUE(remove_account("a1"));  // not active: the active id stays
    EXPECT_EQ(load_account_store()->active_account_id, "c3");

    ASSERT_TRUE(remove_account("c3"));  // active: the first remaining one takes over
    EXPECT_EQ(get_active_account()->id, "b2");

    ASSERT_TRUE(remove_account("zz"));  // unknown: no error, same content
    EXPECT_EQ(load_account_store()->accounts.size(), 1u);

    ASSERT_TRUE(remove_account("b2"));
    EXPECT_EQ(file_text(), "{\n  \"active_account_id\": null,\n  \"accounts\": []\n}");
    EXPECT_EQ(get_active_account().error(), "Not signed in");
}

TEST_F(AccountStoreTest, StaleActiveIdIsNotSignedInAndIsKept) {
    seed({account("a1")}, "gone");
    EXPECT_EQ(get_active_account().error(), "Not signed in");
    ASSERT_TRUE(remove_account("a1"));
    EXPECT_EQ(load_account_store()->active_account_id, "gone");
}

TEST_F(AccountStoreTest, UpsertReplacesInPlaceAndKeepsActive) {
    seed({account("a1"), account("b2")}, "a1");
    StoredAccount renamed = account("b2", "Alex");
    renamed.mc_access_token = "new";
    ASSERT_TRUE(upsert_account(renamed));
    ASSERT_TRUE(upsert_account(account("c3")));
    auto s = load_account_store();
    ASSERT_TRUE(s);
    ASSERT_EQ(s->accounts.size(), 3u);
    EXPECT_EQ(s->accounts[1], renamed);
    EXPECT_EQ(s->accounts[2].id, "c3");
    EXPECT_EQ(s->active_account_id, "a1");
}

TEST_F(AccountStoreTest, HandEditedDuplicatesUseTheFirstEntry) {
    StoredAccount first = account("d", "First"), second = account("d", "Second");
    seed({first, account("x"), second}, "x");
    ASSERT_TRUE(set_active_account("d"));
    EXPECT_EQ(get_active_account()->username, "First");

    ASSERT_TRUE(upsert_account(account("d", "Third")));
    auto s = load_account_store();
    EXPECT_EQ(s->accounts[0].username, "Third");
    EXPECT_EQ(s->accounts[2].username, "Second");

    ASSERT_TRUE(remove_account("d"));
    s = load_account_store();
    ASSERT_EQ(s->accounts.size(), 1u);
    EXPECT_EQ(s->active_account_id, "x");
}

}  // namespace
}  // namespace qv
