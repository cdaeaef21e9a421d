#include "social/lan_ipc_server.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <time.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <pwd.h>
#include <mutex>
#include <sstream>
#include <thread>

#include "kit/child_process.h"
#include "kit/recording_shell.h"
#include "kit/temp_home.h"
#include "platform/socket_owner.h"
#include "platform/store_file.h"
#include "social/host_relay.h"
#include "social/kevoui_contact.h"
#include "social/foreign_flood.h"
#include "social/loopback.h"
#include "social/port_holder.h"
#include "social/social_caches.h"
#include "social/world_invite_log.h"

namespace qv::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kJson = "application/json";

class LanIpcServerTest : public HomeTest {
protected:
    void SetUp() override {
        HomeTest::SetUp();
        reset_social_caches_for_test();
        reset_host_relay_for_test();
        auto s = bind_lan_ipc_server(shell, 0, limits());
        ASSERT_TRUE(s) << s.error();
        server = *s;
        port = server->port();
    }
    void TearDown() override {
        server->stop();
        HomeTest::TearDown();
    }
    virtual LanIpcLimits limits() { return {}; }

    HttpReply call(const std::string& method, const std::string& target, const std::string& body = "",
                   std::optional<std::string> ct = std::nullopt, std::optional<std::string> host = std::nullopt) {
        int fd = connect_loopback(port);
        auto r = http_exchange(fd, http_request(method, target, port, body, ct, host), method == "HEAD");
        ::close(fd);
        return r;
    }
    HttpReply post(const std::string& target, const std::string& body) { return call("POST", target, body, kJson); }

    std::vector<std::string> log_lines() {
        std::vector<std::string> out;
        for (const auto& e : shell.events_named("lan-ipc:log")) out.push_back(*json::from_text<std::string>(e.payload_json));
        return out;
    }

    RecordingShell shell;
    std::shared_ptr<LanIpcServer> server;
    uint16_t port = 0;
};

TEST_F(LanIpcServerTest, LanAnnouncementStoresThePortAndTellsThePage) {
    auto r = post("/lan", R"({"port":25565,"world_name":"My World"})");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "");
    EXPECT_FALSE(r.headers.contains("content-type"));
    EXPECT_EQ(get_stored_lan_port(), 25565);
    auto ev = shell.events_named("minecraft-lan-opened");
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].payload_json, R"({"port":25565,"world_name":"My World"})");
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"[LAN IPC] Empfangen: world_name=\"My World\", port=25565",
                                                     "[LAN IPC] Event minecraft-lan-opened an Frontend gesendet."}));
    // The positional form, the twin path, trailing text after the value.
    EXPECT_EQ(post("/lan/", R"([25570,"W"] trailing)").status, 200);
    EXPECT_EQ(get_stored_lan_port(), 25570);
}

TEST_F(LanIpcServerTest, BadBodiesAreRejectedWithTheExtractionText) {
    struct Case {
        std::string body;
        std::optional<std::string> ct;
        std::string rejection;
    };
    const std::string data = "Failed to deserialize the JSON body into the target type";
    for (const Case& c : std::vector<Case>{
             {R"({"port":25565})", kJson, data},
             {R"({"port":"25565","world_name":"W"})", kJson, data},
             {R"({"port":70000,"world_name":"W"})", kJson, data},
             {R"({"port":1,"port":2,"world_name":"W"})", kJson, data},
             {R"([25565])", kJson, data},
             // More elements than the record has fields is bad syntax, not a bad value.
             {R"([25565,"W",true])", kJson, "Failed to parse the request body as JSON"},
             {R"({"port":1,)", kJson, "Failed to parse the request body as JSON"},
             {"", kJson, "Failed to parse the request body as JSON"},
             {R"({"port":1,"world_name":"W"})", "text/plain", "Expected request with `Content-Type: application/json`"},
             {R"({"port":1,"world_name":"W"})", std::nullopt, "Expected request with `Content-Type: application/json`"},
         }) {
        auto r = call("POST", "/lan", c.body, c.ct);
        EXPECT_EQ(r.status, 400) << c.body;
        EXPECT_EQ(r.body, "[LAN IPC] /lan JSON parse error: " + c.rejection) << c.body;
        EXPECT_EQ(r.headers["content-type"], "text/plain; charset=utf-8");
    }
    EXPECT_EQ(shell.count("minecraft-lan-opened"), 0u);
    EXPECT_FALSE(get_stored_lan_port());
    // Parameters and +json suffixes are JSON too.
    EXPECT_EQ(call("POST", "/presence", "{}", "application/json; charset=utf-8").status, 200);
    EXPECT_EQ(call("POST", "/presence", "{}", "application/vnd.mod+json").status, 200);
}

