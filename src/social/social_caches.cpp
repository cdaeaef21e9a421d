/*
 * Holds each of the four values in a function-local static next to its own mutex, which the
 * setters and readers lock for the time of one move or copy. The functions lock one cache at a
 * time and do not nest the locks, so there is no lock order to keep, but snapshots of two caches
 * may stem from different moments. Input is checked on the way in, where a roster is cleaned and a
 * notification gets its id, so readers do little beyond copying. Draining the notifications is the
 * one read that removes what it returns.
 */
#include "social/social_caches.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <iostream>
#include <mutex>
#include <unordered_set>

#include "platform/unicode.h"
#include "social/kevoui_contact.h"

namespace qv {

namespace {

constexpr size_t kNotificationCap = 50;

// `messages` is one flat list for all conversations, tied to them by the "conversation_id" inside
// each message. Replacing the conversation list therefore leaves the messages of a vanished
// conversation in place.
struct ChatCache {
    std::mutex mutex;
    std::vector<json::Value> conversations;
    std::vector<json::Value> messages;
};
struct FriendsCache {
    std::mutex mutex;
    FriendsListData data;
};
struct RosterCache {
    std::mutex mutex;
    PresenceRoster roster;
};
// `last_stamp` outlives a drain, and even the test reset, so ids keep rising for as long as the
// process runs.
struct NotificationQueue {
    std::mutex mutex;
    std::deque<ModNotification> queue;
    uint64_t last_stamp = 0;  // the millisecond stamp of the newest id handed out
};

// The static is built on the first call, which the language makes thread-safe, so the caches do
// not depend on the initialisation order of other files. The three accessors below work the same
// way.
ChatCache& chat() {
    static ChatCache c;
    return c;
}
FriendsCache& friends() {
    static FriendsCache c;
    return c;
}
RosterCache& roster() {
    static RosterCache c;
    return c;
}
NotificationQueue& notifications() {
    static NotificationQueue c;
    return c;
}

// A record that is no object, lacks the key or holds another type there counts as no match, so
// malformed JSON from the front end is passed over instead of throwing in `get_ref`.
bool is_string_equal(const json::Value& v, const char* key, const std::string& want) {
    if (!v.is_object()) return false;
    auto it = v.find(key);
    return it != v.end() && it->is_string() && it->get_ref<const std::string&>() == want;
}

// "  0123ABCD-..." in any hyphenation -> "0123abcd-ef01-...", or none.
std::optional<std::string> normalise_uuid(std::string_view raw) {
    std::string hex;
    for (char c : trim(raw)) {
        if (c == '-') continue;
        hex += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    // The length is settled before the `substr` calls below cut at fixed offsets. Hyphens are
    // already gone, so 32 bare digits and the 8-4-4-4-12 form give the same result.
    if (hex.size() != 32) return std::nullopt;
    // Letters are lower case by now, so a-f is enough. A blank inside the text survives the trim
    // and fails here.
    for (char c : hex)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

// Turns blank text into none, so readers need not tell "" from absent. Text that is not blank
// comes back untrimmed: " a " stays " a ".
std::optional<std::string> present(const std::optional<std::string>& v) {
    if (!v || trim(*v).empty()) return std::nullopt;
    return v;
}

// Debug form of an optional for the log line: None, Some(x), Some("host").
template <class T>
std::string debug_opt(const std::optional<T>& v) {
    if (!v) return "None";
    // The branches must be `if constexpr`, as `std::to_string` does not compile for a string.
    // Strings go through the JSON writer, which quotes them and escapes line breaks, keeping the
    // log entry on one line.
    if constexpr (std::is_same_v<T, bool>) return *v ? "Some(true)" : "Some(false)";
    else if constexpr (std::is_same_v<T, std::string>) return "Some(" + json::to_compact(*v) + ")";
    else return "Some(" + std::to_string(*v) + ")";
}

}  // namespace

void set_chat_conversations(std::vector<json::Value> conversations) {
    std::lock_guard lock(chat().mutex);
    chat().conversations = std::move(conversations);
}

void set_chat_history(const std::string& conversation_id, std::vector<json::Value> messages) {
    auto& c = chat();
    std::lock_guard lock(c.mutex);
    // The old messages go first, so a refresh does not duplicate them, and an empty `messages`
    // just clears the conversation. The new ones keep the order given, which has to be oldest
    // first because `chat_history_page` reads from the back.
    std::erase_if(c.messages, [&](const json::Value& m) { return is_string_equal(m, "conversation_id", conversation_id); });
    for (auto& m : messages) c.messages.push_back(std::move(m));
}

void set_friends_cache(FriendsListData data) {
    auto& c = friends();
    std::lock_guard lock(c.mutex);
    c.data = std::move(data);
    // The counts come from the cache, as `data` has been moved from; that is why the lock is still
    // held while logging.
    std::cout << "[Friends Cache] Updated — friends=" << c.data.friends.size()
              << " incoming=" << c.data.incoming.size() << " outgoing=" << c.data.outgoing.size()
              << " blocked=" << c.data.blocked.size() << std::endl;
}

void set_presence_roster(PresenceRoster r) {
    auto& c = roster();
    std::lock_guard lock(c.mutex);
    // Generations compare only within one session: after generation 7 of session A, generation 6
    // of A is ignored, a second 7 replaces the first, and generation 1 of session B is taken.
    if (r.session == c.roster.session && r.generation < c.roster.generation) {
        std::cout << "[Presence Cache] ignored stale generation " << r.generation << " (have "
                  << c.roster.generation << " session=" << c.roster.session << ")" << std::endl;
        return;
    }
    std::vector<std::string> kept;
    std::unordered_set<std::string> seen;
    // Entries that are no UUID are dropped silently. `seen` works on the canonical form, so two
    // spellings of one UUID count as duplicates.
    for (const auto& raw : r.uuids)
        if (auto id = normalise_uuid(raw); id && seen.insert(*id).second) kept.push_back(*id);
    std::sort(kept.begin(), kept.end());
    r.uuids = std::move(kept);
    c.roster = std::move(r);
    std::cout << "[Presence Cache] session=" << c.roster.session << " generation=" << c.roster.generation
              << " synced=" << (c.roster.synced ? "true" : "false") << " uuids=" << c.roster.uuids.size()
              << std::endl;
}

ModNotification push_mod_notification(const ModNotificationArgs& a) {
    ModNotification n;
    // Taken before the lock, so two threads may queue in another order than their `created_at`;
    // the stamp in the id follows the queue order.
    n.created_at = unix_time_ms();
    n.type = std::string(trim(a.kind));
    n.message = std::string(trim(a.message));
    n.from = present(a.from);
    n.username = present(a.username);
    n.world_name = present(a.world_name);
    n.join_host = present(a.join_host);
    n.invite_id = present(a.invite_id);
    n.payload = present(a.payload);
    n.join_port = a.join_port;
    n.ready = a.ready;
    const std::string prefix = a.invite_id && !a.invite_id->empty() ? *a.invite_id : n.type;

    auto& q = notifications();
    std::lock_guard lock(q.mutex);
    // Pushes within one millisecond would share an id: the stamp of an id is
    // the time, or one past the previous stamp when the clock has not moved on.
    q.last_stamp = std::max(n.created_at, q.last_stamp + 1);
    // With the previous stamp at 1000, a push at 1000 gets 1001, and one after the clock was set
    // back to 990 gets 1002. `created_at` keeps the clock's own time.
    n.id = prefix + "-" + std::to_string(q.last_stamp);
    // A copy is queued because the caller gets `n` as well. The 51st undrained notification pushes
    // out the oldest one.
    q.queue.push_back(n);
    while (q.queue.size() > kNotificationCap) q.queue.pop_front();
    std::cout << "[Mod Notify] queued type=" << n.type << " ready=" << debug_opt(n.ready)
              << " join=" << debug_opt(n.join_host) << ":" << debug_opt(n.join_port) << " message=\""
              << n.message << "\"" << std::endl;
    return n;
}

std::vector<json::Value> chat_conversations_snapshot() {
    std::lock_guard lock(chat().mutex);
    return chat().conversations;
}

std::vector<json::Value> chat_history_page(const std::string& conversation_id,
                                           const std::optional<std::string>& before_id, uint64_t limit) {
    std::vector<json::Value> mine;
    {
        std::lock_guard lock(chat().mutex);
        for (const auto& m : chat().messages)
            if (is_string_equal(m, "conversation_id", conversation_id)) mine.push_back(m);
    }
    // Cuts off the `before_id` message and everything after it. An unknown id cuts nothing, so the
    // page then starts at the newest message.
    if (before_id && !mine.empty()) {
        auto it = std::find_if(mine.begin(), mine.end(),
                               [&](const json::Value& m) { return is_string_equal(m, "id", *before_id); });
        if (it != mine.end()) mine.erase(it, mine.end());
    }
    const uint64_t n = limit == 0 ? 1 : limit;
    std::vector<json::Value> page;
    // Walks backwards from the cut: with m1 to m5 cached, `before_id` m4 and a limit of 2, the
    // page is m3, m2. Moving is fine here because `mine` is a private copy.
    for (auto it = mine.rbegin(); it != mine.rend() && page.size() < n; ++it) page.push_back(std::move(*it));
    return page;
}

FriendsListData friends_cache_snapshot() {
    std::lock_guard lock(friends().mutex);
    return friends().data;
}

bool friends_cache_is_empty() {
    std::lock_guard lock(friends().mutex);
    const auto& d = friends().data;
    return d.friends.empty() && d.incoming.empty() && d.outgoing.empty() && d.blocked.empty();
}

PresenceRoster presence_roster_snapshot() {
    std::lock_guard lock(roster().mutex);
    PresenceRoster r = roster().roster;
    // Clears the copy alone: the cache keeps its uuids, and the caller still sees the session and
    // generation.
    if (!r.synced) r.uuids.clear();
    return r;
}

std::vector<ModNotification> drain_mod_notifications() {
    auto& q = notifications();
    std::lock_guard lock(q.mutex);
    // Moving out and clearing happen under one lock, so a notification reaches exactly one drain
    // and a push in between is not lost.
    std::vector<ModNotification> out(std::make_move_iterator(q.queue.begin()), std::make_move_iterator(q.queue.end()));
    q.queue.clear();
    return out;
}

void reset_social_caches_for_test() {
    set_chat_conversations({});
    {
        std::lock_guard lock(chat().mutex);
        chat().messages.clear();
    }
    {
        std::lock_guard lock(friends().mutex);
        friends().data = {};
    }
    {
        std::lock_guard lock(roster().mutex);
        roster().roster = {};
    }
    (void)drain_mod_notifications();
}

}  // namespace qv
