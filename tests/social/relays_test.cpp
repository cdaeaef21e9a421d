#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <malloc.h>
#include <sys/resource.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>

#include "kit/child_process.h"
#include "kit/recording_shell.h"
#include "kit/temp_home.h"
#include "records/social.h"
#include "social/guest_relay.h"
#include "social/host_relay.h"
#include "social/foreign_flood.h"
#include "social/loopback.h"
#include "social/relay_fixture.h"
#include "social/refusal_log.h"
#include "social/relay_link.h"

namespace qv::test {
namespace {

using namespace std::chrono_literals;

const std::string kHostStopped = R"(host-proxy-stopped {"reason":"stopped"})";
const std::string kGuestStopped = R"(guest-proxy-stopped {"reason":"stopped"})";
const std::string kClientClosed = R"(guest-proxy-client-closed {"reason":"client_eof"})";

std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

// Everything written to stderr while it lives (and passed on to the real
// stderr), so a test can wait for a line the code under test logs.
class StderrTap {
public:
    StderrTap() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        std::cerr.flush();
        saved_ = ::dup(2);
        ::dup2(fds[1], 2);
        ::close(fds[1]);
        reader_ = std::thread([this, in = fds[0]] {
            char buf[4096];
            for (ssize_t n; (n = ::read(in, buf, sizeof buf)) > 0;) {
                (void)!::write(saved_, buf, static_cast<size_t>(n));
                std::lock_guard lock(mutex_);
                text_.append(buf, static_cast<size_t>(n));
                cv_.notify_all();
            }
            ::close(in);
        });
    }
    ~StderrTap() {
        if (saved_ < 0) return;
        std::cerr.flush();
        ::dup2(saved_, 2);  // closes the pipe's last writer: the reader ends
        reader_.join();
        ::close(saved_);
    }
    bool wait_for(std::string_view text) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 20s, [&] { return text_.find(text) != std::string::npos; });
    }
    std::string text() {
        std::lock_guard lock(mutex_);
        return text_;
    }

private:
    int saved_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::string text_;
};

class RelayTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_host_relay_for_test();
        // What the guest relay's clients send, as it reaches the page.
        listener_ = shell.listen_page_event("tunnel-bytes-to-minecraft", [this](const std::string& payload) {
            auto bytes = parse_tunnel_bytes_payload_json(payload);
            std::lock_guard lock(mutex_);
            if (bytes) from_clients_ += *bytes;
            cv_.notify_all();
        });
    }
    void TearDown() override {
        (void)stop_host_tcp_proxy(shell);
        (void)stop_guest_tcp_proxy(shell);
        shell.unlisten_page_event(listener_);
    }
    TempHome& home() { return home_; }

    // The game client `game` sends `hello`; true once the page has it, so the
    // guest relay has taken that client and page bytes now reach it.
    bool greet(int game, const std::string& hello) {
        std::unique_lock lock(mutex_);
        from_clients_.clear();
        lock.unlock();
        if (!send_all(game, hello)) return false;
        lock.lock();
        return cv_.wait_for(lock, 20s, [&] { return from_clients_ == hello; });
    }

    TempHome home_;
    TunnelShell shell;
    PageListenerId listener_ = 0;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::string from_clients_;
};

TEST_F(RelayTest, TenMegabytesRoundTripThroughBothRelaysAndARestartCarriesNoStrayBytes) {
    EchoServer world;
    store_lan_port(world.port());
    home().set("QUORVANE_GUEST_PORT", "0");
    ASSERT_TRUE(start_guest_tcp_proxy(shell));
    ASSERT_TRUE(start_host_tcp_proxy(shell));
    const uint16_t guest_port = get_guest_join_endpoint().port;
    ASSERT_NE(guest_port, 0);

    int game = connect_loopback(guest_port);
    ASSERT_GE(game, 0);
    const std::string data = random_bytes(10 * 1024 * 1024, 1);
    std::thread writer([&] { EXPECT_TRUE(send_all(game, data)); });
    std::string back = recv_exactly(game, data.size());
    writer.join();
    ASSERT_EQ(back.size(), data.size());
    EXPECT_TRUE(back == data);
    EXPECT_EQ(world.connections(), 1);

    // Stop the host side: one "stopped", then a new session on a new
    // connection to the world carries exactly the new bytes.
    ASSERT_TRUE(stop_host_tcp_proxy(shell));
    EXPECT_EQ(shell.count(kHostStopped), 1u);
    ASSERT_TRUE(start_host_tcp_proxy(shell));
    ASSERT_TRUE(send_all(game, "second"));
    EXPECT_EQ(recv_exactly(game, 6), "second");
    EXPECT_EQ(world.connections(), 2);
    ::close(game);
    EXPECT_TRUE(shell.wait_for(kClientClosed));
}

