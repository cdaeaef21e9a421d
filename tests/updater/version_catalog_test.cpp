/*
 * Runs the catalog command end to end through the app's dispatcher against a local fake server and
 * checks the JSON or error text that comes back. The fixture points the website endpoint at that
 * server, and each test scripts the replies before it runs the command. One test covers recovery
 * after a failed attempt, the other what is reported once the attempts run out.
 */
#include "updater/version_catalog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "app/dispatcher.h"
#include "kit/fake_server.h"
#include "kit/recording_shell.h"
#include "kit/run_command.h"
#include "kit/scoped_endpoints.h"
#include "kit/temp_home.h"

namespace qv {
namespace {

using test::FakeResponse;

class VersionCatalog : public test::HomeTest {
protected:
    void SetUp() override {
        HomeTest::SetUp();
        endpoints_.emplace([&](Endpoints& e) { e.website_base = server_.origin(); });
    }
    void TearDown() override {
        // Undone in the reverse order of SetUp, so the endpoint override is gone before the base
        // fixture tears down.
        endpoints_.reset();
        HomeTest::TearDown();
    }
    // Answers the n-th request (from 0) with replies[min(n, last)].
    void answer(std::vector<FakeResponse> replies) {
        // Shared, because copies of the handler must advance one counter, and it has to outlive
        // this call.
        auto count = std::make_shared<std::atomic<size_t>>(0);
        server_.route("GET", "/minecraftversions/", [count, replies](const test::FakeRequest&) {
            // With two replies, requests 0, 1 and 2 get replies 0, 1 and 1. The list must not be
            // empty, or size() - 1 wraps around.
            return replies[std::min(count->fetch_add(1), replies.size() - 1)];
        });
    }
    CommandReply run() { return test::run_command(app_, "fetch_minecraft_version_catalog", "{}"); }

    test::FakeServer server_;
    std::optional<test::ScopedEndpoints> endpoints_;
    test::RecordingShell shell_;
    AppContext app_{shell_};
};

TEST_F(VersionCatalog, RetriesAndPassesTheObjectOnSorted) {
    answer({FakeResponse::text("busy", 500),
            FakeResponse::json(R"({"b":{"title":"B"},"a":{"title":"A","type":"release","image_url":null},"b":2})")});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run(), CommandReply(R"({"a":{"image_url":null,"title":"A","type":"release"},"b":2})"));
    // Only a lower bound on the pause before the retry, so a slow machine can't fail it.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
    const auto requests = server_.requests_to("GET", "/minecraftversions/");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("User-Agent"), "Quorvane/1.0");
    EXPECT_EQ(requests[1].header("Accept"), "application/json");
}

TEST_F(VersionCatalog, OnlyTheLastAttemptsErrorReachesTheFrontEnd) {
    struct Case {
        const char* name;
        std::function<void()> setup;
        std::string error;
        bool counted = true;  // curl itself retries once on a connection that died unused
    };
    const Case cases[] = {
        {"three 404", [&] { answer({FakeResponse::text("", 404)}); }, "Version catalog HTTP 404 Not Found"},
        {"an array", [&] { answer({FakeResponse::json("[]")}); }, "Version catalog is not an object"},
        {"not JSON", [&] { answer({FakeResponse::text("<html>")}); },
         "Invalid version catalog: The reply could not be decoded: expected value at line 1 column 1"},
        {"a dropped connection, then 502 twice",
         [&] {
             answer({FakeResponse::text("", 502)});
             server_.set_fault("GET", "/minecraftversions/", test::Fault::close_before_reply, 1);
         },
         "Version catalog HTTP 502 Bad Gateway", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Keeps the count of 3 below to this case's own requests.
        server_.clear_requests();
        c.setup();
        EXPECT_EQ(run(), CommandReply(std::unexpected(c.error)));
        if (c.counted) {
            EXPECT_EQ(server_.request_count("GET", "/minecraftversions/"), 3u);
        }
    }
    // A request that fails outright names the client's reason.
    server_.set_fault("GET", "/minecraftversions/", test::Fault::close_before_reply);
    auto r = run();
    // Stops here on success, since error() may only be read when r holds no value.
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Version catalog request failed: ")) << r.error();
}

}  // namespace
}  // namespace qv