TEST_F(LanIpcServerTest, ReadRoutesAnswerFromTheCachesAndAskThePageToRefresh) {
    auto r = call("GET", "/friends");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers["content-type"], "application/json");
    EXPECT_EQ(r.body, R"({"friends":[],"incoming":[],"outgoing":[],"blocked":[]})");
    set_friends_cache(FriendsListData{{json::Value{{"name", "alice"}}}, {}, {}, {}});
    EXPECT_EQ(call("GET", "/friends/").body, R"({"friends":[{"name":"alice"}],"incoming":[],"outgoing":[],"blocked":[]})");
    auto refresh = shell.events_named("mod-refresh-friends");
    ASSERT_EQ(refresh.size(), 2u);
    EXPECT_EQ(refresh[0].payload_json, "\"empty-cache\"");
    EXPECT_EQ(refresh[1].payload_json, "\"poll\"");

    set_presence_roster(PresenceRoster{true, 3, 9, {"0123456789ABCDEF0123456789abcdef"}});
    EXPECT_EQ(call("GET", "/presence-online").body,
              R"({"synced":true,"generation":3,"session":9,"uuids":["01234567-89ab-cdef-0123-456789abcdef"]})");

    push_mod_notification({.kind = "friend-online", .message = "hi"});
    auto first = call("GET", "/notifications");
    auto parsed = json::parse(first.body);
    ASSERT_TRUE(parsed);
    ASSERT_EQ((*parsed)["notifications"].size(), 1u);
    EXPECT_EQ((*parsed)["notifications"][0]["type"], "friend-online");
    EXPECT_EQ(call("GET", "/notifications").body, R"({"notifications":[]})");

    auto diag = call("GET", "/diagnose-status");
    EXPECT_EQ(diag.status, 202);
    EXPECT_EQ(diag.body, R"({"msg_type":"status-check","ok":true,"status":"queued"})");
    auto head = call("HEAD", "/diagnose-status");
    EXPECT_EQ(head.status, 202);
    EXPECT_EQ(head.headers["content-length"], std::to_string(diag.body.size()));
    EXPECT_EQ(shell.count("mod-diagnose-status"), 2u);
}

TEST_F(LanIpcServerTest, ChatHistoryReadsItsQuery) {
    std::vector<json::Value> msgs;
    for (int i = 1; i <= 100; ++i) msgs.push_back({{"conversation_id", "a b"}, {"id", "m" + std::to_string(i)}});
    set_chat_history("a b", msgs);
    auto ids = [&](const std::string& query) {
        auto r = call("GET", "/chat/history" + query);
        std::vector<std::string> out;
        auto page = json::parse(r.body);
        for (const auto& m : *page) out.push_back(m["id"]);
        return out;
    };
    EXPECT_TRUE(ids("").empty());  // no conversation id: the empty one
    EXPECT_EQ(ids("?conversation_id=a+b").size(), 80u);
    EXPECT_EQ(ids("?conversation_id=a%20b&limit=%2B2"), (std::vector<std::string>{"m100", "m99"}));
    EXPECT_EQ(ids("?conversation_id=a%20b&limit=+2").size(), 80u);  // a bare plus is a blank
    EXPECT_EQ(ids("?conversation_id=a%20b&limit=-5").size(), 80u);
    EXPECT_EQ(ids("?conversation_id=a%20b&limit=0"), (std::vector<std::string>{"m100"}));
    EXPECT_EQ(ids("?conversation_id=x&conversation_id=a%20b&before_id=m3&limit=5"),
              (std::vector<std::string>{"m2", "m1"}));
}

TEST_F(LanIpcServerTest, FriendActionsTrimTheNameAndMapTheirAliases) {
    EXPECT_EQ(post("/add-friend", R"({"friend":"  alice "})").status, 200);
    EXPECT_EQ(post("/unblock-friend/", R"(["bob"])").status, 200);
    auto ev = shell.events_named("mod-friend-action");
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].payload_json, R"({"action":"send-request","username":"alice"})");
    EXPECT_EQ(ev[1].payload_json, R"({"action":"unblock-user","username":"bob"})");
    auto lines = log_lines();
    EXPECT_EQ(lines[0], "[LAN IPC] /send-request Empfangen: username=\"alice\" → send-request");

    auto blank = post("/remove-friend", R"({"name":"   "})");
    EXPECT_EQ(blank.status, 400);
    EXPECT_EQ(blank.body, "[LAN IPC] /remove-friend rejected — empty username");
    for (const char* body : {R"({"username":"a","name":"b"})", "[]", R"({"other":"a"})", R"({"username":5})"}) {
        auto r = post("/block-user", body);
        EXPECT_EQ(r.status, 400) << body;
        EXPECT_EQ(r.body, "[LAN IPC] /block-user JSON parse error: Failed to deserialize the JSON body into the target type")
            << body;
    }
    EXPECT_EQ(shell.count("mod-friend-action"), 2u);
}