TEST_F(RelayTest, HostRelayRefusesWithoutPortAndTwiceAndReportsConnectFailures) {
    auto none = start_host_tcp_proxy(shell);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "No Minecraft LAN port stored yet — open a world to LAN first");

    uint16_t dead_port;
    {
        EchoServer gone;
        dead_port = gone.port();
    }
    store_lan_port(dead_port);
    ASSERT_TRUE(start_host_tcp_proxy(shell));  // not refused as "already running"
    auto twice = start_host_tcp_proxy(shell);
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error(), "Host TCP proxy is already running");

    shell.deliver_page_event("tunnel-bytes-to-minecraft", R"({"bytes":"YWJj"})");
    EXPECT_TRUE(shell.wait_for(R"(host-proxy-stopped {"reason":"connect_failed"})"));
    ASSERT_TRUE(start_host_tcp_proxy(shell));
}

TEST_F(RelayTest, HostRelayDropsInvalidAndEmptyChunksAndStopsOnceWhenArmed) {
    EchoServer world;
    store_lan_port(world.port());
    ASSERT_TRUE(start_host_tcp_proxy(shell));
    for (const char* bad : {R"({"bytes":"YWJ"})", R"({"bytes":""})", R"({"bytes":"YW Jj"})", "{}", "[1]"})
        shell.deliver_page_event("tunnel-bytes-to-minecraft", bad);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(world.connections(), 0);  // nothing valid arrived: still armed
    ASSERT_TRUE(stop_host_tcp_proxy(shell));
    ASSERT_TRUE(stop_host_tcp_proxy(shell));  // with nothing running: at once
    EXPECT_EQ(shell.count(kHostStopped), 2u);
    EXPECT_EQ(shell.count(R"(host-proxy-stopped {"reason":"cancelled"})"), 0u);  // the stale exit says nothing
}

TEST_F(RelayTest, HostSessionEndsWhenTheGameCloses) {
    // A world that closes every connection at once.
    uint16_t world_port = 0;
    int lfd = listen_loopback(world_port);
    std::thread closer([lfd] {
        int c = ::accept(lfd, nullptr, nullptr);
        if (c >= 0) ::close(c);
    });
    store_lan_port(world_port);
    ASSERT_TRUE(start_host_tcp_proxy(shell));
    shell.deliver_page_event("tunnel-bytes-to-minecraft", write_tunnel_bytes_payload_json("hello"));
    EXPECT_TRUE(shell.wait_for(R"(host-proxy-stopped {"reason":"minecraft_eof"})"));
    closer.join();
    ::close(lfd);
    ASSERT_TRUE(start_host_tcp_proxy(shell));  // the session's end freed the relay
}

TEST_F(RelayTest, GuestRelayServesOneClientAfterAnotherAndFallsBackToTheNextPort) {
    // Take a port, then ask for it: the relay binds the next one.
    uint16_t base = 0;
    int taken = listen_loopback(base);
    home().set("QUORVANE_GUEST_PORT", std::to_string(base));
    auto started = start_guest_tcp_proxy(shell);
    if (!started) GTEST_SKIP() << "no free port right after " << base << ": " << started.error();
    EXPECT_GT(get_guest_join_endpoint().port, base);
    auto twice = start_guest_tcp_proxy(shell);
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error(), "Guest TCP proxy is already running");

    const uint16_t port = get_guest_join_endpoint().port;
    for (int visit = 1; visit <= 2; ++visit) {
        int game = connect_loopback(port);
        ASSERT_GE(game, 0);
        // The client's bytes reach the page (here: the host side, which has
        // no session, so they are dropped); page bytes reach the client.
        ASSERT_TRUE(greet(game, "hello " + std::to_string(visit)));
        shell.deliver_page_event("tunnel-bytes-to-guest", write_tunnel_bytes_payload_json("visit"));
        EXPECT_EQ(recv_exactly(game, 5), "visit");
        ::close(game);
        EXPECT_TRUE(shell.wait_for(kClientClosed, visit));
    }
    ASSERT_TRUE(stop_guest_tcp_proxy(shell));
    EXPECT_EQ(shell.count(kGuestStopped), 1u);
    EXPECT_EQ(get_guest_join_endpoint().port, port);  // kept after the stop
    ::close(taken);
}

