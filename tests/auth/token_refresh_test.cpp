/*
 * Runs the pass that renews expiring account tokens against a fake HTTP server, then checks the
 * requests sent and the account store left on disk. Tests script replies and save a store first,
 * because the requests go out inside the pass. It is started directly with a fixed clock, or
 * through list_accounts(), which runs it before listing. An account first tries the game refresh;
 * if that yields nothing, the Microsoft refresh and the Xbox chain follow. Results are read back
 * from the file, so they show what was really saved.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "auth/accounts/account_store.h"
#include "auth/fake_services.h"
#include "auth/microsoft/token_refresh.h"
#include "platform/store_file.h"

namespace qv {
namespace {

using test::FakeRequest;
using test::FakeResponse;
using test_auth::account;

constexpr std::int64_t kNow = 1'700'000'000;

class TokenRefreshTest : public test_auth::AuthServicesTest {
protected:
    // A frozen clock makes the 300-second limit and the new expiry times exact to the second.
    static std::int64_t fixed_now() { return kNow; }
    static std::expected<void, std::string> pass() { return refresh_expiring_accounts(fixed_now); }
    // A changed inode is the sign that the store file was replaced by a write. Zero stands for a
    // failed stat, so two reads of an absent file compare equal.
    static ino_t inode() {
        struct stat st{};
        return ::stat(accounts_file_path().c_str(), &st) == 0 ? st.st_ino : 0;
    }
    // Reloads the store on each call. An unknown id gives a default account, so the caller's
    // comparisons fail instead of reading past the list.
    static StoredAccount stored(std::string_view id) {
        auto store = load_account_store();
        for (const auto& a : store.value().accounts)
            if (a.id == id) return a;
        return {};
    }
};

TEST_F(TokenRefreshTest, EmptyStoreMakesNoRequestAndWritesNothing) {
    ASSERT_TRUE(pass());
    EXPECT_FALSE(path_exists(accounts_file_path()));
    // Listing runs the pass a second time, so the zero request count below covers both calls.
    auto list = list_accounts();
    ASSERT_TRUE(list);
    EXPECT_EQ(serialize_account_list(*list), R"({"accounts":[],"active_account_id":null})");
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(TokenRefreshTest, OnlyTokensWithinThreeHundredSecondsAreRenewed) {
    server.respond("POST", "/authentication/refresh",
                   FakeResponse::json(R"({"access_token":"renewed","refresh_token":"mc-r2","expires_in":"600"})"));
    // The limit is inclusive: "a" has 301 seconds left and stays, "b" has exactly 300 and is
    // renewed. "d" guards the arithmetic, as INT64_MIN minus kNow does not fit in 64 bits, yet the
    // account must still count as expired.
    ASSERT_TRUE(save_account_store({"a", {account("a", "", kNow + 301), account("b", "", kNow + 300),
                                          account("c", "", kNow - 1'000'000), account("d", "", INT64_MIN)}}));
    const ino_t before = inode();
    ASSERT_TRUE(pass());
    EXPECT_NE(inode(), before) << "a pass with successes writes the store back";

    auto requests = server.requests_to("POST", "/authentication/refresh");
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].body, R"({"accessToken":"mc-access-b","refreshToken":"mc-refresh-b"})");
    EXPECT_EQ(server.request_count("POST", "/oauth20_token.srf"), 0u);

    // Comparing the whole account shows that the write-back left the skipped entry as it was.
    EXPECT_EQ(stored("a"), account("a", "", kNow + 301));
    for (auto id : {"b", "c", "d"}) {
        StoredAccount s = stored(id);
        EXPECT_EQ(s.mc_access_token, "renewed");
        EXPECT_EQ(s.mc_refresh_token, "mc-r2");
        // The lifetime came as the string "600" and is still added as a number: 1,700,000,000 +
        // 600.
        EXPECT_EQ(s.expires_at, kNow + 600);
        EXPECT_EQ(s.msa_refresh_token, std::string("msa-refresh-") + id) << "unchanged by the game refresh";
    }
}

TEST_F(TokenRefreshTest, MicrosoftFallbackRunsTheWholeChain) {
    server.respond("POST", "/authentication/login_with_xbox", FakeResponse::json(R"({"access_token":"via-ms"})"));
    ASSERT_TRUE(save_account_store({"a", {account("a", "", kNow)}}));
    ASSERT_TRUE(pass());

    auto ms = server.requests_to("POST", "/oauth20_token.srf");
    ASSERT_EQ(ms.size(), 1u);
    // The colons of the scope are percent-encoded because the body is form data, unlike the JSON
    // of the other steps.
    EXPECT_EQ(ms[0].body, "client_id=00000000deadbeef&grant_type=refresh_token&refresh_token=msa-refresh-a"
                          "&scope=service%3A%3Auser.auth.xboxlive.com%3A%3AMBI_SSL");
    EXPECT_NE(server.requests_to("POST", "/user/authenticate").at(0).body.find("t=ms-access"), std::string::npos);
    // A refresh ends at the game login; only a sign-in goes on to fetch the profile.
    EXPECT_EQ(server.request_count("GET", "/minecraft/profile"), 0u);

    StoredAccount s = stored("a");
    EXPECT_EQ(s.msa_refresh_token, "ms-refresh-new");
    EXPECT_EQ(s.mc_access_token, "via-ms");
    EXPECT_EQ(s.mc_refresh_token, "mc-refresh-a") << "no new game refresh token: the old one stays";
    // The login reply carries no expires_in, so the default of 86400 seconds applies.
    EXPECT_EQ(s.expires_at, kNow + 86400);
}

TEST_F(TokenRefreshTest, RotatedMicrosoftTokenIsKeptWhenTheChainFails) {
    // The Microsoft step has already handed out a new refresh token when XSTS refuses. That token
    // has to be saved despite the failure, while the game token and the expiry stay, which leaves
    // the account due for the next pass.
    server.respond("POST", "/xsts/authorize", FakeResponse::json(R"({"XErr":2148916235})", 401));
    ASSERT_TRUE(save_account_store({"a", {account("a", "", kNow)}}));
    ASSERT_TRUE(pass());
    StoredAccount s = stored("a");
    EXPECT_EQ(s.msa_refresh_token, "ms-refresh-new");
    EXPECT_EQ(s.mc_access_token, "mc-access-a");
    EXPECT_EQ(s.expires_at, kNow);
}

TEST_F(TokenRefreshTest, WhenEveryRefreshFailsTheFileIsNotWritten) {
    server.respond("POST", "/oauth20_token.srf", FakeResponse::json(R"({"error":"invalid_grant"})", 400));
    // The active id matches neither account, and the listing passes it on unchanged.
    ASSERT_TRUE(save_account_store({"stale", {account("a", "", kNow), account("b", "", kNow - 5)}}));
    const ino_t before = inode();
    auto list = list_accounts();
    ASSERT_TRUE(list);
    EXPECT_EQ(inode(), before);
    EXPECT_EQ(serialize_account_list(*list),
              R"({"accounts":[{"id":"a","username":"Player_a","avatar_url":""},)"
              R"({"id":"b","username":"Player_b","avatar_url":""}],"active_account_id":"stale"})");
    // Two requests for two accounts: the first failure does not stop the loop.
    EXPECT_EQ(server.request_count("POST", "/oauth20_token.srf"), 2u);
}

TEST_F(TokenRefreshTest, UnreadableStoreFailsThePass) {
    ASSERT_TRUE(create_dirs(accounts_file_path().parent_path()));
    // Valid JSON without the accounts field is an error, not an empty store.
    ASSERT_TRUE(write_file_atomic(accounts_file_path(), "{}"));
    const auto list = list_accounts();  // keeps the copy the error names
    EXPECT_EQ(list.error(), unreadable_store_error(accounts_file_path(), "missing field `accounts` at line 1 column 2"));
    EXPECT_EQ(server.request_count(), 0u);
}

// The pass makes its requests without the store's lock; what other commands
// change meanwhile is never undone by its write-back.
TEST_F(TokenRefreshTest, ConcurrentRemoveSwitchAndSignInSurviveThePass) {
    // "a" has to come first, since the handler makes its changes on that request, before "b" and
    // "c" are dealt with. "d" is not due and shows that untouched entries survive.
    ASSERT_TRUE(save_account_store(
        {"b", {account("a", "", kNow), account("b", "", kNow), account("c", "", kNow), account("d", "", kNow + 9999)}}));
    server.route("POST", "/authentication/refresh", [](const FakeRequest& r) {
        // While the pass waits for the reply to "a": remove "b", make "c"
        // active and sign "c" in afresh.
        if (r.body.find("mc-access-a") != std::string::npos) {
            // These calls run while the pass waits for this very reply, so a lock held across the
            // request would leave both sides waiting.
            EXPECT_TRUE(remove_account("b"));
            EXPECT_TRUE(set_active_account("c"));
            StoredAccount fresh = account("c", "NewName", kNow + 86400);
            fresh.mc_access_token = "fresh-sign-in";
            EXPECT_TRUE(upsert_account(fresh));
        }
        return FakeResponse::json(R"({"access_token":"renewed"})");
    });
    ASSERT_TRUE(pass());

    auto store = load_account_store();
    ASSERT_TRUE(store);
    // "b" was loaded by the pass but removed since, and the write-back must not bring it back.
    ASSERT_EQ(store->accounts.size(), 3u);
    EXPECT_EQ(store->active_account_id, "c");
    EXPECT_EQ(store->accounts[0].id, "a");
    EXPECT_EQ(store->accounts[0].mc_access_token, "renewed");
    EXPECT_EQ(store->accounts[1].id, "c");
    EXPECT_EQ(store->accounts[1].mc_access_token, "fresh-sign-in") << "the newer sign-in wins";
    EXPECT_EQ(store->accounts[1].username, "NewName");
    EXPECT_EQ(store->accounts[2], account("d", "", kNow + 9999));
}

}  // namespace
}  // namespace qv
