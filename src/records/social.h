#pragma once
// Records of the social bridge: the in-game mod's LAN IPC request bodies and
// the events made from them, the caches the front end fills for the mod
// (friends list, presence roster, notifications), and the relays' byte and
// stop payloads.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/json.h"

namespace qv {

// Body of the friend, world-invite and join-request routes. The name may come
// under "username", "friend", "name" or "player" (one of them only).
struct FriendUsernamePayload {
    std::string username;
};

// Body of POST /lan and payload of "minecraft-lan-opened".
struct LanPortPayload {
    uint16_t port = 0;
    std::string world_name;
};

// Body of POST /respond-join-request and payload of "mod-respond-join-request".
struct JoinRequestResponsePayload {
    std::string username;
    bool accept = false;
};

// Body of POST /presence and payload of "mod-presence".
struct ModPresencePayload {
    std::string state;
    std::string detail;
    std::string version;
    bool joinable = false;
};

struct ModFriendActionEvent {
    std::string action;
    std::string username;
};

struct ModChatActionEvent {
    std::string action;
    json::Value payload;
};

struct ModUsernameEvent {
    std::string username;
};

// The friends cache ("/friends"): entries are the front end's own JSON.
struct FriendsListData {
    std::vector<json::Value> friends;
    std::vector<json::Value> incoming;
    std::vector<json::Value> outgoing;
    std::vector<json::Value> blocked;
};

// The presence roster ("/presence-online").
struct PresenceRoster {
    bool synced = false;
    uint64_t generation = 0;
    uint64_t session = 0;
    std::vector<std::string> uuids;
};

// One notification waiting for the mod ("/notifications"); absent optional
// fields are left out when written.
struct ModNotification {
    std::string id;
    std::string type;
    std::string message;
    std::optional<std::string> from;
    std::optional<std::string> username;
    std::optional<std::string> world_name;
    std::optional<std::string> join_host;
    std::optional<uint16_t> join_port;
    std::optional<bool> ready;
    std::optional<std::string> invite_id;
    std::optional<std::string> payload;
    uint64_t created_at = 0;
};

struct ModNotificationsReply {
    std::vector<ModNotification> notifications;
};

struct GuestJoinEndpoint {
    std::string host = "127.0.0.1";
    uint16_t port = 0;
};

struct HostLanPortReply {
    uint16_t port = 0;
};

// Payload of "host-proxy-stopped", "guest-proxy-stopped", "guest-proxy-client-closed".
struct ProxyStoppedEvent {
    std::string reason;
};

// Whether the LAN IPC server serves the in-game mod, or waits for its port
// (event "lan-ipc:status" on each change, and get_lan_ipc_status). `error`
// is the system's text of the last failed bind, empty while serving and
// before the first try; `held` says the port is in use, by the listener of
// `holderUid` (`holderAccount` its name, or "uid N") when one was found.
struct LanIpcStatus {
    uint16_t port = 0;
    bool serving = false;
    bool held = false;
    std::string error{};
    std::optional<uint32_t> holder_uid{};
    std::string holder_account{};
    bool holder_is_own_user = false;
    bool operator==(const LanIpcStatus&) const = default;
};

// Relay bytes: {"bytes": standard padded Base64}. Reading decodes (strictly);
// writing always pads.
std::expected<std::string, std::string> parse_tunnel_bytes_payload_json(std::string_view text);
std::string write_tunnel_bytes_payload_json(std::string_view bytes);

}  // namespace qv

namespace qv::json {
#define QV_SOCIAL_RECORD(T)                                   \
    template <>                                               \
    struct Record<T> {                                        \
        static constexpr std::string_view name = #T;          \
        static const std::vector<FieldDef<T>>& fields();      \
    };
QV_SOCIAL_RECORD(FriendUsernamePayload)
QV_SOCIAL_RECORD(LanPortPayload)
QV_SOCIAL_RECORD(JoinRequestResponsePayload)
QV_SOCIAL_RECORD(ModPresencePayload)
QV_SOCIAL_RECORD(ModFriendActionEvent)
QV_SOCIAL_RECORD(ModChatActionEvent)
QV_SOCIAL_RECORD(ModUsernameEvent)
QV_SOCIAL_RECORD(FriendsListData)
QV_SOCIAL_RECORD(PresenceRoster)
QV_SOCIAL_RECORD(ModNotification)
QV_SOCIAL_RECORD(ModNotificationsReply)
QV_SOCIAL_RECORD(GuestJoinEndpoint)
QV_SOCIAL_RECORD(HostLanPortReply)
QV_SOCIAL_RECORD(ProxyStoppedEvent)
QV_SOCIAL_RECORD(LanIpcStatus)
#undef QV_SOCIAL_RECORD
}  // namespace qv::json