TEST_F(LanIpcServerTest, ChatActionsPassAnyJsonOn) {
    auto r = post("/chat/send", R"("hello")");
    EXPECT_EQ(r.status, 202);
    EXPECT_EQ(post("/group/set-perms", R"({"b":1,"a":[null]})").status, 202);
    EXPECT_EQ(post("/chat/delete", "null").status, 202);
    EXPECT_EQ(post("/chat/forward", "12 and more").status, 202);  // only the first value counts
    auto ev = shell.events_named("mod-chat-action");
    ASSERT_EQ(ev.size(), 4u);
    EXPECT_EQ(ev[3].payload_json, R"({"action":"chat-forward","payload":12})");
    EXPECT_EQ(ev[0].payload_json, R"({"action":"chat-send","payload":"hello"})");
    EXPECT_EQ(ev[1].payload_json, R"({"action":"group-set-perms","payload":{"a":[null],"b":1}})");
    EXPECT_EQ(ev[2].payload_json, R"({"action":"chat-delete","payload":null})");
    auto bad = post("/chat/edit", "not json");
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.body, "chat JSON parse error: Failed to parse the request body as JSON");
    EXPECT_EQ(post("/chat/send/", "{}").status, 404);  // no twin
}

TEST_F(LanIpcServerTest, WorldInviteAndJoinRoutes) {
    EXPECT_EQ(post("/accept-world-invite", R"({"player":" carol "})").status, 200);
    EXPECT_EQ(shell.events_named("mod-accept-world-invite").at(0).payload_json, R"({"username":"carol"})");
    auto log = read_file(*world_invite_log_dir() / "world-invite.log");
    ASSERT_TRUE(log);
    EXPECT_NE(log->find("] [INFO] IPC accept-world-invite from mod → emit frontend (carol)\n"), std::string::npos);

    auto empty = post("/request-join", R"({"username":" "})");
    EXPECT_EQ(empty.status, 400);
    EXPECT_EQ(empty.body, "empty username");
    auto invite = post("/invite-to-world", R"({"username":""})");
    EXPECT_EQ(invite.body, "[LAN IPC] /invite-to-world rejected — empty username");
    EXPECT_EQ(post("/invite-to-world/", R"({"username":"dan"})").status, 200);
    EXPECT_EQ(shell.events_named("mod-invite-to-world").at(0).payload_json, R"({"username":"dan"})");

    EXPECT_EQ(post("/respond-join-request", R"({"username":" bob ","accept":true})").status, 200);
    EXPECT_EQ(shell.events_named("mod-respond-join-request").at(0).payload_json,
              R"({"username":"bob","accept":true})");
    EXPECT_EQ(post("/respond-join-request", R"({"username":"bob","accept":"yes"})").status, 400);
}

TEST_F(LanIpcServerTest, UnknownPathsMethodsAndHosts) {
    auto nf = call("GET", "/Friends?x=1");
    EXPECT_EQ(nf.status, 404);
    EXPECT_TRUE(nf.body.starts_with("[LAUNCHER REQ] Unmatched GET /Friends?x=1 — expected /lan, /friends"));
    auto wrong = call("GET", "/lan");
    EXPECT_EQ(wrong.status, 405);
    EXPECT_EQ(wrong.headers["allow"], "POST");
    EXPECT_EQ(wrong.body, "");
    EXPECT_EQ(call("POST", "/friends", "{}", kJson).headers["allow"], "GET,HEAD");

    const std::string p = std::to_string(port);
    for (const std::string& host : std::vector<std::string>{"localhost:" + p, "[::1]:" + p, "LOCALHOST:" + p})
        EXPECT_EQ(call("GET", "/presence-online", "", std::nullopt, host).status, 200) << host;
    for (const std::string& host :
         std::vector<std::string>{"evil.example:" + p, "127.0.0.1", "127.0.0.1:1", "localhost.evil:" + p})
        EXPECT_EQ(call("GET", "/presence-online", "", std::nullopt, host).status, 403) << host;
    // No Host at all (HTTP/1.0 style) is refused too.
    int fd = connect_loopback(port);
    EXPECT_EQ(http_exchange(fd, "GET /friends HTTP/1.1\r\n\r\n").status, 403);
    ::close(fd);
    EXPECT_EQ(shell.count("mod-refresh-friends"), 0u);
}

TEST_F(LanIpcServerTest, BodiesAreCappedAtTwoMebibytes) {
    const size_t cap = 2 * 1024 * 1024;
    auto body_of = [](size_t n) {
        std::string b = R"({"state":")";
        b += std::string(n - b.size() - 2, 'x');
        return b + "\"}";
    };
    EXPECT_EQ(post("/presence", body_of(cap)).status, 200);
    auto over = post("/presence", body_of(cap + 1));
    EXPECT_EQ(over.status, 400);
    EXPECT_EQ(over.body, "[LAN IPC] /presence JSON parse error: Failed to buffer the request body");
    EXPECT_EQ(shell.count("mod-presence"), 1u);
}

TEST_F(LanIpcServerTest, PolledAndAnnouncementPathsStampTheModsContact) {
    kevoui_last_contact_ms().store(0);
    call("GET", "/diagnose-status");
    post("/request-join", R"({"username":"x"})");
    EXPECT_EQ(kevoui_last_contact_ms().load(), 0u);
    const auto before = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    call("POST", "/friends", "{}", kJson);  // a 405 stamps too
    EXPECT_GE(kevoui_last_contact_ms().load(), before);
}

TEST_F(LanIpcServerTest, KeepAliveServesSeveralRequestsOnOneConnection) {
    int fd = connect_loopback(port);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(http_exchange(fd, http_request("GET", "/presence-online", port)).status, 200);
    ::close(fd);
}

