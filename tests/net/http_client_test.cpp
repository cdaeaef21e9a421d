/*
 * Sends requests to fake servers on the local machine and checks both ends: the reply or error the
 * client returns, and the requests and connections the server recorded. Tests that need an extra
 * CA file or a mapped host name install them with ScopedEndpoints, which has to exist before the
 * request is sent. An HTTP error status still comes back as a reply; errors stand for failed
 * transfers, refused redirects, exceeded limits and stopped requests. The streaming tests receive
 * the head and the body through callbacks instead of in the returned response.
 */
#include "net/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "kit/fake_server.h"
#include "kit/scoped_endpoints.h"
#include "kit/test_ca.h"

namespace qv::test {
namespace {

using namespace std::chrono_literals;

// Leaves the other request options at their defaults, under which redirects are followed.
std::expected<http::Response, std::string> get(const std::string& url) {
    return http::send({.method = "GET", .url = url});
}

TEST(HttpClient, SendsMethodHeadersQueryAndBodyAndReadsTheReply) {
    FakeServer server;
    server.route("POST", "/token", [](const FakeRequest& r) {
        FakeResponse res = FakeResponse::json(R"({"echo":")" + r.body + R"("})", 201);
        // The header was sent as "X-Custom" and is looked up in lower case, so the echo also shows
        // that names match in any case on the server's side.
        res.headers.emplace_back("X-Seen", r.header("x-custom").value_or("none"));
        return res;
    });

    auto res = http::send({.method = "POST",
                           .url = server.url("/token?grant=code&x=1"),
                           .headers = {{"X-Custom", "abc"}, {"Content-Type", "text/plain"}},
                           .body = "hello"});
    ASSERT_TRUE(res) << res.error();
    EXPECT_EQ(res->status, 201);
    EXPECT_EQ(res->body, R"({"echo":"hello"})");
    EXPECT_EQ(res->header("x-seen"), "abc");
    EXPECT_EQ(res->header("CONTENT-TYPE"), "application/json");
    // The declared length is read from the reply's header and must agree with the bytes received.
    EXPECT_EQ(res->content_length(), res->body.size());
    EXPECT_EQ(res->url, server.url("/token?grant=code&x=1"));

    auto req = server.last_request();
    ASSERT_TRUE(req);
    EXPECT_EQ(req->method, "POST");
    EXPECT_EQ(req->path, "/token");
    EXPECT_EQ(req->query, "grant=code&x=1");
    EXPECT_EQ(req->body, "hello");
    // No default headers of the client's own.
    EXPECT_FALSE(req->header("User-Agent"));
    EXPECT_FALSE(req->header("Expect"));
}

TEST(HttpClient, BodylessDeleteAndPutSendOnlyHeaders) {
    FakeServer server;
    for (const char* method : {"DELETE", "PUT"}) {
        server.respond(method, "/cape", FakeResponse::json("{}"));
        auto res = http::send({.method = method, .url = server.url("/cape")});
        ASSERT_TRUE(res) << res.error();
        auto req = server.last_request();
        ASSERT_TRUE(req);
        EXPECT_EQ(req->method, method);
        EXPECT_FALSE(req->header("Content-Type")) << method;
        // A request without a body must not announce one, not even with a length of zero.
        EXPECT_FALSE(req->header("Content-Length")) << method;
    }
}

TEST(HttpClient, LargeBodiesAreSentWithoutWaitingForContinue) {
    FakeServer server;
    server.route("PUT", "/upload", [](const FakeRequest& r) {
        // Answers with the number of bytes that arrived, so the reply shows whether the whole
        // upload came through.
        return FakeResponse::text(std::to_string(r.body.size()));
    });
    // 3 << 20 is 3,145,728 bytes, a size at which an HTTP client may ask for "100 Continue" before
    // it sends the body.
    std::string body(3 << 20, 'x');
    auto res = http::send({.method = "PUT", .url = server.url("/upload"), .body = body});
    ASSERT_TRUE(res) << res.error();
    EXPECT_EQ(res->body, std::to_string(body.size()));
}

TEST(HttpClient, NonSuccessStatusIsAReplyNotAnError) {
    FakeServer server;
    // No reply is registered for this path, and the fake server answers such requests with 404.
    auto res = get(server.url("/missing"));
    ASSERT_TRUE(res) << res.error();
    EXPECT_EQ(res->status, 404);
    EXPECT_FALSE(res->ok());
    // The error text drops the user name, password and query from the address, so credentials in a
    // URL don't end up in messages.
    EXPECT_EQ(http::status_error_text(404, "https://user:pw@h.example/a?token=secret"),
              "HTTP status 404 Not Found for https://h.example/a");
}

TEST(HttpClient, StatusTexts) {
    const std::pair<long, const char*> cases[] = {
        {200, "200 OK"},
        {206, "206 Partial Content"},
        {404, "404 Not Found"},
        {416, "416 Range Not Satisfiable"},
        {429, "429 Too Many Requests"},
        {503, "503 Service Unavailable"},
        {599, "599"},
    };
    // A code without a known phrase gives the bare number, with no space after it.
    for (auto [status, text] : cases) EXPECT_EQ(http::status_text(status), text);
}

// ------------------------------------------------------------------ TLS

TEST(HttpClient, FakeHttpsServerIsTrustedOnlyThroughTheExtraCaFile) {
    // The certificate is signed by the test CA, which the system's bundle doesn't contain.
    FakeServer server(TestCa::shared().issue());
    server.serve("/a", "secure");
    {
        // Adds no CA file. This refusal is the baseline that makes the success in the next block
        // meaningful.
        ScopedEndpoints ep([](Endpoints&) {});
        auto res = get(server.url("/a"));
        ASSERT_FALSE(res);
        EXPECT_NE(res.error().find("certificate"), std::string::npos) << res.error();
    }
    {
        ScopedEndpoints ep(
            [](Endpoints& e) { e.ca_file = TestCa::shared().cert_file().string(); });
        auto res = get(server.url("/a"));
        ASSERT_TRUE(res) << res.error();
        EXPECT_EQ(res->body, "secure");
        // The system's bundle is still trusted beside the extra file: a
        // certificate from another CA is refused (not "no CA file at all").
        TestCa other;
        FakeServer stranger(other.issue());
        auto refused = get(stranger.url("/"));
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().find("certificate"), std::string::npos) << refused.error();
    }
}

TEST(HttpClient, UnreadableExtraCaFileFailsEveryRequestClearly) {
    FakeServer server;
    auto missing = std::filesystem::path(std::getenv("HOME")) / "no-such-ca.pem";
    // The server speaks plain http, so the request fails on the setting itself even though no
    // certificate would be checked.
    ScopedEndpoints ep([&](Endpoints& e) { e.ca_file = missing.string(); });
    auto res = get(server.url("/"));
    ASSERT_FALSE(res);
    EXPECT_NE(res.error().find(missing.string()), std::string::npos) << res.error();
}

TEST(HttpClient, ResolveSendsARealHostNameToTheFakeServerWithVerifiedTls) {
    // The certificate names only the first of the two hosts used below.
    FakeServer server(TestCa::shared().issue({"resources.example.net"}));
    server.serve("/ab/abcdef", "object");
    ScopedEndpoints ep([&](Endpoints& e) {
        e.ca_file = TestCa::shared().cert_file().string();
        // Both names lead to the same server. The second request therefore fails because of its
        // name, not because the host can't be found.
        e.resolve = {server.resolve_entry("resources.example.net"),
                     server.resolve_entry("other.example.net")};
    });

    auto res = get(server.origin_for("resources.example.net") + "/ab/abcdef");
    ASSERT_TRUE(res) << res.error();
    EXPECT_EQ(res->body, "object");
    // The Host header keeps the name from the URL although the connection goes to a local address.
    EXPECT_EQ(server.last_request()->header("Host"),
              "resources.example.net:" + std::to_string(server.port()));

    // Host names are still verified: the certificate does not name this one.
    auto wrong = get(server.origin_for("other.example.net") + "/ab/abcdef");
    ASSERT_FALSE(wrong);
    // The count stays at 1 because the TLS handshake fails before the second request is sent.
    EXPECT_EQ(server.request_count("GET", "/ab/abcdef"), 1u);
}

TEST(HttpClient, ConnectToMapsTheDefaultPortOntoTheFakeServer) {
    FakeServer server(TestCa::shared().issue({"api.example.net"}));
    server.serve("/v3/x", "ok");
    ScopedEndpoints ep([&](Endpoints& e) {
        e.ca_file = TestCa::shared().cert_file().string();
        // An entry reads host, port, target host, target port. Unlike a resolve entry it can also
        // change the port, so a URL that means port 443 reaches the port the fake server listens
        // on.
        e.connect_to = {"api.example.net:443:127.0.0.1:" + std::to_string(server.port())};
    });
    auto res = get("https://api.example.net/v3/x");
    ASSERT_TRUE(res) << res.error();
    EXPECT_EQ(res->body, "ok");
}

// ------------------------------------------------------------ redirects

TEST(HttpClient, FollowsHttpRedirectsAndRefusesEveryOtherScheme) {
    FakeServer server;
    server.serve("/final", "arrived");
    server.respond("GET", "/to-final", FakeResponse::redirect("/final", 301));

    auto followed = get(server.url("/to-final"));
    ASSERT_TRUE(followed) << followed.error();
    EXPECT_EQ(followed->status, 200);
    EXPECT_EQ(followed->body, "arrived");
    // The response carries the address that finally answered, not the one requested.
    EXPECT_EQ(followed->url, server.url("/final"));
    EXPECT_EQ(followed->header("Location"), std::nullopt);  // headers of the final reply

    // These schemes must be refused when they come from a redirect, which is under the server's
    // control and not the caller's.
    const char* targets[] = {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/",
                             "dict://127.0.0.1/x", "scp://127.0.0.1/x"};
    for (const char* target : targets) {
        SCOPED_TRACE(target);
        // Registering the path again replaces the previous reply, so each round redirects to its
        // own target.
        server.respond("GET", "/bad", FakeResponse::redirect(target));
        auto res = get(server.url("/bad"));
        ASSERT_FALSE(res);
        EXPECT_NE(res.error().find("not supported or disabled"), std::string::npos)
            << res.error();
    }
    // Not even as the first address.
    auto direct = get("file:///etc/hostname");
    ASSERT_FALSE(direct);
    EXPECT_NE(direct.error().find("not supported or disabled"), std::string::npos);
}

TEST(HttpClient, RedirectsCanBeLeftToTheCaller) {
    FakeServer server;
    server.respond("GET", "/r", FakeResponse::redirect("/elsewhere", 302));
    // The redirect itself becomes the result, with its status and Location unchanged. "/elsewhere"
    // has no reply of its own here, so following it would give a 404 instead of the 302.
    auto res = http::send({.url = server.url("/r"), .redirects = http::Redirects::Return});
    ASSERT_TRUE(res) << res.error();
    EXPECT_EQ(res->status, 302);
    EXPECT_EQ(res->header("location"), "/elsewhere");
}

// Requests that carry credentials follow a redirect only to https within
// their origin; the target of any other redirect is never contacted.
TEST(HttpClient, SameOriginRedirectsOnly) {
    // One certificate covers both names. A refusal of "other.example.net" then comes from the
    // origin rule and not from certificate checking.
    FakeServer secure(TestCa::shared().issue({"login.example.net", "other.example.net"}));
    FakeServer plain;
    ScopedEndpoints ep([&](Endpoints& e) {
        e.ca_file = TestCa::shared().cert_file().string();
        e.resolve = {secure.resolve_entry("login.example.net"), secure.resolve_entry("other.example.net")};
    });
    const std::string origin = secure.origin_for("login.example.net");
    // Echoes the body, so a followed redirect that lost its method or body would be noticed.
    secure.route("POST", "/moved", [](const FakeRequest& r) { return FakeResponse::text("got " + r.body); });
    auto post = [&](std::string_view path) {
        // The query and the body hold stand-out values; the expected error texts below contain
        // neither of them.
        return http::send({.method = "POST",
                           .url = origin + std::string(path) + "?code=secret-query",
                           .body = "token=secret",
                           .redirects = http::Redirects::SameOrigin});
    };

    // Same scheme, host and port (relative or absolute, host in any case):
    // followed, a 307 with its method and body.
    secure.respond("POST", "/relative", FakeResponse::redirect("/moved", 307));
    // The host is in capitals because host names compare without regard to case. Like 307, status
    // 308 keeps the method and the body.
    secure.respond("POST", "/absolute",
                   FakeResponse::redirect("https://LOGIN.example.net:" + std::to_string(secure.port()) + "/moved", 308));
    for (const char* path : {"/relative", "/absolute"}) {
        SCOPED_TRACE(path);
        auto res = post(path);
        ASSERT_TRUE(res) << res.error();
        EXPECT_EQ(res->body, "got token=secret");
    }

    struct Case {
        const char* name;
        std::string target;
    };
    // Each target differs from the origin in scheme, host or port. The second keeps host and port
    // and changes only the scheme, so a check of the host and port alone would let it pass.
    const Case refused[] = {
        {"https to plain http", plain.url("/moved")},
        {"same host and port, plain http", "http://login.example.net:" + std::to_string(secure.port()) + "/moved"},
        {"another host", secure.origin_for("other.example.net") + "/moved"},
        {"another port", "https://login.example.net:1/moved"},
        {"another scheme", "ftp://login.example.net/moved"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        // Replaces the reply of the previous round. The last target, the ftp address, stays
        // registered after the loop and is used again by the "/hop" request at the end.
        secure.respond("POST", "/away", FakeResponse::redirect(c.target, 307));
        // "/moved" was already reached by the two followed redirects, so the count is compared
        // with a reading taken just before.
        const std::size_t moved_before = secure.request_count("POST", "/moved");
        auto res = post("/away");
        ASSERT_FALSE(res);
        // The source address appears without the query that post() added, and the target goes
        // through redact_url.
        EXPECT_EQ(res.error(), "Refused to follow a redirect from " + origin + "/away to " +
                                   http::redact_url(c.target) + " for a request that carries credentials.");
        EXPECT_EQ(secure.request_count("POST", "/moved"), moved_before);
    }
    // Has to be checked before the plain server is used directly below. Zero connections means the
    // client stopped before contacting the target, not merely before sending the request.
    EXPECT_EQ(plain.request_count(), 0u);
    EXPECT_EQ(plain.connection_count(), 0u);

    // Nothing is followed in clear, not even within a plain-http origin.
    plain.respond("POST", "/away", FakeResponse::redirect("/moved", 307));
    plain.route("POST", "/moved", [](const FakeRequest&) { return FakeResponse::text("moved"); });
    auto in_clear = http::send({.method = "POST",
                                .url = plain.url("/away"),
                                .body = "token=secret",
                                .redirects = http::Redirects::SameOrigin});
    ASSERT_FALSE(in_clear);
    EXPECT_EQ(in_clear.error(), "Refused to follow a redirect from " + plain.url("/away") + " to " +
                                    plain.url("/moved") + " for a request that carries credentials.");
    // Scheme, host and port are the same here, so plain http is the sole reason for the refusal.
    EXPECT_EQ(plain.request_count("POST", "/moved"), 0u);

    // A redirect followed inside the origin moves the origin that counts for
    // the next one with it.
    secure.respond("POST", "/hop", FakeResponse::redirect("/away", 307));
    auto hop = post("/hop");
    ASSERT_FALSE(hop);
    // The chain is "/hop" to "/away" and then to the ftp address. The message must name "/away" as
    // the source, the last address inside the origin, and not the address first requested.
    EXPECT_NE(hop.error().find("from " + origin + "/away to "), std::string::npos) << hop.error();
}

TEST(HttpClient, StopsAfterTenRedirects) {
    FakeServer server;
    server.respond("GET", "/loop", FakeResponse::redirect("/loop"));
    auto res = get(server.url("/loop"));
    ASSERT_FALSE(res);
    // The first request plus ten followed redirects makes eleven; the reply to the eleventh asks
    // for one more and ends the request with an error.
    EXPECT_EQ(server.request_count("GET", "/loop"), 11u);
}

// ------------------------------------------------------------ connections

TEST(HttpClient, SequentialRequestsReuseOneConnection) {
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        // The two kinds of server are constructed differently, so the object is created empty and
        // filled in one of the branches. It is destroyed at the end of each round, which keeps the
        // counts separate.
        std::optional<FakeServer> server;
        if (tls)
            server.emplace(TestCa::shared().issue());
        else
            server.emplace();
        server->serve("/a", "A");
        server->serve("/b", "B");
        ScopedEndpoints ep(
            [](Endpoints& e) { e.ca_file = TestCa::shared().cert_file().string(); });

        ASSERT_TRUE(get(server->url("/a")));
        ASSERT_TRUE(get(server->url("/b")));
        auto reqs = server->requests();
        ASSERT_EQ(reqs.size(), 2u);
        // Compares the connection recorded with each request; the total below also rules out an
        // extra connection that carried no request.
        EXPECT_EQ(reqs[0].connection, reqs[1].connection);
        EXPECT_EQ(server->connection_count(), 1u);
    }
}

TEST(HttpClient, ManySequentialRequestsStayOnOneConnection) {
    FakeServer server;
    // File i is i bytes long, so the size tells which file came back. File 0 covers an empty body,
    // after which the connection must still be usable.
    for (int i = 0; i < 20; ++i) server.serve("/f/" + std::to_string(i), std::string(i, 'x'));
    for (int i = 0; i < 1000; ++i) {
        auto res = get(server.url("/f/" + std::to_string(i % 20)));
        ASSERT_TRUE(res) << res.error();
        ASSERT_EQ(res->body.size(), static_cast<std::size_t>(i % 20));
    }
    // A thousand replies over one connection also means that none was left half read, since
    // leftover bytes would spoil the next reply.
    EXPECT_EQ(server.connection_count(), 1u);
}

TEST(HttpClient, IsSharedSafelyByConcurrentThreads) {
    FakeServer server(TestCa::shared().issue());
    server.route("GET", "/n", [](const FakeRequest& r) { return FakeResponse::text(r.query); });
    ScopedEndpoints ep([](Endpoints& e) { e.ca_file = TestCa::shared().cert_file().string(); });

    // 8 threads with 40 requests each make 320 requests, while the limit at the end allows 16
    // connections.
    constexpr int kThreads = 8, kEach = 40;
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Gives each request its own text, such as "3-17". The server returns the query,
                // so a reply delivered to the wrong thread wouldn't match.
                std::string q = std::to_string(t) + "-" + std::to_string(i);
                auto res = get(server.url("/n?" + q));
                // Failures aren't reported from inside the threads; they show up as a total below
                // 320 after all threads have joined.
                if (res && res->body == q) ++good;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(good.load(), kThreads * kEach);
    // Idle connections are reused rather than opened per request.
    EXPECT_LE(server.connection_count(), static_cast<std::size_t>(2 * kThreads));
}

// ------------------------------------------------------------ faults

TEST(HttpClient, ServerFaultsSurfaceAsErrors) {
    const std::pair<Fault, const char*> cases[] = {
        {Fault::close_before_reply, "close before reply"},
        {Fault::truncate_body, "truncated body"},
    };
    for (auto [fault, name] : cases) {
        SCOPED_TRACE(name);
        // A new server for each fault keeps one round's connections and settings out of the next.
        FakeServer server;
        server.serve("/file", std::string(100'000, 'z'));
        server.set_fault("GET", "/file", fault);
        auto res = get(server.url("/file"));
        ASSERT_FALSE(res);
        // The error must name the address, so a caller with several transfers can tell which one
        // failed.
        EXPECT_NE(res.error().find(server.url("/file")), std::string::npos) << res.error();

        // The client recovers: the next request on a fresh connection works.
        server.set_fault("GET", "/file", Fault::none);
        auto again = get(server.url("/file"));
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(again->body.size(), 100'000u);
    }
}

TEST(HttpClient, ShortDeclaredLengthGivesAShortBodyThatOnlyAChecksumCatches) {
    FakeServer server;
    server.serve("/file", "0123456789");
    server.set_fault("GET", "/file", Fault::wrong_content_length);
    auto res = get(server.url("/file"));
    ASSERT_TRUE(res) << res.error();
    // The server declares 5 of its 10 bytes. The client receives exactly what was announced and
    // has no sign of an error, so the request succeeds.
    EXPECT_EQ(res->body, "01234");
}

TEST(HttpClient, TimeoutEndsAStalledRequest) {
    FakeServer server;
    server.serve("/slow", "late");
    server.set_delay("GET", "/slow", 60s);  // the server's destructor cuts it short
    // The reply would take 60 seconds, so the limit of 200 milliseconds is reached long before it.
    auto res = http::send({.url = server.url("/slow"), .timeout = 200ms});
    ASSERT_FALSE(res);
    EXPECT_NE(res.error().find("timed out"), std::string::npos) << res.error();
}

TEST(HttpClient, ConnectionRefusedIsAnError) {
    // Declared outside the block so that the address outlives the server. Leaving the block closes
    // the port, and the connection is then refused.
    std::string url;
    {
        FakeServer gone;
        url = gone.url("/x");
    }
    auto res = get(url);
    ASSERT_FALSE(res);
    // Only the fixed start of the address is compared, because the port changes from run to run.
    EXPECT_NE(res.error().find("The request to http://127.0.0.1:"), std::string::npos)
        << res.error();
}

// ------------------------------------------------------------ streaming

TEST(HttpClient, StreamingDeliversTheHeadFirstThenTheBodyInPieces) {
    FakeServer server;
    const std::string body(4096, 'q');
    server.serve("/big", body);
    // 4096 bytes in pieces of 1024 make four pieces, with pauses long enough for the client to see
    // more than one. The exact number isn't checked, as arriving pieces can be joined or split on
    // the way.
    server.set_behaviour("GET", "/big",
                         {.fault = Fault::trickle, .trickle_bytes = 1024, .trickle_pause = 50ms});

    std::vector<std::string> seen;
    std::optional<std::uint64_t> declared;
    std::size_t chunks = 0;
    std::string got;
    auto res = http::send_streaming(
        {.url = server.url("/big")},
        {.on_head =
             [&](const http::Response& head) {
                 seen.push_back("head");
                 declared = head.content_length();
                 // Returning false here would end the transfer, so the body is accepted only after
                 // a status of 200.
                 return head.status == 200;
             },
         .on_data =
             [&](std::string_view chunk) {
                 // Records changes instead of each chunk, so the list stays at two entries however
                 // many chunks arrive. It reads the last entry and therefore needs the head
                 // callback to have run first.
                 if (seen.back() != "data") seen.push_back("data");
                 ++chunks;
                 got.append(chunk);
                 return true;
             }});
    ASSERT_TRUE(res) << res.error();
    EXPECT_EQ(seen, (std::vector<std::string>{"head", "data"}));
    EXPECT_EQ(declared, body.size());
    EXPECT_GT(chunks, 1u);
    EXPECT_EQ(got, body);
    // The body goes to the callback alone and isn't collected a second time in the response.
    EXPECT_TRUE(res->body.empty());
}

TEST(HttpClient, StreamingResumesWithRange) {
    FakeServer server;
    server.serve("/video.mp4", "0123456789");
    std::string got;
    long status = 0;
    // "bytes=4-" asks for everything from offset 4 to the end: 6 of the 10 bytes, "456789",
    // described by the server as "bytes 4-9/10".
    auto res = http::send_streaming({.url = server.url("/video.mp4"), .headers = {{"Range", "bytes=4-"}}},
                                    {.on_head = [&](const http::Response& h) {
                                         status = h.status;
                                         EXPECT_EQ(h.header("Content-Range"), "bytes 4-9/10");
                                         return true;
                                     },
                                     .on_data = [&](std::string_view c) {
                                         got.append(c);
                                         return true;
                                     }});
    ASSERT_TRUE(res) << res.error();
    // Status 206 confirms that the server honoured the range; a 200 would mean the full file from
    // the start, which mustn't be appended to a partial one.
    EXPECT_EQ(status, 206);
    EXPECT_EQ(got, "456789");
}

TEST(HttpClient, ReceiverAndCancelFlagCanStopATransfer) {
    FakeServer server;
    server.serve("/big", std::string(50'000, 'b'));
    // 50,000 bytes in pieces of 1000 make 50 pieces with a pause of 1 millisecond, so the body is
    // still on its way when a callback or the flag stops the transfer.
    server.set_behaviour("GET", "/big",
                         {.fault = Fault::trickle, .trickle_bytes = 1000, .trickle_pause = 1ms});

    auto stopped = http::send_streaming({.url = server.url("/big")},
                                        {.on_data = [](std::string_view) { return false; }});
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), http::kStoppedByReceiver);

    // Refusing the head gives the same error as refusing data, so the text doesn't tell a caller
    // which callback stopped the transfer.
    auto refused_head = http::send_streaming(
        {.url = server.url("/big")}, {.on_head = [](const http::Response&) { return false; }});
    ASSERT_FALSE(refused_head);
    EXPECT_EQ(refused_head.error(), http::kStoppedByReceiver);

    // The request holds only a pointer to the flag, so the flag must live until the call returns.
    std::atomic<bool> cancel{false};
    auto cancelled = http::send_streaming({.url = server.url("/big"), .cancel = &cancel},
                                          {.on_data = [&](std::string_view) {
                                              // The callback sets the flag but still returns true.
                                              // The transfer therefore ends because of the flag,
                                              // and the error differs from the one for a receiver
                                              // that stops.
                                              cancel = true;
                                              return true;
                                          }});
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), http::kCancelled);
}

TEST(HttpClient, BodyCapRefusesADeclaredOrReceivedBodyOverTheLimit) {
    FakeServer server;
    server.serve("/exact", std::string(1000, 'e'));
    server.serve("/over", std::string(1001, 'o'));
    // No Content-Length the client can trust: the received bytes count.
    server.serve("/undeclared", std::string(1001, 'u'));
    server.set_fault("GET", "/undeclared", Fault::wrong_content_length);

    // The limit is inclusive: 1000 bytes pass with a cap of 1000, while 1001 bytes are refused
    // below.
    auto exact = http::send({.url = server.url("/exact"), .max_body_bytes = 1000});
    ASSERT_TRUE(exact) << exact.error();
    EXPECT_EQ(exact->body.size(), 1000u);

    // Stays false if the refusal comes from the head, before a byte of the body is handed over.
    bool data_seen = false;
    auto over = http::send_streaming({.url = server.url("/over"), .max_body_bytes = 1000},
                                     {.on_data = [&](std::string_view) {
                                         data_seen = true;
                                         return true;
                                     }});
    ASSERT_FALSE(over);
    EXPECT_NE(over.error().find("larger than the limit of 1000 bytes"), std::string::npos)
        << over.error();
    EXPECT_FALSE(data_seen);  // refused on the declared length, before the body

    // The cap lies well below the 1001 bytes served. Only the common part of the message is
    // compared.
    auto received = http::send({.url = server.url("/undeclared"), .max_body_bytes = 400});
    ASSERT_FALSE(received);
    EXPECT_NE(received.error().find("larger than the limit"), std::string::npos);
}

TEST(HttpClient, HeadReadsHeadersWithoutABody) {
    FakeServer server;
    server.serve("/file", std::string(777, 'h'));
    auto res = http::send({.method = "HEAD", .url = server.url("/file")});
    ASSERT_TRUE(res) << res.error();
    EXPECT_EQ(res->status, 200);
    // A HEAD reply declares the size that a GET would deliver. The client must report 777 without
    // waiting for a body that doesn't come.
    EXPECT_EQ(res->content_length(), 777u);
    EXPECT_TRUE(res->body.empty());
}

}  // namespace
}  // namespace qv::test
