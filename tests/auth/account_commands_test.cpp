#include <gtest/gtest.h>

#include <future>

#include "app/dispatcher.h"
#include "auth/accounts/account_store.h"
#include "auth/fake_services.h"
#include "kit/recording_shell.h"

namespace qv {
namespace {

class AccountCommandsTest : public test_auth::AuthServicesTest {
protected:
    test::RecordingShell shell;
    AppContext app{shell};

    // Invokes a command and waits for its one answer (async ones answer from
    // another thread): the reply text, or "rejected: " and the error.
    std::string invoke(std::string name, std::string_view args = "{}") {
        auto promise = std::make_shared<std::promise<CommandReply>>();
        auto answer = promise->get_future();
        CommandCall call{std::move(name), json::parse(args).value(), "main"};
        EXPECT_TRUE(invoke_handler(app, std::move(call), [promise](CommandReply r) { promise->set_value(std::move(r)); }));
        EXPECT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        CommandReply r = answer.get();
        return r ? *r : "rejected: " + r.error();
    }

    void SetUp() override {
        AuthServicesTest::SetUp();
        invoke("cancel_microsoft_login");  // the process-wide attempt starts empty
    }
};

TEST_F(AccountCommandsTest, StoreCommandsAnswerNullOrTheirError) {
    ASSERT_TRUE(save_account_store({"a", {test_auth::account("a"), test_auth::account("b")}}));
    EXPECT_EQ(invoke("set_active_account", R"({"id":"b"})"), "null");
    EXPECT_EQ(invoke("set_active_account", R"({"id":"B"})"), "rejected: Account not found");
    EXPECT_EQ(invoke("remove_account", "{}"), "rejected: command remove_account missing required key id");
    EXPECT_EQ(invoke("remove_account", R"({"id":"b"})"), "null");
    EXPECT_EQ(invoke("list_accounts"),
              R"({"accounts":[{"id":"a","username":"Player_a","avatar_url":""}],"active_account_id":"a"})");
    EXPECT_EQ(invoke("prepare_signaling_login").rfind(R"({"username":"Player_a","server_id":")", 0), 0u);
    EXPECT_EQ(invoke("remove_account", R"({"id":"a"})"), "null");
    EXPECT_EQ(invoke("prepare_signaling_login"), "rejected: Not signed in");
}

TEST_F(AccountCommandsTest, SignInThroughTheCommands) {
    EXPECT_EQ(invoke("poll_microsoft_login"),
              R"({"status":"error","message":"No login session in progress. Start sign-in again."})");
    EXPECT_EQ(invoke("start_microsoft_login"), R"({"started":true})");
    EXPECT_EQ(invoke("poll_microsoft_login"), R"({"status":"pending"})");
    shell.run_gui();
    EXPECT_EQ(shell.navigate_login_window(server.origin() + "/oauth20_desktop.srf?code=abc"), false);
    EXPECT_EQ(invoke("poll_microsoft_login"),
              R"({"status":"success","account":{"id":"0f1e2d3c4b5a","username":"Steve","avatar_url":""}})");
    EXPECT_EQ(invoke("list_accounts"),
              R"({"accounts":[{"id":"0f1e2d3c4b5a","username":"Steve","avatar_url":""}],)"
              R"("active_account_id":"0f1e2d3c4b5a"})");

    EXPECT_EQ(invoke("start_microsoft_login"), R"({"started":true})");
    EXPECT_EQ(invoke("cancel_microsoft_login"), "null");
    shell.run_gui();
    EXPECT_FALSE(shell.login_window());
    EXPECT_EQ(invoke("poll_microsoft_login"),
              R"({"status":"error","message":"No login session in progress. Start sign-in again."})");
}

TEST_F(AccountCommandsTest, ACancelSentRightAfterAStartWins) {
    // The start's worker may still be on its way when the cancel runs.
    for (int i = 0; i < 20; ++i) {
        auto promise = std::make_shared<std::promise<CommandReply>>();
        auto started = promise->get_future();
        ASSERT_TRUE(invoke_handler(app, CommandCall{"start_microsoft_login", json::Value::object(), "main"},
                                   [promise](CommandReply r) { promise->set_value(std::move(r)); }));
        EXPECT_EQ(invoke("cancel_microsoft_login"), "null");
        ASSERT_EQ(started.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(started.get().value_or("rejected"), R"({"started":true})");
        shell.run_gui();
        ASSERT_FALSE(shell.login_window()) << "round " << i;
    }
}

}  // namespace
}  // namespace qv
