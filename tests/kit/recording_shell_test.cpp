/*
 * Checks the recording shell itself, since other tests rely on its answers: waiting across
 * threads, refusing asset scope, the order of login window events, and page events reaching their
 * listeners. The login window test steps the GUI queue by hand, so it can look at the state
 * between a request and its effect.
 */
#include "kit/recording_shell.h"

#include <gtest/gtest.h>

#include <thread>

namespace qv::test {
namespace {

using namespace std::chrono_literals;

// The emitter runs alongside the waits, so wait_for may find its event already there or have to
// sleep for it; both must give the same answer.
TEST(RecordingShell, RecordsEventsAndWaitsForOnesFromOtherThreads) {
    RecordingShell shell;
    std::thread emitter([&] {
        for (int i = 0; i < 3; ++i) shell.emit("launch:progress", R"({"n":)" + std::to_string(i) + "}");
        shell.emit("minecraft:exit", "{}");
    });
    // The third event carries n = 2, because the emitter counts from 0.
    auto third = shell.wait_for("launch:progress", 3);
    // After the join all four events are recorded, which makes the exact counts and order below
    // dependable.
    emitter.join();
    ASSERT_TRUE(third);
    EXPECT_EQ(third->payload_json, R"({"n":2})");
    EXPECT_TRUE(shell.wait_for("minecraft:exit"));
    // This wait has to run out in full, so it gets a short time-out in place of the default.
    EXPECT_FALSE(shell.wait_for("never", 1, 10ms));
    EXPECT_EQ(shell.count("launch:progress"), 3u);
    EXPECT_EQ(shell.event_names(),
              (std::vector<std::string>{"launch:progress", "launch:progress", "launch:progress",
                                        "minecraft:exit"}));
    shell.clear();
    EXPECT_TRUE(shell.events().empty());
}

TEST(RecordingShell, RecordsAssetScopeGrantsAndCanRefuseThem) {
    RecordingShell shell;
    ASSERT_TRUE(shell.allow_asset_file("/data/a.png"));
    ASSERT_TRUE(shell.allow_asset_dir("/data/videos", true));
    shell.fail_asset_scope("scope refused");
    auto refused = shell.allow_asset_file("/data/b.png");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "scope refused");

    auto grants = shell.asset_grants();
    // Two grants, not three: the refused file left no trace.
    ASSERT_EQ(grants.size(), 2u);
    EXPECT_EQ(grants[0].path, "/data/a.png");
    EXPECT_FALSE(grants[0].is_dir);
    EXPECT_TRUE(grants[1].is_dir);
    EXPECT_TRUE(grants[1].recursive);
}

TEST(RecordingShell, SignInWindowsOpenAndCloseInGuiOrder) {
    RecordingShell shell;
    std::vector<std::string> seen;
    // The handler holds its own copy of `name`, since the parameter is gone once this function
    // returns, while `seen` is shared by all windows.
    auto handlers = [&](std::string name) {
        LoginWindowHandlers h;
        h.on_event = [&seen, name](LoginWindowEvent e) {
            seen.push_back(name + (e == LoginWindowEvent::CloseRequested ? " close" : " gone"));
        };
        return h;
    };
    LoginWindowOptions options{.label = "login", .title = "a", .url = "https://a.example/"};
    ASSERT_TRUE(shell.open_login_window(options, handlers("a")));
    EXPECT_TRUE(shell.has_window("login"));
    // The label is taken as soon as an opening is accepted, although no window has been built yet.
    EXPECT_EQ(shell.open_login_window(options, handlers("x")).error(), "a window labelled login is already open");
    shell.run_gui();
    ASSERT_TRUE(shell.login_window("login"));

    // Closing frees the label at once; the next window shows after the old one closed.
    EXPECT_TRUE(shell.close_login_window("login"));
    EXPECT_FALSE(shell.has_window("login"));
    options.title = "b";
    ASSERT_TRUE(shell.open_login_window(options, handlers("b")));
    // Window b is accepted while a is still on screen, as a's closing is only queued so far.
    EXPECT_EQ(shell.login_window("login")->title, "a") << "nothing happens before the GUI queue runs";
    shell.run_gui();
    EXPECT_EQ(shell.login_window("login")->title, "b");
    // Only a's events appear: the refused window x never got any, and b is still open.
    EXPECT_EQ(seen, (std::vector<std::string>{"a close", "a gone"}));

    // The user closes it: asking again finds nothing.
    EXPECT_TRUE(shell.user_closes_login_window("login"));
    // No run_gui() is needed in between, because a click by the user closes the window directly
    // and not through the queue.
    EXPECT_FALSE(shell.close_login_window("login"));
    shell.run_gui();
    EXPECT_EQ(seen, (std::vector<std::string>{"a close", "a gone", "b close", "b gone"}));
    // Counts the close of a and the failed request for b; the user's click is not a request.
    EXPECT_EQ(shell.login_close_requests(), 2u);
}

}  // namespace
}  // namespace qv::test

namespace qv::test {
namespace {

// Each listener collects only its own event name, and an event nobody listens for is dropped
// quietly.
TEST(RecordingShell, PageEventsReachCoreListenersUntilTheyUnlisten) {
    RecordingShell shell;
    std::vector<std::string> a, b;
    auto ida = shell.listen_page_event("tunnel-bytes-to-guest", [&](const std::string& p) { a.push_back(p); });
    auto idb = shell.listen_page_event("tunnel-bytes-to-minecraft", [&](const std::string& p) { b.push_back(p); });
    shell.page_emits("tunnel-bytes-to-guest", R"({"bytes":"YQ=="})");
    shell.page_emits("tunnel-bytes-to-minecraft", R"({"bytes":"Yg=="})");
    shell.page_emits("something-else", "null");
    shell.unlisten_page_event(ida);
    // Sent after the first listener is removed, so `a` must still hold a single payload below.
    shell.page_emits("tunnel-bytes-to-guest", R"({"bytes":"Yw=="})");
    shell.unlisten_page_event(idb);
    shell.unlisten_page_event(idb);  // a second removal is harmless
    shell.page_emits("tunnel-bytes-to-minecraft", "{}");
    EXPECT_EQ(a, (std::vector<std::string>{R"({"bytes":"YQ=="})"}));
    EXPECT_EQ(b, (std::vector<std::string>{R"({"bytes":"Yg=="})"}));
    // Page events are not events to the page.
    EXPECT_TRUE(shell.events().empty());
}

}  // namespace
}  // namespace qv::test