// A request with extra header lines, on its own connection; `await_close`:
// whether the server then closes the connection goes into `closed`.
HttpReply call_with_headers(uint16_t port, const std::string& target, const std::string& headers,
                            bool await_close = false) {
    std::string req = http_request("GET", target, port);
    req.insert(req.size() - 2, headers);
    int fd = connect_loopback(port);
    auto r = http_exchange(fd, req);
    if (!r.closed && await_close) {
        char byte;
        r.closed = ::recv(fd, &byte, 1, 0) == 0;  // the server closed after answering
    }
    ::close(fd);
    return r;
}

TEST_F(LanIpcServerTest, BrowserRequestsFromOtherSitesAreRefusedBeforeAnyRoute) {
    push_mod_notification({.kind = "friend-online", .message = "hi"});
    kevoui_last_contact_ms().store(0);
    for (const std::string& headers : std::vector<std::string>{
             "Origin: https://evil.example\r\n",
             "Sec-Fetch-Site: cross-site\r\n",
             "Sec-Fetch-Site: same-site\r\n",
             "Origin: null\r\n",
             "Origin: app://localhost\r\nSec-Fetch-Site: cross-site\r\n",
             "Origin: app://localhost\r\nOrigin: https://evil.example\r\n",
         }) {
        auto r = call_with_headers(port, "/notifications", headers, true);
        EXPECT_EQ(r.status, 403) << headers;
        EXPECT_EQ(r.body, "forbidden origin") << headers;
        EXPECT_TRUE(r.closed) << headers;
    }
    EXPECT_EQ(kevoui_last_contact_ms().load(), 0u) << "a refused request does not count as the mod's contact";
    // The launcher's own page and a navigation typed by the user pass; the
    // mod's plain request (neither header) drains the queue.
    EXPECT_EQ(call_with_headers(port, "/presence-online", "Origin: app://localhost\r\nSec-Fetch-Site: same-origin\r\n").status, 200);
    EXPECT_EQ(call_with_headers(port, "/presence-online", "Sec-Fetch-Site: none\r\n").status, 200);
    auto drained = call("GET", "/notifications");
    EXPECT_EQ(drained.status, 200);
    EXPECT_NE(drained.body.find("friend-online"), std::string::npos) << drained.body;
    EXPECT_EQ(call("GET", "/notifications").body, R"({"notifications":[]})");
}

TEST_F(LanIpcServerTest, ConnectionsOfAnotherUserAreRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    push_mod_notification({.kind = "friend-online", .message = "hi"});
    // A child process as "nobody" asks for the notifications and reports
    // what it got back.
    const std::string req = http_request("GET", "/notifications", port);
    const std::string text = output_of_child([&] {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        int fd = connect_loopback(port);
        auto r = http_exchange(fd, req);
        return r.closed ? std::string("closed") : std::to_string(r.status) + " " + r.body;
    });
    EXPECT_EQ(text, "closed");
    EXPECT_NE(call("GET", "/notifications").body.find("friend-online"), std::string::npos)
        << "the other user drained nothing; the launcher's own user still can";
}

// TIME_WAIT entries of connections to or from `port`, from the kernel's tables.
size_t time_wait_entries(uint16_t port) {
    char hex[5];
    std::snprintf(hex, sizeof hex, "%04X", port);
    size_t n = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line, sl, local, remote, state;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream row(line);
            row >> sl >> local >> remote >> state;
            if (state == "06" && (local.ends_with(std::string(":") + hex) || remote.ends_with(std::string(":") + hex))) ++n;
        }
    }
    return n;
}

TEST_F(LanIpcServerTest, AFloodFromAnotherUserNeitherSilencesTheModNorLeavesTimeWaitEntries) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const auto duration = 4s;
    ForeignFlood flood(port, 8, duration);
    // The mod asks on a fresh connection every few dozen milliseconds and
    // every request is answered. Almost every answer comes within a second:
    // a handshake that meets a full queue waits for the kernel's first retry
    // after 1 s, which a busy machine may cause now and then (most likely in
    // the first milliseconds, before the workers are all up), but a flood
    // must not make it the rule. Its sockets are reset on close so that the
    // count below sees the flood's leftovers only.
    int asked = 0;
    std::vector<std::string> failed, late;
    for (auto end = std::chrono::steady_clock::now() + duration; std::chrono::steady_clock::now() < end; ++asked) {
        const auto t0 = std::chrono::steady_clock::now();
        int fd = connect_loopback(port);
        timeval tv{10, 0};  // past the kernel's retries at 1 and 3 s
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        const auto r = http_exchange(fd, http_request("GET", "/presence-online", port));
        const auto took = std::chrono::steady_clock::now() - t0;
        reset_on_close(fd);
        ::close(fd);
        const std::string what = "request " + std::to_string(asked) + ": status " + std::to_string(r.status) + " after " +
                                 std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) + " ms";
        if (r.status != 200) failed.push_back(what);
        else if (took >= 1s) late.push_back(what);
        std::this_thread::sleep_for(50ms);
    }
    const long connects = flood.join();
    EXPECT_GT(connects, 1000) << "the flood must really have happened";
    EXPECT_GT(asked, 10);
    EXPECT_TRUE(failed.empty()) << failed.size() << " of " << asked << " requests failed, first: " << failed[0];
    EXPECT_LE(late.size() * 10, static_cast<size_t>(asked))
        << late.size() << " of " << asked << " requests were late, first: " << (late.empty() ? "" : late[0]);
    EXPECT_EQ(time_wait_entries(port), 0u) << "refused connections are reset, not closed: " << connects << " connects";
}

