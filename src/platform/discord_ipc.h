#pragma once
// A small client of the local Discord app's IPC socket: Unix sockets named
// "discord-ipc-0" .. "discord-ipc-9" in $XDG_RUNTIME_DIR (else $TMPDIR, else
// /tmp) and in its "snap.discord" and "app/com.discordapp.Discord" folders.
// Frames: opcode (u32, little endian), length (u32, little endian), JSON.
// Opcode 0 is the handshake {"v":1,"client_id":...}, answered by a READY
// dispatch; opcode 1 carries commands (SET_ACTIVITY) and their answers;
// opcode 2 closes.
#include <string>
#include <vector>

namespace qv {

class DiscordIpcClient {
public:
    explicit DiscordIpcClient(std::string application_id) : app_id_(std::move(application_id)) {}
    ~DiscordIpcClient() { close(); }
    DiscordIpcClient(const DiscordIpcClient&) = delete;
    DiscordIpcClient& operator=(const DiscordIpcClient&) = delete;

    // Opens the first socket that accepts and does the handshake.
    bool connect();
    // The activity holds only its details line.
    bool set_activity(const std::string& details);
    bool clear_activity();
    void close();

    // Where the sockets are looked for, in order.
    static std::vector<std::string> socket_paths();

private:
    bool send_frame(uint32_t op, const std::string& json);
    bool read_frame(uint32_t& op, std::string& json);
    bool command(const std::string& json);

    std::string app_id_;
    int fd_ = -1;
    uint64_t nonce_ = 0;
};

}  // namespace qv
