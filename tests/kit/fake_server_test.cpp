// The fake server's own contract, driven through the real HTTP client.
#include "kit/fake_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "net/http_client.h"

namespace qv::test {
namespace {

// Unwraps a transport result. An error is recorded as a non-fatal failure and an empty Response is
// returned, so the calling test goes on and its later checks fail too. An HTTP status such as 404
// is a normal value here, not an error.
http::Response must(std::expected<http::Response, std::string> r) {
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : http::Response{};
}

// Any reply counts as success, whatever its status. Tests that expect the connection itself to
// fail call http::send directly, because must() would report that as a test failure.
http::Response fetch(const FakeServer& s, std::string method, std::string path,
                     http::Headers headers = {}, std::string body = {}) {
    return must(http::send(
        {.method = std::move(method), .url = s.url(path), .headers = std::move(headers), .body = std::move(body)}));
}

TEST(FakeServer, UnknownPathsMethodsAndHeadFallback) {
    FakeServer server;
    server.route("GET", "/thing", [](const FakeRequest&) { return FakeResponse::text("body"); });
    // The return type has to be spelled out: a lambda that only throws would deduce void and would
    // not convert to a handler returning FakeResponse.
    server.route("GET", "/boom", [](const FakeRequest&) -> FakeResponse {
        throw std::runtime_error("broken fixture");
    });

    EXPECT_EQ(fetch(server, "GET", "/nothing").status, 404);
    EXPECT_EQ(fetch(server, "GET", "/thing/").status, 404);  // paths match exactly
    // The path is known but has no route for this method, hence 405 and not the 404 of an unknown
    // path.
    EXPECT_EQ(fetch(server, "DELETE", "/thing").status, 405);
    auto boom = fetch(server, "GET", "/boom");
    EXPECT_EQ(boom.status, 500);
    EXPECT_NE(boom.body.find("broken fixture"), std::string::npos);

    // No HEAD route exists, so the GET handler answers. The length is that of "body", 4, while no
    // body bytes are sent.
    auto head = fetch(server, "HEAD", "/thing");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.content_length(), 4u);
    EXPECT_TRUE(head.body.empty());

    server.remove("/thing");
    EXPECT_EQ(fetch(server, "GET", "/thing").status, 404);
    // Only the request after remove() matches: "/thing/" is another path, and the HEAD and DELETE
    // requests are recorded under their own methods.
    EXPECT_EQ(server.request_count("GET", "/thing"), 1u);  // a 404 is recorded as well
    // The six are /nothing, /thing/, DELETE, /boom, HEAD and the final GET, so failed requests
    // count like the others.
    EXPECT_EQ(server.request_count(), 6u);
}

TEST(FakeServer, AnswersPagesOfAllowedOriginsLikeAPublicApi) {
    FakeServer server;
    server.respond("GET", "/v2/x", FakeResponse::json("{}"));
    const http::Headers app{{"Origin", "app://localhost"}};
    // None by default.
    EXPECT_FALSE(fetch(server, "GET", "/v2/x", app).header("Access-Control-Allow-Origin"));

    server.allow_origins({"app://localhost"});
    auto plain = fetch(server, "GET", "/v2/x", app);
    EXPECT_EQ(plain.header("Access-Control-Allow-Origin"), "app://localhost");
    EXPECT_EQ(plain.header("Vary"), "Origin");
    // An origin that is not on the list still gets its reply, only without the header.
    EXPECT_FALSE(fetch(server, "GET", "/v2/x", {{"Origin", "https://evil.test"}})
                     .header("Access-Control-Allow-Origin"));

    // Access-Control-Request-Method is what makes this OPTIONS a preflight. It is answered ahead
    // of the route table, and POST is granted although the path has only a GET route.
    auto preflight = fetch(server, "OPTIONS", "/v2/x",
                           {{"Origin", "app://localhost"},
                            {"Access-Control-Request-Method", "POST"},
                            {"Access-Control-Request-Headers", "content-type,x-api-key"}});
    EXPECT_EQ(preflight.status, 204);
    EXPECT_EQ(preflight.header("Access-Control-Allow-Origin"), "app://localhost");
    EXPECT_NE(preflight.header("Access-Control-Allow-Methods").value_or("").find("POST"), std::string::npos);
    // The requested header names come back exactly as they were sent.
    EXPECT_EQ(preflight.header("Access-Control-Allow-Headers"), "content-type,x-api-key");
    // A plain OPTIONS is no preflight: the route table answers.
    EXPECT_EQ(fetch(server, "OPTIONS", "/v2/x").status, 405);

    // With the wildcard the reply carries a literal "*", even for an origin that was listed by
    // name before.
    server.allow_origins({"*"});
    EXPECT_EQ(fetch(server, "GET", "/v2/x", app).header("Access-Control-Allow-Origin"), "*");
}

TEST(FakeServer, StaticBodiesHonourRanges) {
    FakeServer server;
    server.serve("/f", "0123456789", "video/mp4");
    // The body has 10 bytes, so the last valid offset is 9. An end past it is clamped:
    // "bytes=8-100" yields offsets 8 to 9, "89". A start of 10 lies just past the end and gives
    // 416, with the total size alone in Content-Range.
    struct Case {
        const char* range;
        int status;
        const char* body;
        const char* content_range;
    } cases[] = {
        {"bytes=4-", 206, "456789", "bytes 4-9/10"},
        {"bytes=0-", 206, "0123456789", "bytes 0-9/10"},
        {"bytes=2-4", 206, "234", "bytes 2-4/10"},
        {"bytes=8-100", 206, "89", "bytes 8-9/10"},
        {"bytes=9-", 206, "9", "bytes 9-9/10"},
        {"bytes=10-", 416, "", "bytes */10"},
    };
    for (const auto& c : cases) {
        // Names the range in any failure below, since all cases share the same lines.
        SCOPED_TRACE(c.range);
        auto res = fetch(server, "GET", "/f", {{"Range", c.range}});
        EXPECT_EQ(res.status, c.status);
        EXPECT_EQ(res.body, c.body);
        EXPECT_EQ(res.header("Content-Range"), c.content_range);
    }
    auto whole = fetch(server, "GET", "/f");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.header("Accept-Ranges"), "bytes");
    EXPECT_EQ(whole.header("Content-Type"), "video/mp4");
}