// Another program holds the mod's port first: the page is told which account
// holds it, the mod's requests still reach that program (none is ours), and
// once the port is free the launcher's server takes it and answers.
TEST(LanIpcServiceTest, AHeldPortIsToldWithItsHolderAndTakenOnceFree) {
    struct Case {
        std::optional<uint32_t> as;  // the holder's user; none: the launcher's own
        uint32_t uid;
    };
    std::vector<Case> cases{{std::nullopt, ::geteuid()}};
    if (::geteuid() == 0) cases.push_back({65534, 65534});
    else std::cerr << "not root: another user's holder is not tried" << std::endl;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uid);
        TempHome home;
        RecordingShell shell;
        PortHolder holder(c.as);
        const uint16_t port = holder.port();
        ASSERT_NE(port, 0);
        auto service = start_lan_ipc_service(shell, port);
        const auto held = shell.wait_for("lan-ipc:status");
        ASSERT_TRUE(held);
        const auto told = json::from_text<LanIpcStatus>(held->payload_json);
        ASSERT_TRUE(told) << held->payload_json;
        passwd* pw = ::getpwuid(c.uid);
        ASSERT_NE(pw, nullptr);
        EXPECT_EQ(*told, (LanIpcStatus{.port = port,
                                       .serving = false,
                                       .held = true,
                                       .error = told->error,
                                       .holder_uid = c.uid,
                                       .holder_account = pw->pw_name,
                                       .holder_is_own_user = !c.as}));
        EXPECT_FALSE(told->error.empty());
        EXPECT_EQ(service->status(), *told) << "a page that loads later asks and is told the same";
        bool logged = false;
        for (const auto& e : shell.events_named("lan-ipc:log")) {
            const auto line = json::from_text<std::string>(e.payload_json).value_or("");
            logged |= line.find(std::to_string(port)) != std::string::npos && line.find(pw->pw_name) != std::string::npos;
        }
        EXPECT_TRUE(logged) << "the log names the port and the account";

        // The mod's request goes to the holder: nothing of ours answers it.
        int fd = connect_loopback(port);
        const auto forged = http_exchange(fd, http_request("GET", "/friends", port));
        ::close(fd);
        EXPECT_EQ(forged.body, PortHolder::kForgedBody);
        EXPECT_EQ(shell.count("lan-ipc:status"), 1u) << "told once while the holder stays";

        holder.release();
        const auto freed = shell.wait_for("lan-ipc:status", 2, 20s);
        ASSERT_TRUE(freed) << "the port was never taken once free";
        EXPECT_EQ(json::from_text<LanIpcStatus>(freed->payload_json).value_or(LanIpcStatus{}),
                  (LanIpcStatus{.port = port, .serving = true}));
        fd = connect_loopback(port);
        auto ours = http_exchange(fd, http_request("GET", "/presence-online", port));
        ::close(fd);
        EXPECT_EQ(ours.status, 200);
        EXPECT_EQ(ours.headers.at("server"), "quorvane");
        service->stop();
    }
}

class LanIpcLookupBoundTest : public LanIpcServerTest {
protected:
    // Lookups that wait until the test lets them go.
    LanIpcLimits limits() override {
        return {.max_owner_lookups = 2, .peer_uid = [this](const Ipv4Endpoint&, const Ipv4Endpoint&) -> std::optional<uint32_t> {
                    std::unique_lock lock(mutex);
                    ++waiting;
                    changed.notify_all();
                    changed.wait(lock, [this] { return released; });
                    return ::geteuid();
                }};
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    void TearDown() override {
        release();
        LanIpcServerTest::TearDown();
    }
    std::mutex mutex;
    std::condition_variable changed;
    int waiting = 0;
    bool released = false;
};

// Connections waiting in the kernel's queue of the listener at `port`
// (for a listening socket the table's receive queue is that count).
int queued_at_listener(uint16_t port) {
    char local[6];
    std::snprintf(local, sizeof local, ":%04X", port);
    std::ifstream in("/proc/net/tcp");
    std::string line, sl, l, r, st, queues;
    while (std::getline(in, line)) {
        std::istringstream row(line);
        row >> sl >> l >> r >> st >> queues;
        if (st == "0A" && l.ends_with(local)) return std::stoi(queues.substr(queues.find(':') + 1), nullptr, 16);
    }
    return -1;
}

TEST_F(LanIpcLookupBoundTest, NoMoreLookupsRunAtOnceThanTheBound) {
    const std::string get = http_request("GET", "/presence-online", port);
    int a = connect_loopback(port), b = connect_loopback(port);
    ASSERT_TRUE(send_all(a, get));
    ASSERT_TRUE(send_all(b, get));
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [this] { return waiting == 2; }));
    }
    // Both lookups are stuck: a third connection waits in the kernel's
    // queue, untouched, instead of starting a third lookup.
    int c = connect_loopback(port);
    ASSERT_TRUE(send_all(c, get));
    for (auto end = std::chrono::steady_clock::now() + 10s;
         queued_at_listener(port) != 1 && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(queued_at_listener(port), 1);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(waiting, 2);
    }
    release();
    for (int fd : {a, b, c}) {
        EXPECT_EQ(http_exchange(fd, "").status, 200);
        ::close(fd);
    }
    EXPECT_EQ(waiting, 3);
    EXPECT_EQ(call("GET", "/presence-online").status, 200) << "the acceptor takes connections again";
}

