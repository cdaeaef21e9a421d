// Arms of the skin, cape, head-icon and player-search commands. Their bodies
// wait on the network and decode images from start to end; async_arm runs
// each whole call on the blocking pool.
#include "app/command_args.h"
#include "app/commands.h"
#include "auth/accounts/skin_editor.h"
#include "auth/mojang/player_search.h"
#include "auth/skin/skin_head.h"

namespace qv {

namespace {

// The shared ending of the commands that answer with the editor state. Because a change replies
// with a whole state, the page can redraw from the reply without asking get_skin_editor_state
// again.
CommandReply state_reply(const std::expected<SkinEditorState, std::string>& r) {
    if (!r) return std::unexpected(r.error());
    return serialize_skin_editor_state(*r);
}

// The arguments of apply_skin and save_skin_only, read in declared order.
struct SkinByUrlArgs {
    // The order of these fields matters: skin_by_url_args fills them by position, and neighbouring
    // fields have the same type, so reordering them would compile and swap the values.
    std::string url, variant;
    std::optional<std::string> source_username, source_uuid;
};

// Stops at the first argument that can't be read and returns its error, so the commands using it
// do nothing on a malformed call. An absent source name or UUID is no failure and stays an empty
// optional.
std::expected<SkinByUrlArgs, std::string> skin_by_url_args(const CommandCall& call) {
    CommandArgs args(call);
    auto url = args.required<std::string>("url");
    if (!url) return std::unexpected(url.error());
    auto variant = args.required<std::string>("variant");
    if (!variant) return std::unexpected(variant.error());
    auto source_username = args.optional<std::string>("sourceUsername");
    if (!source_username) return std::unexpected(source_username.error());
    auto source_uuid = args.optional<std::string>("sourceUuid");
    if (!source_uuid) return std::unexpected(source_uuid.error());
    return SkinByUrlArgs{std::move(*url), std::move(*variant), std::move(*source_username), std::move(*source_uuid)};
}

}  // namespace

std::vector<CommandEntry> skin_commands() {
    return {
        {"get_skin_editor_state", async_arm([](AppContext&, const CommandCall&) {
             // This lambda needs no declared return type, since its only return is already a
             // CommandReply. Arms that also return std::unexpected must declare it, or the
             // differing return types would not compile.
             return state_reply(get_skin_editor_state());
         })},
        {"get_skin_head", async_arm([](AppContext&, const CommandCall& call) -> CommandReply {
             auto id = CommandArgs(call).required<std::string>("id");
             // The id is required even for the player's own head; this arm has no fallback to a
             // current account.
             if (!id) return std::unexpected(id.error());
             auto head = get_skin_head(*id);
             return reply_of(head);
         })},
        {"search_player", async_arm([](AppContext&, const CommandCall& call) -> CommandReply {
             auto username = CommandArgs(call).required<std::string>("username");
             if (!username) return std::unexpected(username.error());
             auto found = search_player(*username);
             // The result is unpacked by hand because a found player goes through its own
             // serializer, while an error is passed on as it is.
             if (!found) return std::unexpected(found.error());
             return serialize_player_search_result(*found);
         })},
        {"apply_skin", async_arm([](AppContext&, const CommandCall& call) -> CommandReply {
             auto a = skin_by_url_args(call);
             if (!a) return std::unexpected(a.error());
             // Variant and source values go on just as the page sent them; this arm checks only
             // that they could be read, not what they say.
             return state_reply(apply_skin(a->url, a->variant, a->source_username, a->source_uuid));
         })},
        {"save_skin_only", async_arm([](AppContext&, const CommandCall& call) -> CommandReply {
             auto a = skin_by_url_args(call);
             if (!a) return std::unexpected(a.error());
             // Takes the same arguments as apply_skin, in the same order, and differs only in the
             // function called. A change to skin_by_url_args therefore changes both commands.
             return state_reply(save_skin_only(a->url, a->variant, a->source_username, a->source_uuid));
         })},
        {"apply_cape", async_arm([](AppContext&, const CommandCall& call) -> CommandReply {
             // The only argument of this group's single-argument commands that may be missing.
             // Without "capeId" the call still goes through, and apply_cape receives an empty
             // optional and decides what that means.
             auto cape_id = CommandArgs(call).optional<std::string>("capeId");
             if (!cape_id) return std::unexpected(cape_id.error());
             return state_reply(apply_cape(*cape_id));
         })},
        {"upload_skin", async_arm([](AppContext&, const CommandCall& call) -> CommandReply {
             // All three strings are read before anything is uploaded, so a call with good image
             // data but no label fails without touching the account. The data is handed on still
             // in base64; no decoding happens in this arm.
             CommandArgs args(call);
             auto data = args.required<std::string>("dataBase64");
             if (!data) return std::unexpected(data.error());
             auto variant = args.required<std::string>("variant");
             if (!variant) return std::unexpected(variant.error());
             auto label = args.required<std::string>("label");
             if (!label) return std::unexpected(label.error());
             return state_reply(upload_skin(*data, *variant, *label));
         })},
        {"rename_saved_skin", async_arm([](AppContext&, const CommandCall& call) -> CommandReply {
             CommandArgs args(call);
             auto skin_id = args.required<std::string>("skinId");
             if (!skin_id) return std::unexpected(skin_id.error());
             // A missing label is refused here, but an empty one counts as given and reaches
             // rename_saved_skin.
             auto new_label = args.required<std::string>("newLabel");
             if (!new_label) return std::unexpected(new_label.error());
             return state_reply(rename_saved_skin(*skin_id, *new_label));
         })},
        {"remove_saved_skin", async_arm([](AppContext&, const CommandCall& call) -> CommandReply {
             auto skin_id = CommandArgs(call).required<std::string>("skinId");
             if (!skin_id) return std::unexpected(skin_id.error());
             return state_reply(remove_saved_skin(*skin_id));
         })},
    };
}

}  // namespace qv