TEST_F(RelayTest, GuestRelaySurvivesRunningOutOfDescriptors) {
    home().set("QUORVANE_GUEST_PORT", "0");
    ASSERT_TRUE(start_guest_tcp_proxy(shell));
    const uint16_t port = get_guest_join_endpoint().port;
    int game = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::optional<StderrTap> log(std::in_place);
    // No descriptor left: the relay's accept fails with EMFILE.
    rlimit saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    int lowest = ::dup(0);
    ::close(lowest);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int connected = ::connect(game, reinterpret_cast<sockaddr*>(&a), sizeof a);
    const bool refused = log->wait_for("[Guest TCP Proxy] Accept failed: ");
    ::setrlimit(RLIMIT_NOFILE, &saved);
    log.reset();
    ASSERT_EQ(connected, 0);
    ASSERT_TRUE(refused) << "the relay never tried to accept while out of descriptors";
    // The relay is still there and takes the waiting client.
    EXPECT_EQ(shell.count(R"(guest-proxy-stopped {"reason":"accept_failed"})"), 0u);
    timeval tv{10, 0};
    ::setsockopt(game, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ASSERT_TRUE(greet(game, "back"));
    shell.deliver_page_event("tunnel-bytes-to-guest", write_tunnel_bytes_payload_json("late"));
    EXPECT_EQ(recv_exactly(game, 4), "late");
    ::close(game);
}

TEST_F(RelayTest, StartsAndStopsFromManyThreadsLeaveOneConsistentRelay) {
    EchoServer world;
    store_lan_port(world.port());
    home().set("QUORVANE_GUEST_PORT", "0");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                if ((i + t) % 2 == 0) {
                    (void)start_host_tcp_proxy(shell);
                    (void)start_guest_tcp_proxy(shell);
                } else {
                    (void)stop_host_tcp_proxy(shell);
                    (void)stop_guest_tcp_proxy(shell);
                }
            }
        });
    for (auto& th : threads) th.join();
    // After a stop nothing runs: each relay starts exactly once more.
    ASSERT_TRUE(stop_host_tcp_proxy(shell));
    ASSERT_TRUE(stop_guest_tcp_proxy(shell));
    ASSERT_TRUE(start_host_tcp_proxy(shell));
    EXPECT_FALSE(start_host_tcp_proxy(shell));
    ASSERT_TRUE(start_guest_tcp_proxy(shell));
    EXPECT_FALSE(start_guest_tcp_proxy(shell));
    // And the one session relays.
    int game = connect_loopback(get_guest_join_endpoint().port);
    ASSERT_TRUE(send_all(game, "one"));
    EXPECT_EQ(recv_exactly(game, 3), "one");
    ::close(game);
}