class LanIpcUnknownOwnerTest : public LanIpcServerTest {
protected:
    LanIpcLimits limits() override {
        return {.peer_uid = [this](const Ipv4Endpoint& peer, const Ipv4Endpoint& local) -> std::optional<uint32_t> {
            asked_peer = peer;
            asked_local = local;
            if (owner_known) return ::geteuid();
            return std::nullopt;
        }};
    }
    bool owner_known = false;
    Ipv4Endpoint asked_peer, asked_local;
};

TEST_F(LanIpcUnknownOwnerTest, AConnectionWhoseOwnerCannotBeFoundIsRefused) {
    EXPECT_TRUE(call("GET", "/presence-online").closed);
    EXPECT_EQ(asked_local.port, port);
    EXPECT_EQ(asked_peer.address, (std::array<uint8_t, 4>{127, 0, 0, 1}));
    EXPECT_NE(asked_peer.port, 0);
    owner_known = true;
    EXPECT_EQ(call("GET", "/presence-online").status, 200);
}

class LanIpcLimitsTest : public LanIpcServerTest {
protected:
    // Long enough that a loaded machine does not idle a connection out
    // between the test's own steps.
    LanIpcLimits limits() override { return {.max_connections = 2, .idle_timeout = 2s}; }
};

TEST_F(LanIpcLimitsTest, IdleConnectionsAreClosedAndTheConnectionCapHolds) {
    int a = connect_loopback(port), b = connect_loopback(port);
    EXPECT_EQ(http_exchange(a, http_request("GET", "/presence-online", port)).status, 200);
    EXPECT_EQ(http_exchange(b, http_request("GET", "/presence-online", port)).status, 200);
    // Kept-alive connections go after the idle time-out; then new ones are served.
    char byte;
    EXPECT_EQ(::recv(a, &byte, 1, 0), 0);
    EXPECT_EQ(::recv(b, &byte, 1, 0), 0);
    ::close(a);
    ::close(b);
    // The server counts a connection out just after closing it: a new one
    // may still be refused for a moment, but is served soon after.
    HttpReply served;
    for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
        int d = connect_loopback(port);
        served = http_exchange(d, http_request("GET", "/presence-online", port));
        ::close(d);
        if (!served.closed) break;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(served.status, 200);
}

// Waits until the server has read everything the client `fd` sent it: the
// receive queue of the server's end (local port `port`) is empty.
void wait_until_read(uint16_t port, int fd) {
    sockaddr_in me{};
    socklen_t len = sizeof me;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&me), &len);
    char local[6], remote[6];
    std::snprintf(local, sizeof local, ":%04X", port);
    std::snprintf(remote, sizeof remote, ":%04X", ntohs(me.sin_port));
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
        std::ifstream in("/proc/net/tcp");
        std::string line, sl, l, r, st, queues;
        bool pending = false;
        while (std::getline(in, line)) {
            std::istringstream row(line);
            row >> sl >> l >> r >> st >> queues;  // queues: tx:rx
            if (l.ends_with(local) && r.ends_with(remote)) pending = !queues.ends_with(":00000000");
        }
        if (!pending) return;
        std::this_thread::sleep_for(1ms);
    }
    ADD_FAILURE() << "the server never read the request's start";
}