TEST(FakeServer, FaultsCanBeLimitedToTheFirstRequests) {
    FakeServer server;
    server.serve("/f", "payload");
    // The fault applies to the first two matching requests, and the third is served normally.
    server.set_fault("GET", "/f", Fault::close_before_reply, 2);
    EXPECT_FALSE(http::send({.url = server.url("/f")}));
    EXPECT_FALSE(http::send({.url = server.url("/f")}));
    EXPECT_EQ(fetch(server, "GET", "/f").body, "payload");
    // Requests that hit the fault are recorded too. Three sends making three records also shows
    // that the client does not retry on its own.
    EXPECT_EQ(server.request_count("GET", "/f"), 3u);
}

TEST(FakeServer, AHeldRouteAnswersOnceReleasedAndOthersMeanwhile) {
    FakeServer server;
    server.serve("/held", "late");
    server.serve("/free", "now");
    // The hold is set before the client thread starts, otherwise the request could be answered
    // first.
    server.hold("GET", "/held");
    std::atomic<bool> answered{false};
    std::thread client([&] {
        EXPECT_EQ(fetch(server, "GET", "/held").body, "late");
        answered = true;
    });
    // Waits until the held request has reached the server. Without this, the check that it is
    // still unanswered could pass merely because the thread had not sent it yet.
    ASSERT_TRUE(server.wait_for_requests(1));
    EXPECT_EQ(fetch(server, "GET", "/free").body, "now");
    EXPECT_FALSE(answered);
    // The release must come before the join, since the client thread is blocked until its reply
    // arrives.
    server.release("GET", "/held");
    client.join();
    EXPECT_TRUE(answered);
}

TEST(FakeServer, RecordsRequestsAndCountsConnections) {
    FakeServer server;
    server.respond("POST", "/up", FakeResponse::json("{}"));
    // The query is split off before routing, so "/up?a=1" reaches the "/up" route. The chunked
    // body is recorded decoded, without its chunk framing.
    fetch(server, "POST", "/up?a=1", {{"Transfer-Encoding", "chunked"}}, "chunked body");
    fetch(server, "POST", "/up", {{"Connection", "close"}}, "second");
    fetch(server, "POST", "/up", {}, "third");

    auto reqs = server.requests_to("POST", "/up");
    // Fatal on purpose, because the lines below index the first three elements.
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].body, "chunked body");
    EXPECT_EQ(reqs[0].query, "a=1");
    EXPECT_EQ(reqs[1].body, "second");
    EXPECT_EQ(reqs[0].connection, reqs[1].connection);
    // "Connection: close" ends the connection after its reply.
    EXPECT_NE(reqs[1].connection, reqs[2].connection);
    // The first two requests share one connection and the third opens a second.
    EXPECT_EQ(server.connection_count(), 2u);

    server.clear_requests();
    EXPECT_EQ(server.request_count(), 0u);
    std::thread later([&] { fetch(server, "POST", "/up", {}, "x"); });
    // After the clear, counting starts again at zero, so only the request from the new thread can
    // satisfy this wait.
    EXPECT_TRUE(server.wait_for_requests(1));
    later.join();
}

}  // namespace
}  // namespace qv::test