// A start that fails part-way says why and leaves no supervisor behind: the
// stop after it returns at once (one that waited would never return here), and
// the relay starts again on the same port.
TEST_F(RelayTest, AFailedStartLeavesNothingToWaitFor) {
    uint16_t port = 0;
    ::close(listen_loopback(port));
    home().set("QUORVANE_GUEST_PORT", std::to_string(port));
    {
        // No descriptor left for the supervisor's cancel event.
        rlimit saved{};
        ::getrlimit(RLIMIT_NOFILE, &saved);
        int lowest = ::dup(0);
        ::close(lowest);
        rlimit tight = saved;
        tight.rlim_cur = static_cast<rlim_t>(lowest);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
        auto started = start_guest_tcp_proxy(shell);
        ::setrlimit(RLIMIT_NOFILE, &saved);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(),
                  "Failed to start guest TCP proxy — no cancel event: Too many open files (os error 24)");
        ASSERT_TRUE(stop_guest_tcp_proxy(shell));
    }
    const std::string no_thread = "Resource temporarily unavailable (os error 11)";
    relay::fail_next_supervisor_start_for_test();
    auto guest = start_guest_tcp_proxy(shell);
    ASSERT_FALSE(guest);
    EXPECT_EQ(guest.error(), "Failed to start guest TCP proxy: " + no_thread);
    ASSERT_TRUE(stop_guest_tcp_proxy(shell));

    EchoServer world;
    store_lan_port(world.port());
    relay::fail_next_supervisor_start_for_test();
    auto host = start_host_tcp_proxy(shell);
    ASSERT_FALSE(host);
    EXPECT_EQ(host.error(), "Failed to start host TCP proxy: " + no_thread);
    ASSERT_TRUE(stop_host_tcp_proxy(shell));

    // Nothing was left running or listening.
    ASSERT_TRUE(start_guest_tcp_proxy(shell));
    EXPECT_EQ(get_guest_join_endpoint().port, port);
    ASSERT_TRUE(start_host_tcp_proxy(shell));
    int game = connect_loopback(port);
    ASSERT_TRUE(send_all(game, "ok"));
    EXPECT_EQ(recv_exactly(game, 2), "ok");
    ::close(game);
}

// In a child process: becomes user 65534 (false when it cannot).
bool become_nobody() {
    return ::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 &&
           ::setresuid(65534, 65534, 65534) == 0;
}

// How the relay ended a client's connection: waits for the first byte or the
// end (10 s at most, the test sockets' receive time-out).
std::string ending_of(int fd) {
    char c;
    const ssize_t k = ::recv(fd, &c, 1, 0);
    return k == 0 ? "closed" : k < 0 && errno == ECONNRESET ? "reset" : k < 0 ? "no end" : "answered";
}

// Whatever a client sends goes on to the friend's world: the guest relay
// takes only the player's own programs, and no client that stays silent
// (another user's or the player's own) keeps the player's game out.
TEST_F(RelayTest, GuestRelayServesOnlyThePlayersOwnSpeakingClients) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    home().set("QUORVANE_GUEST_PORT", "0");
    ASSERT_TRUE(start_guest_tcp_proxy(shell));
    const uint16_t port = get_guest_join_endpoint().port;

    // Another user's client that sends: reset, and its bytes reach no page.
    // On a busy machine the reset can come before the client has sent: its
    // send then meets it.
    EXPECT_EQ(output_of_child([&] {
                  if (!become_nobody()) ::_exit(2);
                  const int fd = connect_loopback(port);
                  if (fd < 0) return std::string("no connection");
                  if (!send_all(fd, "another user's bytes"))
                      return std::string(errno == ECONNRESET || errno == EPIPE ? "reset" : std::strerror(errno));
                  return ending_of(fd);
              }),
              "reset");
    {
        std::lock_guard lock(mutex_);
        EXPECT_EQ(from_clients_, "");
    }

    // Another user's silent client and then one of the player's own hold
    // connections while the player's game joins: the game is served.
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    std::string foreign_ending;
    std::thread foreign([&] {
        foreign_ending = output_of_child([&] {
            if (!become_nobody()) ::_exit(2);
            const int fd = connect_loopback(port);
            (void)!::write(ready[1], "c", 1);
            return fd < 0 ? std::string("no connection") : ending_of(fd);
        });
    });
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    const int own_silent = connect_loopback(port);
    const int game = connect_loopback(port);
    ASSERT_TRUE(greet(game, "handshake")) << "a silent client kept the game out";
    foreign.join();
    EXPECT_EQ(foreign_ending, "reset");
    EXPECT_EQ(ending_of(own_silent), "reset") << "the served game's place is its own";
    ::close(own_silent);
    ::close(game);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_TRUE(shell.wait_for(kClientClosed));

    // Alone, a silent client of the player's own is let go after a while.
    const int alone = connect_loopback(port);
    EXPECT_EQ(ending_of(alone), "reset");
    ::close(alone);
    const int next = connect_loopback(port);
    EXPECT_TRUE(greet(next, "again"));
    ::close(next);
}

