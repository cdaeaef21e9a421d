/*
 * Talks to a local Discord over a Unix socket, one request and one answer at a time, blocking the
 * caller. connect() walks the candidate paths until a handshake succeeds; the activity calls then
 * build JSON and pass it to command(), which writes a frame and reads one back. All of them share
 * fd_, where -1 means not connected. A broken exchange closes the socket, so the caller has to
 * connect() again before further commands can succeed.
 */
#include "platform/discord_ipc.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

namespace qv {

namespace {

constexpr uint32_t kHandshake = 0, kFrame = 1, kClose = 2;
// The largest payload accepted, 1,048,576 bytes. The length comes from the peer and is checked
// before memory is taken for it.
constexpr uint32_t kMaxFrame = 1 << 20;

// Moves exactly n bytes or fails, since one send or recv on a stream may handle only part. A peer
// that hung up (0 from recv) and an expired timeout both end in false. MSG_NOSIGNAL turns a write
// to a closed socket into an error instead of a SIGPIPE that would end the process.
bool io_all(int fd, char* p, size_t n, bool writing) {
    while (n > 0) {
        ssize_t k = writing ? ::send(fd, p, n, MSG_NOSIGNAL) : ::recv(fd, p, n, 0);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// The "evt" of an answer ("READY", "ERROR"), empty when absent or null.
std::string evt_of(const nlohmann::json& j) {
    auto it = j.find("evt");
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::vector<std::string> DiscordIpcClient::socket_paths() {
    std::string base;
    for (const char* var : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"})
        if (const char* v = std::getenv(var); v && *v) {
            // The first variable that is set and not empty wins; the later ones are not searched
            // as well.
            base = v;
            break;
        }
    if (base.empty()) base = "/tmp";
    std::vector<std::string> out;
    for (const char* sub : {"", "/snap.discord", "/app/com.discordapp.Discord"})
        for (int i = 0; i < 10; ++i) out.push_back(base + sub + "/discord-ipc-" + std::to_string(i));
    return out;
}

bool DiscordIpcClient::connect() {
    close();
    for (const auto& path : socket_paths()) {
        sockaddr_un addr{};
        // sun_path has a fixed size and must also hold the closing NUL, so a path of exactly that
        // size is skipped too.
        if (path.size() >= sizeof addr.sun_path) continue;
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            continue;
        }
        // A Discord that stops answering must not hang the presence worker.
        timeval tv{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        // Stored before the handshake because send_frame() and read_frame() work on fd_. If the
        // handshake fails, close() resets it and the next path is tried.
        fd_ = fd;
        nlohmann::json hello = {{"v", 1}, {"client_id", app_id_}};
        uint32_t op = 0;
        std::string reply;
        if (send_frame(kHandshake, hello.dump()) && read_frame(op, reply) && op == kFrame) {
            auto j = nlohmann::json::parse(reply, nullptr, false);
            if (j.is_object() && evt_of(j) == "READY") return true;
        }
        close();
    }
    return false;
}

bool DiscordIpcClient::send_frame(uint32_t op, const std::string& json) {
    if (fd_ < 0) return false;
    std::string frame(8, '\0');
    const uint32_t len = static_cast<uint32_t>(json.size());
    // Lowest byte first, whatever the host order: a length of 300 (0x12C) is written as 2C 01 00
    // 00.
    for (int i = 0; i < 4; ++i) {
        frame[i] = static_cast<char>(op >> (8 * i));
        frame[4 + i] = static_cast<char>(len >> (8 * i));
    }
    frame += json;
    return io_all(fd_, frame.data(), frame.size(), true);
}

bool DiscordIpcClient::read_frame(uint32_t& op, std::string& json) {
    if (fd_ < 0) return false;
    unsigned char head[8];
    if (!io_all(fd_, reinterpret_cast<char*>(head), 8, false)) return false;
    // The top byte is widened to unsigned before the shift, as a value of 128 or more would not
    // fit a signed int.
    op = head[0] | head[1] << 8 | head[2] << 16 | static_cast<uint32_t>(head[3]) << 24;
    uint32_t len = head[4] | head[5] << 8 | head[6] << 16 | static_cast<uint32_t>(head[7]) << 24;
    if (len > kMaxFrame) return false;
    json.assign(len, '\0');
    return io_all(fd_, json.data(), len, false);
}

bool DiscordIpcClient::command(const std::string& json) {
    uint32_t op = 0;
    std::string reply;
    // After a failed or unexpected exchange the position in the stream can't be relied on, so the
    // connection is dropped. An ERROR answer further down is a complete frame and leaves it open.
    if (!send_frame(kFrame, json) || !read_frame(op, reply) || op != kFrame) {
        close();
        return false;
    }
    auto j = nlohmann::json::parse(reply, nullptr, false);
    return j.is_object() && evt_of(j) != "ERROR";
}

// `details` has to be valid UTF-8, because dump() throws on other bytes.
bool DiscordIpcClient::set_activity(const std::string& details) {
    nlohmann::json cmd = {{"cmd", "SET_ACTIVITY"},
                          {"args", {{"pid", ::getpid()}, {"activity", {{"details", details}}}}},
                          {"nonce", std::to_string(++nonce_)}};
    return command(cmd.dump());
}

bool DiscordIpcClient::clear_activity() {
    // The same command with no "activity" key in its arguments is what clears the shown one.
    nlohmann::json cmd = {{"cmd", "SET_ACTIVITY"}, {"args", {{"pid", ::getpid()}}}, {"nonce", std::to_string(++nonce_)}};
    return command(cmd.dump());
}

void DiscordIpcClient::close() {
    // Makes repeated calls harmless, which connect(), the destructor and the failure paths rely
    // on.
    if (fd_ < 0) return;
    (void)send_frame(kClose, "{}");
    ::close(fd_);
    fd_ = -1;
}

}  // namespace qv
