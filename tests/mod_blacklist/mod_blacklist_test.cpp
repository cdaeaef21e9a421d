/*
 * Runs fetch_mod_blacklist against a local HTTPS server and checks both what it returns and the
 * exact text it logs. The fixture points the endpoints at that server, and a recording shell
 * collects the blacklist:log events in order. A fetch first logs the address it asks; a good reply
 * then adds a summary and the raw payload, while a failure adds a single line and gives no value.
 */
#include "mod_blacklist/mod_blacklist.h"

#include <gtest/gtest.h>

#include "kit/fake_server.h"
#include "kit/recording_shell.h"
#include "kit/scoped_endpoints.h"
#include "kit/test_ca.h"

namespace qv {
namespace {

using test::FakeResponse;

class Blacklist : public ::testing::Test {
protected:
    Blacklist()
        : endpoints([&](Endpoints& e) {
              e.ca_file = test::TestCa::shared().cert_file().string();
              e.resolve = {backend.resolve_entry("api.backend.example")};
              e.backend_base = backend.origin_for("api.backend.example");
          }) {}

    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        // The payload is a JSON string literal, so it is decoded here to compare plain text.
        for (const auto& e : shell.events_named("blacklist:log")) out.push_back(*json::from_text<std::string>(e.payload_json));
        return out;
    }
    std::string fetching() const {
        return "[Blacklist] Fetching " + backend.origin_for("api.backend.example") + "/backend/blacklist.json \u2026";
    }

    // Must be declared before endpoints, whose initializer calls into backend: members are built
    // in the order of their declaration.
    test::FakeServer backend{test::TestCa::shared().issue({"api.backend.example"})};
    test::ScopedEndpoints endpoints;
    test::RecordingShell shell;
};

TEST_F(Blacklist, ReceivedDocument) {
    const std::string body =
        R"({"minecraft_version":"1.21.1","incompatible_pairs":[{"mod_a":"a","version_a":"1","mod_b":"b","version_b":"2","action":"FORCE_UPGRADE_A"}]})";
    backend.respond("GET", "/backend/blacklist.json", FakeResponse::json(body));
    auto bl = fetch_mod_blacklist(shell);
    ASSERT_TRUE(bl);
    EXPECT_FALSE(bl->incompatible_pairs[0].target_version);
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           fetching(),
                           "[Blacklist] Received OK \u2014 minecraft_version=1.21.1, incompatible_pairs=1",
                           "[Blacklist] Payload: " + body,
                       }));
    EXPECT_FALSE(backend.last_request()->header("User-Agent"));
}

TEST_F(Blacklist, EveryFailureIsOneLineAndNull) {
    struct Case {
        FakeResponse response;
        std::string line;
    };
    // The column is that of the closing brace at which the field is found missing: 2 in "{}", and
    // 101 for the brace that ends the pair, not the document.
    const std::vector<Case> cases{
        {FakeResponse::text("down", 503), "[Blacklist] HTTP 503 Service Unavailable \u2014 ignored"},
        {FakeResponse::json("{}"),
         "[Blacklist] JSON parse error: missing field `minecraft_version` at line 1 column 2 \u2014 raw: {}"},
        {FakeResponse::json(R"({"minecraft_version":"1","incompatible_pairs":[{"mod_a":"a","version_a":"1","mod_b":"b","action":"X"}]})"),
         "[Blacklist] JSON parse error: missing field `version_b` at line 1 column 101 \u2014 raw: "
         R"({"minecraft_version":"1","incompatible_pairs":[{"mod_a":"a","version_a":"1","mod_b":"b","action":"X"}]})"},
    };
    for (const auto& c : cases) {
        shell.clear();
        backend.respond("GET", "/backend/blacklist.json", c.response);
        EXPECT_FALSE(fetch_mod_blacklist(shell));
        EXPECT_EQ(lines(), (std::vector<std::string>{fetching(), c.line}));
    }

    // A backend that never answers runs into the time-out.
    shell.clear();
    backend.set_delay("GET", "/backend/blacklist.json", std::chrono::seconds(5));
    // The 300 ms limit is far below the 5 s delay, so the wait, not the reply set in the loop,
    // decides the outcome.
    EXPECT_FALSE(fetch_mod_blacklist(shell, std::chrono::milliseconds(300)));
    ASSERT_EQ(lines().size(), 2u);
    EXPECT_TRUE(lines()[1].starts_with("[Blacklist] Network error: ")) << lines()[1];
}

}  // namespace
}  // namespace qv
