#pragma once
// The social caches: what the front end mirrors for the in-game mod, which
// reads it back over the LAN IPC server. Four process-wide values, each
// behind its own lock, in memory only and empty at start:
//  - chat: the conversation list and the cached messages of all conversations;
//  - friends: `FriendsListData`;
//  - the presence roster: `PresenceRoster` (canonical lower-case UUIDs,
//    sorted, no duplicates; a stale generation of the same session is ignored);
//  - the notification queue: at most 50 `ModNotification`s, oldest first.
// Readers copy under the lock and return the copy.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/json.h"
#include "records/social.h"

namespace qv {

void set_chat_conversations(std::vector<json::Value> conversations);
// Replaces the cached messages of one conversation (appended at the end).
void set_chat_history(const std::string& conversation_id, std::vector<json::Value> messages);
void set_friends_cache(FriendsListData data);
void set_presence_roster(PresenceRoster roster);

struct ModNotificationArgs {
    std::string kind;
    std::string message;
    std::optional<std::string> from{}, username{}, world_name{}, join_host{};
    std::optional<uint16_t> join_port{};
    std::optional<bool> ready{};
    std::optional<std::string> invite_id{}, payload{};
};
ModNotification push_mod_notification(const ModNotificationArgs& args);

std::vector<json::Value> chat_conversations_snapshot();
// The newest `limit` messages (at least one) of a conversation before
// `before_id` (when found), newest first.
std::vector<json::Value> chat_history_page(const std::string& conversation_id,
                                           const std::optional<std::string>& before_id, uint64_t limit);
FriendsListData friends_cache_snapshot();
bool friends_cache_is_empty();
// uuids stay empty while the roster is not synced.
PresenceRoster presence_roster_snapshot();
std::vector<ModNotification> drain_mod_notifications();

// Empties every cache (tests).
void reset_social_caches_for_test();

}  // namespace qv