// The refusal lines in `log` that start with `prefix`: how many, and how many
// refusals they account for (each its own plus the count it carries).
std::pair<size_t, size_t> refusal_lines(const std::string& log, std::string_view prefix) {
    size_t lines = 0, refusals = 0;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with(prefix)) continue;
        ++lines;
        ++refusals;
        if (auto at = line.find(" (and "); at != std::string::npos) refusals += std::stoul(line.substr(at + 6));
    }
    return {lines, refusals};
}

TEST(RefusalLogTest, WritesAtMostALineAnIntervalAndCountsTheRest) {
    // Refusals at these milliseconds, and the lines they leave.
    struct Case {
        std::vector<int> at_ms;
        std::string lines;
    };
    const Case cases[] = {
        {{0}, "r0\n"},
        {{0, 1, 999}, "r0\n"},
        {{0, 1, 999, 1000}, "r0\nr1000 (and 2 more since the last report)\n"},
        {{0, 1500, 2000, 2499, 2500}, "r0\nr1500\nr2500 (and 2 more since the last report)\n"},
        {{5000, 9000}, "r5000\nr9000\n"},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        RefusalLog log(out);
        const auto t0 = RefusalLog::Clock::now();
        for (int ms : c.at_ms)
            log.refused([ms] { return "r" + std::to_string(ms); }, t0 + std::chrono::milliseconds(ms));
        EXPECT_EQ(out.str(), c.lines) << c.at_ms.size() << " refusals";
    }
}

// Another user's connect flood leaves a line a second, not one per
// connection, and the lines' counts add up to every connection refused.
TEST_F(RelayTest, AnotherUsersFloodAtTheGuestRelayWritesALineASecondWithTheCount) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    home().set("QUORVANE_GUEST_PORT", "0");
    StderrTap tap;
    ASSERT_TRUE(start_guest_tcp_proxy(shell));
    const uint16_t port = get_guest_join_endpoint().port;
    const auto t0 = std::chrono::steady_clock::now();
    ForeignFlood flood(port, 4, 3s);
    const long connects = flood.join();
    ASSERT_GT(connects, 1000) << "the flood must really have happened";
    // The refusals since the last line are told with the next one: another
    // user's connection now and then brings it once a second has passed.
    constexpr std::string_view kRefused = "[Guest TCP Proxy] Refused a connection from";
    long late = 0;
    std::pair<size_t, size_t> seen;
    for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
        seen = refusal_lines(tap.text(), kRefused);
        if (seen.second >= static_cast<size_t>(connects + late)) break;
        late += output_of_child([&] {
                    if (!become_nobody()) ::_exit(2);
                    const int fd = connect_loopback(port);
                    return std::string(fd < 0 ? "0" : "1");
                }) == "1";
        std::this_thread::sleep_for(100ms);
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0).count();
    // Every connection made was refused and counted; a connect that gave up
    // just as the handshake ended may still have reached the relay.
    EXPECT_GE(seen.second, static_cast<size_t>(connects + late)) << seen.first << " lines";
    EXPECT_LE(seen.second, static_cast<size_t>(flood.attempts + late)) << seen.first << " lines";
    EXPECT_LE(seen.first, static_cast<size_t>(seconds + 1)) << "for " << connects << " connections";
    EXPECT_GE(seen.first, 2u);
}

TEST_F(RelayTest, GuestPortFromTheEnvironment) {
    struct Case {
        const char* value;
        uint16_t port;
    };
    for (Case c : {Case{"+25570", 25570}, Case{"25570", 25570}, Case{" 25570", 25565}, Case{"-1", 25565},
                   Case{"70000", 25565}, Case{"", 25565}, Case{"0", 0}}) {
        home().set("QUORVANE_GUEST_PORT", c.value);
        EXPECT_EQ(guest_port_from_env(), c.port) << c.value;
    }
}

