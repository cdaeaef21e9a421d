// Arms of the social bridge's commands: the caches the in-game mod reads, the
// world-invite log, the Discord presence, the relays' ports and the relays
// themselves (started and stopped as tasks), and whether the mod is in touch.
#include <chrono>

#include "app/command_args.h"
#include "app/commands.h"
#include "launcher/game_process.h"
#include "platform/unicode.h"
#include "records/social.h"
#include "social/guest_relay.h"
#include "social/host_relay.h"
#include "social/kevoui_contact.h"
#include "social/lan_ipc_server.h"
#include "social/presence.h"
#include "social/social_caches.h"
#include "social/world_invite_log.h"

namespace qv {

namespace {

// Reads `key` as T into `out`; false (after rejecting the call) when it fails.
template <class T>
bool take(const CommandArgs& args, std::string_view key, T& out, Responder& respond) {
    // T follows from the type of the caller's variable, so declaring that variable also decides
    // how the argument is parsed. On failure the call has already been answered: the caller must
    // return at once, without responding again, and `out` keeps its old value.
    auto v = args.required<T>(key);
    if (!v) {
        respond(std::unexpected(v.error()));
        return false;
    }
    // The value is moved out of the reader's result, which is not used again; long chat lists are
    // not copied here.
    out = std::move(*v);
    return true;
}
template <class T>
bool take_optional(const CommandArgs& args, std::string_view key, std::optional<T>& out, Responder& respond) {
    // Only an argument that is present but unreadable rejects the call. An absent one counts as
    // success and leaves `out` empty, even if it held a value before.
    auto v = args.optional<T>(key);
    if (!v) {
        respond(std::unexpected(v.error()));
        return false;
    }
    out = std::move(*v);
    return true;
}

// The mod counts as connected while the game runs and its last request is at
// most 12 s old.
bool kevoui_connected() {
    // A stopped game answers false whatever the last contact was, so a request made shortly before
    // the game closed does not keep the mod connected.
    if (!minecraft_running()) return false;
    const uint64_t last = kevoui_last_contact_ms().load();
    // Zero means that no request has been recorded yet. Without this check it would be read as a
    // contact in 1970.
    if (last == 0) return false;
    const uint64_t now = unix_time_ms();
    if (now == 0) return true;  // a clock before 1970
    // The clock may have been set back since the last contact. These are unsigned numbers, so
    // subtracting a later time from an earlier one would wrap to a huge value and read as
    // disconnected; such a contact counts as 0 ms old instead.
    const uint64_t elapsed = now > last ? now - last : 0;
    // The limit itself still counts: with a last contact at 100000, the mod is connected at 112000
    // and no longer at 112001.
    return elapsed <= 12'000;
}

void send_presence_text(const std::string& details) {
    // The trimmed text is copied into a string of its own, which can then be moved into the
    // command. "  In a world " is shown as "In a world", while an empty or all-blank text clears
    // the activity instead of showing a blank one.
    std::string t(trim(details));
    if (t.empty()) send_presence_command(PresenceClear{});
    else send_presence_command(PresenceSetActivity{std::move(t)});
}

}  // namespace

std::vector<CommandEntry> social_commands() {
    return {
        {"set_chat_conversations", [](AppContext&, const CommandCall& call, Responder respond) {
             // The elements stay generic JSON values, so this arm checks that the argument is a
             // list but not what each conversation holds.
             std::vector<json::Value> conversations;
             if (!take(CommandArgs(call), "conversations", conversations, respond)) return;
             set_chat_conversations(std::move(conversations));
             respond(std::string("null"));
         }},
        {"set_chat_history", [](AppContext&, const CommandCall& call, Responder respond) {
             CommandArgs args(call);
             std::string id;
             std::vector<json::Value> messages;
             // The || stops at the first failure, which has already sent the error. The second
             // take is then never tried, so a call with both arguments bad still gets exactly one
             // reply. The longer chains below rely on the same rule.
             if (!take(args, "conversationId", id, respond) || !take(args, "messages", messages, respond)) return;
             set_chat_history(id, std::move(messages));
             respond(std::string("null"));
         }},
        {"set_friends_cache", [](AppContext&, const CommandCall& call, Responder respond) {
             FriendsListData data;
             // The whole record is parsed before the cache is touched, so unreadable data leaves
             // the earlier friends list in place.
             if (!take(CommandArgs(call), "data", data, respond)) return;
             set_friends_cache(std::move(data));
             respond(std::string("null"));
         }},
        {"set_presence_roster", [](AppContext&, const CommandCall& call, Responder respond) {
             PresenceRoster data;
             if (!take(CommandArgs(call), "data", data, respond)) return;
             set_presence_roster(std::move(data));
             respond(std::string("null"));
         }},
        {"push_mod_notification", [](AppContext&, const CommandCall& call, Responder respond) {
             CommandArgs args(call);
             ModNotificationArgs a;
             // Only the kind and the message are required. The other eight may be absent and then
             // stay empty in the record, so push_mod_notification can tell a value that was not
             // sent from one such as false. Nothing is pushed unless the whole chain succeeds.
             if (!take(args, "kind", a.kind, respond) || !take(args, "message", a.message, respond) ||
                 !take_optional(args, "from", a.from, respond) ||
                 !take_optional(args, "username", a.username, respond) ||
                 !take_optional(args, "worldName", a.world_name, respond) ||
                 !take_optional(args, "joinHost", a.join_host, respond) ||
                 !take_optional(args, "joinPort", a.join_port, respond) ||
                 !take_optional(args, "ready", a.ready, respond) ||
                 !take_optional(args, "inviteId", a.invite_id, respond) ||
                 !take_optional(args, "payload", a.payload, respond))
                 return;
             respond(json::to_compact(push_mod_notification(a)));
         }},
        {"append_world_invite_log", [](AppContext&, const CommandCall& call, Responder respond) {
             CommandArgs args(call);
             std::string level, message;
             std::optional<std::string> detail;
             if (!take(args, "level", level, respond) || !take(args, "message", message, respond) ||
                 !take_optional(args, "detail", detail, respond))
                 return;
             // A successful append has no value to report, so it answers null; a failed one is
             // passed to the page as an error.
             respond(null_or_error(append_world_invite_log(level, message, detail)));
         }},
        {"write_world_invite_last_error", [](AppContext&, const CommandCall& call, Responder respond) {
             CommandArgs args(call);
             std::string stage, error, state;
             if (!take(args, "stage", stage, respond) || !take(args, "error", error, respond) ||
                 !take(args, "state", state, respond))
                 return;
             // Unlike the log append, this write has a result of its own, which becomes the reply.
             respond(reply_of(write_world_invite_last_error(stage, error, state)));
         }},
        {"get_world_invite_log_path", [](AppContext&, const CommandCall&, Responder respond) {
             respond(reply_of(get_world_invite_log_path()));
         }},
        {"get_world_invite_last_error_path", [](AppContext&, const CommandCall&, Responder respond) {
             respond(reply_of(get_world_invite_last_error_path()));
         }},
        {"set_discord_activity", [](AppContext&, const CommandCall& call, Responder respond) {
             std::string details;
             if (!take(CommandArgs(call), "details", details, respond)) return;
             // Blank details are accepted and have the same effect as clear_discord_activity. The
             // reply follows as soon as the command is sent and says nothing about whether Discord
             // showed it.
             send_presence_text(details);
             respond(std::string("null"));
         }},
        {"clear_discord_activity", [](AppContext&, const CommandCall&, Responder respond) {
             send_presence_command(PresenceClear{});
             respond(std::string("null"));
         }},
        {"set_discord_presence_hidden", [](AppContext&, const CommandCall& call, Responder respond) {
             bool hidden = false;
             if (!take(CommandArgs(call), "hidden", hidden, respond)) return;
             // Sends the switch to the presence worker only. The stored settings are not written
             // here, and the worker is told the stored hide_presence again at start-up and before
             // each save.
             send_presence_command(PresenceSetHidden{hidden});
             respond(std::string("null"));
         }},
        {"get_host_lan_port", [](AppContext&, const CommandCall&, Responder respond) {
             auto port = get_stored_lan_port();
             // No stored port is a normal state, not an error: the page gets null then, and an
             // object holding the port otherwise.
             respond(port ? json::to_compact(HostLanPortReply{*port}) : std::string("null"));
         }},
        {"get_guest_join_endpoint", [](AppContext&, const CommandCall&, Responder respond) {
             respond(json::to_compact(get_guest_join_endpoint()));
         }},
        {"get_lan_ipc_status", [](AppContext&, const CommandCall&, Responder respond) {
             respond(json::to_compact(lan_ipc_status()));
         }},
        {"get_kevoui_connected", [](AppContext&, const CommandCall&, Responder respond) {
             // The words true and false are already valid JSON, so no serializer is needed.
             respond(std::string(kevoui_connected() ? "true" : "false"));
         }},
        {"start_host_tcp_proxy", async_arm([](AppContext& app, const CommandCall&) -> CommandReply {
             // The four relay arms take no arguments. They use async_arm so that starting or
             // stopping a relay doesn't hold up the command thread, and the reply is sent when the
             // call returns, with null or its error.
             return null_or_error(start_host_tcp_proxy(app.shell));
         })},
        {"stop_host_tcp_proxy", async_arm([](AppContext& app, const CommandCall&) -> CommandReply {
             return null_or_error(stop_host_tcp_proxy(app.shell));
         })},
        {"start_guest_tcp_proxy", async_arm([](AppContext& app, const CommandCall&) -> CommandReply {
             return null_or_error(start_guest_tcp_proxy(app.shell));
         })},
        {"stop_guest_tcp_proxy", async_arm([](AppContext& app, const CommandCall&) -> CommandReply {
             return null_or_error(stop_guest_tcp_proxy(app.shell));
         })},
        {"set_relay_reads_paused", [](AppContext&, const CommandCall& call, Responder respond) {
             std::string side;
             bool paused = false;
             const CommandArgs args(call);
             if (!take(args, "side", side, respond) || !take(args, "paused", paused, respond)) return;
             // The side must match exactly: "host" and "guest" pass, while "Host" or an empty text
             // is refused with an error that quotes it. Both arguments have been read by now, and
             // a refused side returns before the null reply, so neither relay is changed and the
             // call is answered once.
             if (side == "host") set_host_relay_reads_paused(paused);
             else if (side == "guest") set_guest_relay_reads_paused(paused);
             else return respond(std::unexpected("side must be \"host\" or \"guest\", not \"" + side + "\""));
             respond(std::string("null"));
         }},
    };
}

}  // namespace qv
