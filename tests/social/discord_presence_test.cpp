#include "social/discord_presence.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "kit/temp_home.h"
#include "platform/discord_ipc.h"
#include "social/presence.h"

namespace qv::test {
namespace {

using namespace std::chrono_literals;

// A stand-in for the Discord app: a Unix socket that answers the handshake
// with READY and every command with its echo, recording what it was sent as
// short lines ("hello", "set:<details>", "clear", "close"). drop() ends the
// current connection as a quitting Discord would. A `hang_up` one closes
// every connection at once, before the handshake, and records "hung up".
class FakeDiscord {
public:
    explicit FakeDiscord(const std::filesystem::path& path, bool hang_up = false) : path_(path), hang_up_(hang_up) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, path.c_str());
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 4);
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeDiscord() {
        ::shutdown(fd_, SHUT_RDWR);
        drop();
        thread_.join();
        ::close(fd_);
        std::filesystem::remove(path_);
    }
    void drop() {
        std::lock_guard lock(mutex_);
        if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    // Waits until `n` lines have been recorded.
    std::vector<std::string> wait_seen(size_t n) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, 10s, [&] { return seen_.size() >= n; });
        return seen_;
    }

private:
    static bool read_n(int fd, char* p, size_t n) {
        while (n) {
            ssize_t k = ::recv(fd, p, n, 0);
            if (k <= 0) return false;
            p += k;
            n -= static_cast<size_t>(k);
        }
        return true;
    }
    static void write_frame(int fd, uint32_t op, const std::string& body) {
        std::string f(8, '\0');
        uint32_t len = static_cast<uint32_t>(body.size());
        std::memcpy(f.data(), &op, 4);
        std::memcpy(f.data() + 4, &len, 4);
        f += body;
        (void)!::send(fd, f.data(), f.size(), MSG_NOSIGNAL);
    }
    void record(std::string s) {
        std::lock_guard lock(mutex_);
        seen_.push_back(std::move(s));
        cv_.notify_all();
    }
    void serve() {
        for (;;) {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            if (hang_up_) {
                ::close(c);
                record("hung up");
                continue;
            }
            {
                std::lock_guard lock(mutex_);
                client_ = c;
            }
            for (;;) {
                uint32_t head[2];
                if (!read_n(c, reinterpret_cast<char*>(head), 8)) break;
                std::string body(head[1], '\0');
                if (!read_n(c, body.data(), body.size())) break;
                auto j = nlohmann::json::parse(body, nullptr, false);
                // Each line is recorded once its answer is out, so a test that
                // saw it may drop the connection without failing that command.
                if (head[0] == 0) {
                    write_frame(c, 1, R"({"cmd":"DISPATCH","evt":"READY","data":{}})");
                    record("hello " + j.value("client_id", std::string()));
                } else if (head[0] == 2) {
                    record("close");
                    break;
                } else {
                    const auto& args = j["args"];
                    write_frame(c, 1, nlohmann::json{{"cmd", j["cmd"]}, {"nonce", j["nonce"]}, {"evt", nullptr}}.dump());
                    if (args.contains("activity")) record("set:" + args["activity"]["details"].get<std::string>());
                    else record("clear");
                }
            }
            {
                std::lock_guard lock(mutex_);
                client_ = -1;
            }
            ::close(c);
        }
    }

    std::filesystem::path path_;
    bool hang_up_ = false;
    int fd_ = -1;
    std::mutex mutex_;
    std::condition_variable cv_;
    int client_ = -1;
    std::vector<std::string> seen_;
    std::thread thread_;
};

using Lines = std::vector<std::string>;

class DiscordPresenceTest : public HomeTest {
protected:
    std::filesystem::path socket_path() { return home().runtime_dir() / "discord-ipc-0"; }
    void TearDown() override {
        send_presence_command(PresenceShutdown{});
        set_presence_sender({});
        HomeTest::TearDown();
    }
    static void set(const char* text) { send_presence_command(PresenceSetActivity{text}); }
};

TEST_F(DiscordPresenceTest, SetsOnlyChangesAndRespectsClearAndHide) {
    FakeDiscord discord(socket_path());
    start_discord_presence_worker("1234");
    set("In Launcher");
    set("In Launcher");  // unchanged: no I/O
    send_presence_command(PresenceClear{});
    set("In Launcher");  // after a clear it is shown again
    send_presence_command(PresenceSetHidden{true});
    set("Minecraft (1.21)");  // hidden: nothing
    send_presence_command(PresenceSetHidden{false});
    set("In Launcher");  // shown again after unhiding
    send_presence_command(PresenceShutdown{});
    EXPECT_EQ(discord.wait_seen(8), (Lines{"hello 1234", "set:In Launcher", "clear", "set:In Launcher", "clear",
                                           "set:In Launcher", "clear", "close"}));
    set("after shutdown");  // discarded without error
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(discord.seen().size(), 8u);
}

TEST_F(DiscordPresenceTest, ReconnectsAndShowsTheSameTextAgainAfterAFailedSet) {
    {
        // A Discord that hangs up: the worker's connect at its start fails,
        // and so does the one for "lost", which is then dropped.
        FakeDiscord starting(socket_path(), true);
        start_discord_presence_worker("1234");
        set("lost");
        EXPECT_EQ(starting.wait_seen(2), (Lines{"hung up", "hung up"}));
    }
    FakeDiscord discord(socket_path());
    set("A");  // connects now
    EXPECT_EQ(discord.wait_seen(2), (Lines{"hello 1234", "set:A"}));
    discord.drop();  // Discord quits while the worker believes it is connected
    std::this_thread::sleep_for(50ms);
    set("B");  // fails, marks disconnected and forgets "A"
    set("A");  // so the last shown text is sent again, on a new connection
    EXPECT_EQ(discord.wait_seen(4), (Lines{"hello 1234", "set:A", "hello 1234", "set:A"}));
}

TEST_F(DiscordPresenceTest, LooksForSocketsInTheRuntimeFolderAndItsSandboxFolders) {
    auto paths = DiscordIpcClient::socket_paths();
    ASSERT_EQ(paths.size(), 30u);
    const std::string run = home().runtime_dir().string();
    EXPECT_EQ(paths[0], run + "/discord-ipc-0");
    EXPECT_EQ(paths[9], run + "/discord-ipc-9");
    EXPECT_EQ(paths[10], run + "/snap.discord/discord-ipc-0");
    EXPECT_EQ(paths[29], run + "/app/com.discordapp.Discord/discord-ipc-9");
}

}  // namespace
}  // namespace qv::test