class LanIpcCapTest : public LanIpcServerTest {
protected:
    // Time-outs far off: only a new connection's need for a place closes one.
    LanIpcLimits limits() override {
        return {.max_connections = 2, .idle_timeout = 60s, .request_timeout = 60s, .slow_request = 60s, .on_idle = [this] {
                    std::lock_guard lock(mutex_);
                    ++idles_;
                    changed_.notify_all();
                }};
    }
    // The request's reply, once the server counts the connection idle again:
    // on a busy machine the client can have its reply before that, and which
    // connection is idle longest would then be up to the scheduler.
    HttpReply exchange(int fd, const std::string& request) {
        int before;
        {
            std::lock_guard lock(mutex_);
            before = idles_;
        }
        HttpReply r = http_exchange(fd, request);
        std::unique_lock lock(mutex_);
        EXPECT_TRUE(changed_.wait_for(lock, 10s, [&] { return idles_ > before; })) << "the connection never went idle";
        return r;
    }
    bool closed_by_server(int fd) {
        char byte;
        return ::recv(fd, &byte, 1, 0) == 0;
    }
    void begin_request(int fd) {
        ASSERT_TRUE(send_all(fd, "GET /presence-online HTTP/1.1\r\nHost: "));
        wait_until_read(port, fd);
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    int idles_ = 0;
};

TEST_F(LanIpcCapTest, AtTheCapTheConnectionIdleLongestMakesRoomBeforeAnyInTheMiddleOfARequest) {
    const std::string get = http_request("GET", "/presence-online", port);
    int a = connect_loopback(port), b = connect_loopback(port);
    ASSERT_EQ(exchange(a, get).status, 200);
    ASSERT_EQ(exchange(b, get).status, 200);
    // Both kept alive, a idle longer: a third takes a's place.
    int c = connect_loopback(port);
    EXPECT_EQ(exchange(c, get).status, 200);
    EXPECT_TRUE(closed_by_server(a));
    // b in the middle of a request is passed over for c.
    begin_request(b);
    int d = connect_loopback(port);
    EXPECT_EQ(exchange(d, get).status, 200);
    EXPECT_TRUE(closed_by_server(c));
    // With every place in the middle of a request, a newcomer takes the
    // place of the request begun earliest, and the other one finishes.
    begin_request(d);
    int e = connect_loopback(port);
    EXPECT_EQ(http_exchange(e, get).status, 200);
    EXPECT_TRUE(closed_by_server(b));
    const std::string rest = "127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    EXPECT_EQ(http_exchange(d, rest).status, 200);
    for (int fd : {a, b, c, d, e}) ::close(fd);
}

// Requests that trickle in: each of many connections of the player's own user
// sends one byte every 0.5 s of a header that never ends, and connects again
// at once when it is closed.
class Tricklers {
public:
    Tricklers(uint16_t port, size_t count) : port_(port) {
        for (size_t i = 0; i < count; ++i) open_one();
        thread_ = std::thread([this] { run(); });
    }
    ~Tricklers() { stop(); }
    void stop() {
        if (!thread_.joinable()) return;
        stopping_ = true;
        thread_.join();
        for (auto& t : live_) ::close(t.fd);
    }
    // How long the longest-lived connection stayed open (those still open
    // count with their age), and how many the server closed.
    std::chrono::steady_clock::duration longest() const { return longest_; }
    size_t closed() const { return closed_; }

private:
    struct One {
        int fd;
        std::chrono::steady_clock::time_point opened, sent;
    };
    void open_one() {
        const auto now = std::chrono::steady_clock::now();
        const int fd = connect_loopback(port_);
        if (fd >= 0) ::send(fd, "G", 1, MSG_NOSIGNAL);
        live_.push_back({fd, now, now});
    }
    void run() {
        while (!stopping_) {
            const auto now = std::chrono::steady_clock::now();
            for (size_t i = 0; i < live_.size();) {
                One& t = live_[i];
                char c;
                pollfd p{t.fd, POLLIN | POLLRDHUP, 0};
                bool gone = t.fd < 0 || (::poll(&p, 1, 0) == 1 && ::recv(t.fd, &c, 1, MSG_DONTWAIT) <= 0);
                if (!gone && now - t.sent >= 500ms) {
                    gone = ::send(t.fd, "X", 1, MSG_NOSIGNAL) != 1;  // one more byte of a header line
                    t.sent = now;
                }
                if (!gone) {
                    ++i;
                    continue;
                }
                longest_ = std::max(longest_, now - t.opened);
                ++closed_;
                if (t.fd >= 0) ::close(t.fd);
                live_.erase(live_.begin() + static_cast<long>(i));
                open_one();
            }
            std::this_thread::sleep_for(10ms);  // the trickle's own pace
        }
        for (const One& t : live_) longest_ = std::max(longest_, std::chrono::steady_clock::now() - t.opened);
    }
    const uint16_t port_;
    std::vector<One> live_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::chrono::steady_clock::duration longest_{};
    size_t closed_ = 0;
};

class LanIpcTrickleTest : public LanIpcServerTest {
protected:
    // The cap and the slow-request mark as the launcher has them; a shorter
    // deadline keeps the test short.
    LanIpcLimits limits() override { return {.request_timeout = 1500ms}; }
};

TEST_F(LanIpcTrickleTest, RequestsThatTrickleInNeitherKeepTheModOutNorOutstayTheDeadline) {
    Tricklers tricklers(port, LanIpcLimits{}.max_connections + 6);
    // The mod asks on a fresh connection every 50 ms for three deadlines:
    // every request is answered.
    int asked = 0;
    std::vector<std::string> failed;
    for (auto end = std::chrono::steady_clock::now() + 4500ms; std::chrono::steady_clock::now() < end; ++asked) {
        int fd = connect_loopback(port);
        const auto r = http_exchange(fd, http_request("GET", "/presence-online", port));
        ::close(fd);
        if (r.status != 200) failed.push_back("request " + std::to_string(asked) + (r.closed ? ": closed" : ": status " + std::to_string(r.status)));
        std::this_thread::sleep_for(50ms);
    }
    tricklers.stop();
    EXPECT_GT(asked, 20);
    EXPECT_TRUE(failed.empty()) << failed.size() << " of " << asked << " refused, first: " << failed[0];
    // No trickling connection outlived the deadline by more than the
    // server's and this test's pace.
    EXPECT_GT(tricklers.closed(), 6u);
    EXPECT_LT(tricklers.longest(), 1500ms + 1500ms)
        << std::chrono::duration_cast<std::chrono::milliseconds>(tricklers.longest()).count() << " ms";
}

class LanIpcArrivalTest : public LanIpcServerTest {
protected:
    // The first connection's owner lookup waits until the test lets it go;
    // the others answer at once. Admissions are counted.
    LanIpcLimits limits() override {
        return {.max_connections = 2,
                .idle_timeout = 60s,
                .request_timeout = 60s,
                .peer_uid = [this](const Ipv4Endpoint&, const Ipv4Endpoint&) -> std::optional<uint32_t> {
                    std::unique_lock lock(mutex_);
                    if (lookups_++ == 0) {
                        changed_.notify_all();
                        changed_.wait(lock, [this] { return released_; });
                    }
                    return ::geteuid();
                },
                .on_admit = [this] {
                    std::lock_guard lock(mutex_);
                    ++admitted_;
                    changed_.notify_all();
                }};
    }
    void wait_for(const std::function<bool()>& done, const char* what) {
        std::unique_lock lock(mutex_);
        EXPECT_TRUE(changed_.wait_for(lock, 10s, done)) << what;
    }
    void TearDown() override {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
            changed_.notify_all();
        }
        LanIpcServerTest::TearDown();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    int lookups_ = 0, admitted_ = 0;
    bool released_ = false;
};

// Owner lookups end in any order: a connection that came first but was
// admitted last is still the one idle longest.
TEST_F(LanIpcArrivalTest, TheConnectionIdleLongestIsTheOneThatCameFirstWhateverOrderItsLookupEnded) {
    int first = connect_loopback(port);
    wait_for([&] { return lookups_ == 1; }, "the first lookup began");
    int second = connect_loopback(port);
    wait_for([&] { return admitted_ == 1; }, "the second connection was admitted");
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    wait_for([&] { return admitted_ == 2; }, "the first connection was admitted");
    int third = connect_loopback(port);
    wait_for([&] { return admitted_ == 3; }, "the third connection was admitted");
    char byte;
    EXPECT_EQ(::recv(first, &byte, 1, 0), 0) << "the first to come made room";
    const std::string get = http_request("GET", "/presence-online", port);
    EXPECT_EQ(http_exchange(second, get).status, 200);
    EXPECT_EQ(http_exchange(third, get).status, 200);
    for (int fd : {first, second, third}) ::close(fd);
}

TEST_F(LanIpcServerTest, SixtyFourKeptAliveConnectionsDoNotLockTheModOut) {
    // Every place held by a kept-alive connection that asks now and then.
    std::vector<int> kept;
    for (int i = 0; i < 64; ++i) {
        kept.push_back(connect_loopback(port));
        ASSERT_EQ(http_exchange(kept.back(), http_request("GET", "/presence-online", port)).status, 200) << i;
    }
    for (int round = 0; round < 3; ++round) {
        // A newcomer is served and kept alive in turn, so every place stays taken.
        kept.push_back(connect_loopback(port));
        EXPECT_EQ(http_exchange(kept.back(), http_request("GET", "/presence-online", port)).status, 200) << round;
        // The connection idle longest gave its place; the others still serve.
        char byte;
        EXPECT_EQ(::recv(kept[round], &byte, 1, 0), 0) << round;
        EXPECT_EQ(http_exchange(kept[63], http_request("GET", "/presence-online", port)).status, 200) << round;
    }
    for (int fd : kept) ::close(fd);
}

class LanIpcIdleTest : public LanIpcServerTest {
protected:
    // The idle limit is far off, so only the request time-out or a new
    // connection's need for a place can close a waiting connection.
    LanIpcLimits limits() override { return {.max_connections = 3, .idle_timeout = 60s, .request_timeout = 1500ms}; }
};

TEST_F(LanIpcIdleTest, SilentSocketsNeitherLockTheModOutNorOutstayTheRequestTimeOut) {
    // Silent sockets fill every place and more; a new request is served at
    // once, each new connection taking a silent one's place.
    std::vector<int> silent;
    for (int i = 0; i < 5; ++i) silent.push_back(connect_loopback(port));
    const std::string dribble = "GET /presence-online HTTP/1.1\r\nHost: ";  // never finished
    ASSERT_TRUE(send_all(silent.back(), dribble));
    for (int i = 0; i < 3; ++i) {
        auto r = call("GET", "/presence-online");
        EXPECT_EQ(r.status, 200) << "request " << i;
    }
    // Every silent socket is closed within the time-out (long before the
    // idle limit), the one that began a request as well.
    const auto t0 = std::chrono::steady_clock::now();
    for (int fd : silent) {
        char byte;
        EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);
        ::close(fd);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
}

}  // namespace
}  // namespace qv::test