// Sends to `fd` without blocking until the system takes no more (the reader
// at the other end has stopped); how much it took.
size_t send_until_full(int fd) {
    const std::string block(64 << 10, 'g');
    size_t sent = 0;
    while (sent < (256u << 20)) {
        const ssize_t n = ::send(fd, block.data(), block.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    return sent;
}

// The page pauses a relay's reads of the game while the friend's channel is
// full: the game's bytes stay in its socket, none reach the page; on resume
// every one of them does.
TEST_F(RelayTest, PausedReadsLeaveTheGamesBytesUnreadUntilResumed) {
    std::atomic<size_t> to_friend{0};  // what the host relay hands the page
    const PageListenerId counter = shell.listen_page_event("tunnel-bytes-to-guest", [&](const std::string& payload) {
        if (auto bytes = parse_tunnel_bytes_payload_json(payload)) to_friend += bytes->size();
    });
    auto received = [&](const char* side) {
        if (std::string_view(side) == "host") return to_friend.load();
        std::lock_guard lock(mutex_);
        return from_clients_.size();
    };
    auto check = [&](const char* side, int game, void (*set_paused)(bool)) {
        const size_t sent = send_until_full(game);
        EXPECT_GT(sent, 0u) << side;
        EXPECT_LT(sent, 256u << 20) << side << ": the game's bytes were read while paused";
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(received(side), 0u) << side;
        set_paused(false);
        for (auto until = std::chrono::steady_clock::now() + 20s;
             received(side) < sent && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(5ms);
        EXPECT_EQ(received(side), sent) << side;
    };

    // Host: the LAN world takes the first guest bytes, then floods.
    uint16_t world_port = 0;
    const int world = listen_loopback(world_port);
    store_lan_port(world_port);
    ASSERT_TRUE(start_host_tcp_proxy(shell));
    set_host_relay_reads_paused(true);
    shell.deliver_page_event("tunnel-bytes-to-minecraft", write_tunnel_bytes_payload_json("hello"));
    const int lan = ::accept(world, nullptr, nullptr);
    ASSERT_EQ(recv_exactly(lan, 5), "hello");
    check("host", lan, set_host_relay_reads_paused);
    ::close(lan);
    ::close(world);

    // Guest: the player's game client joins and floods.
    home().set("QUORVANE_GUEST_PORT", "0");
    ASSERT_TRUE(start_guest_tcp_proxy(shell));
    set_guest_relay_reads_paused(true);
    const int game = connect_loopback(get_guest_join_endpoint().port);
    ASSERT_GE(game, 0);
    {
        std::lock_guard lock(mutex_);
        from_clients_.clear();
    }
    check("guest", game, set_guest_relay_reads_paused);
    ::close(game);
    shell.unlisten_page_event(counter);
}

TEST(RelayLink, AQueueNobodyTakesFromStaysBoundedAndEndsTheSession) {
    const relay::QueueLimits limits{.full_bytes = 256 << 10, .max_bytes = 1 << 20, .grace = 60s};
    relay::Link link(limits);
    const std::string chunk(64 << 10, 'x');
    size_t most = 0;
    std::vector<relay::Link::Push> outcomes;
    for (size_t sent = 0; sent < (64u << 20); sent += chunk.size()) {
        const auto r = link.push(chunk);
        if (outcomes.empty() || outcomes.back() != r) outcomes.push_back(r);
        most = std::max(most, link.queued_bytes());
    }
    EXPECT_LE(most, limits.max_bytes);
    EXPECT_GT(most, limits.full_bytes) << "a burst beyond the full mark is absorbed";
    using P = relay::Link::Push;
    EXPECT_EQ(outcomes, (std::vector<P>{P::Queued, P::Overflow, P::Dropped}));
    EXPECT_EQ(link.wait_end(), relay::Link::End::Overflow);
    EXPECT_EQ(link.queued_bytes(), 0u) << "the backlog is let go at once";
    std::string out;
    EXPECT_EQ(link.pop(out), relay::Link::Pop::Cancelled);
}

// This process's resident memory, from /proc/self/statm.
size_t resident_bytes() {
    std::ifstream in("/proc/self/statm");
    size_t pages = 0, resident = 0;
    in >> pages >> resident;
    return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// A game connection that reads nothing, flooded with one-byte chunks: what
// the chunks cost in memory fills the queue, not their bytes alone.
TEST(RelayLink, AFloodOfTinyChunksIsBoundedByWhatTheyCost) {
    const relay::QueueLimits limits = relay::relay_queue_limits();
    relay::Link link(limits);
    const size_t before = resident_bytes();
    size_t most = 0, peak_resident = before, queued = 0;
    std::vector<relay::Link::Push> outcomes;
    for (size_t i = 0; i < 8'300'000; ++i) {
        const auto r = link.push(std::string(1, 'x'));
        if (outcomes.empty() || outcomes.back() != r) outcomes.push_back(r);
        queued += r == relay::Link::Push::Queued;
        most = std::max(most, link.queued_bytes());
        if (i % 50'000 == 0) peak_resident = std::max(peak_resident, resident_bytes());
    }
    EXPECT_LE(most, limits.max_bytes);
    EXPECT_LE(queued * relay::chunk_cost(std::string(1, 'x')), limits.max_bytes);
    EXPECT_LT(peak_resident - before, size_t{48} << 20) << "the queue's chunks stayed in memory";
    using P = relay::Link::Push;
    ASSERT_EQ(outcomes, (std::vector<P>{P::Queued, P::Overflow, P::Dropped}));
    EXPECT_EQ(link.wait_end(), relay::Link::End::Overflow);
}

// A large backlog of small chunks that the game takes after all: once it has
// drained, the process is back near where it started.
TEST(RelayLink, ADrainedBacklogGivesItsMemoryBack) {
    relay::Link link({.full_bytes = size_t{1} << 30, .max_bytes = size_t{1} << 30, .grace = 60s});
    ::malloc_trim(0);  // what earlier tests freed is not counted as held
    const size_t before = resident_bytes();
    for (size_t i = 0; i < 2'000'000; ++i) ASSERT_EQ(link.push(std::string(20, 'x')), relay::Link::Push::Queued);
    const size_t full = resident_bytes();
    ASSERT_GT(full - before, size_t{64} << 20);
    std::string out;
    while (link.try_pop(out)) {
    }
    EXPECT_EQ(link.queued_bytes(), 0u);
    EXPECT_LT(resident_bytes() - before, size_t{16} << 20) << "held " << ((full - before) >> 20) << " MiB when full";
}

TEST(RelayLink, AFullQueueHasTheGraceTimeToDrain) {
    const relay::QueueLimits limits{.full_bytes = 256 << 10, .max_bytes = 1 << 20, .grace = 200ms};
    const std::string chunk(64 << 10, 'x');
    {
        // Full and never taken from: ends after the grace time, without
        // another chunk arriving.
        relay::Link link(limits);
        for (int i = 0; i < 5; ++i) ASSERT_EQ(link.push(chunk), relay::Link::Push::Queued);
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(link.wait_end(), relay::Link::End::Overflow);
        EXPECT_GE(std::chrono::steady_clock::now() - t0, 150ms);
    }
    {
        // Full for a moment, then drained below the mark: the session goes on.
        relay::Link link(limits);
        for (int i = 0; i < 5; ++i) ASSERT_EQ(link.push(chunk), relay::Link::Push::Queued);
        std::string out;
        ASSERT_TRUE(link.try_pop(out));
        ASSERT_TRUE(link.try_pop(out));
        std::thread later([&] {
            std::this_thread::sleep_for(800ms);
            link.cancel();
        });
        EXPECT_EQ(link.wait_end(), relay::Link::End::Cancelled);
        later.join();
    }
}

// The page floods a relay whose game side reads nothing: the session ends
// with its reason instead of buffering everything.
TEST_F(RelayTest, AStalledGameEndsTheSessionInsteadOfBufferingTheTunnelWithoutEnd) {
    relay::set_relay_queue_limits_for_test({.full_bytes = 1 << 20, .max_bytes = 2 << 20, .grace = 60s});
    struct Restore {
        ~Restore() { relay::set_relay_queue_limits_for_test({}); }
    } restore;
    const std::string payload = write_tunnel_bytes_payload_json(random_bytes(64 << 10, 3));
    // Without a bound every chunk would be kept and the session would go on.
    auto flood = [&](const char* event, const std::string& until) {
        for (size_t sent = 0; sent < (256u << 20) && shell.count(until) == 0; sent += 64 << 10)
            shell.deliver_page_event(event, payload);
    };

    // Host: a LAN world that takes the connection but never reads.
    uint16_t world_port = 0;
    int world = listen_loopback(world_port);
    store_lan_port(world_port);
    ASSERT_TRUE(start_host_tcp_proxy(shell));
    const std::string host_ended = R"(host-proxy-stopped {"reason":"tunnel_backlog_full"})";
    flood("tunnel-bytes-to-minecraft", host_ended);
    EXPECT_TRUE(shell.wait_for(host_ended));
    ASSERT_TRUE(start_host_tcp_proxy(shell)) << "the session's end freed the relay";
    ASSERT_TRUE(stop_host_tcp_proxy(shell));
    ::close(world);

    // Guest: a game client that joins, greets and then reads nothing.
    home().set("QUORVANE_GUEST_PORT", "0");
    ASSERT_TRUE(start_guest_tcp_proxy(shell));
    int game = connect_loopback(get_guest_join_endpoint().port);
    ASSERT_TRUE(greet(game, "hello"));
    const std::string visit_ended = R"(guest-proxy-client-closed {"reason":"tunnel_backlog_full"})";
    flood("tunnel-bytes-to-guest", visit_ended);
    EXPECT_TRUE(shell.wait_for(visit_ended));
    ::close(game);
}

// A page that takes none of the events it is sent: they stay pending.
class StalledPageShell : public TunnelShell {
public:
    void emit(std::string_view event, std::string payload_json) override {
        if (event == "minecraft-bytes-to-tunnel") {
            pending_ += payload_json.size();
            return;
        }
        TunnelShell::emit(event, std::move(payload_json));
    }
    size_t pending_event_bytes() override { return pending_.load(); }

private:
    std::atomic<size_t> pending_{0};
};

TEST(HostRelayBackPressure, AGameThatFloodsAStalledPageIsReadNoFurtherAndTheSessionEnds) {
    const relay::QueueLimits limits{.full_bytes = 1 << 20, .max_bytes = 2 << 20, .grace = 500ms};
    relay::set_relay_queue_limits_for_test(limits);
    struct Restore {
        ~Restore() { relay::set_relay_queue_limits_for_test({}); }
    } restore;
    reset_host_relay_for_test();
    StalledPageShell shell;
    // A LAN world that sends without end to whoever connects.
    uint16_t world_port = 0;
    int world = listen_loopback(world_port);
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        int c = ::accept(world, nullptr, nullptr);
        const std::string chunk(64 << 10, 'w');
        while (!stop && send_all(c, chunk)) {
        }
        ::close(c);
    });
    store_lan_port(world_port);
    ASSERT_TRUE(start_host_tcp_proxy(shell));
    shell.deliver_page_event("tunnel-bytes-to-minecraft", write_tunnel_bytes_payload_json("hello"));
    EXPECT_TRUE(shell.wait_for(R"(host-proxy-stopped {"reason":"page_backlog_full"})"));
    // Reading stopped once the page had the limit's worth pending: at most
    // one more read's events (64 KiB as Base64 in JSON) went out.
    const size_t one_read = write_tunnel_bytes_payload_json(std::string(64 << 10, 'w')).size();
    EXPECT_GE(shell.pending_event_bytes(), limits.full_bytes);
    EXPECT_LE(shell.pending_event_bytes(), limits.full_bytes + one_read);
    stop = true;
    ::shutdown(world, SHUT_RDWR);
    ::close(world);
    sender.join();
    (void)stop_host_tcp_proxy(shell);
}

TEST(TunnelBytesPayload, ReadsOnlyCanonicalBase64AndWritesPadded) {
    EXPECT_EQ(parse_tunnel_bytes_payload_json(R"({"bytes":"YWJj"})"), "abc");
    EXPECT_EQ(parse_tunnel_bytes_payload_json(R"(["YWI="])"), "ab");
    EXPECT_EQ(parse_tunnel_bytes_payload_json(R"({"x":[1,{}],"bytes":"YQ=="})"), "a");
    EXPECT_EQ(parse_tunnel_bytes_payload_json(R"({"bytes":""})"), "");
    for (const char* bad : {R"({"bytes":"YWI"})", R"({"bytes":"YQ"})", R"({"bytes":"YR=="})", R"({"bytes":"a-_b"})",
                            R"({"bytes":"YWJj\n"})", R"({"bytes":"YQ==","bytes":"YQ=="})", "{}", "null"})
        EXPECT_FALSE(parse_tunnel_bytes_payload_json(bad)) << bad;
    EXPECT_EQ(write_tunnel_bytes_payload_json("ab"), R"({"bytes":"YWI="})");
}

}  // namespace
}  // namespace qv::test
