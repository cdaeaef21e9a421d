/*
 * Gives the social bridge's records their JSON form, and carries relay bytes as Base64 inside a
 * small JSON object. The records need only their tables, which the json templates look up by type
 * and which settle field by field whether a key may be missing. The byte payload has its own pair
 * of functions: the writer joins fixed text and Base64, and the reader recognises that form and
 * cuts the value out, leaving other spellings to the JSON parser and a file-local record. Both
 * reading paths end in base64::decode.
 */
#include "records/social.h"

#include "platform/base64.h"

namespace qv {

namespace {
// Holds the text while it is still encoded, between parsing and decoding.
struct TunnelBytesText {
    std::string bytes;
};
}  // namespace

}  // namespace qv

namespace qv::json {

// Defined in full here because its type is local to this file. It must stand before the first use
// of from_text<TunnelBytesText>, since a specialisation may not follow its own instantiation.
template <>
struct Record<TunnelBytesText> {
    // Errors name the record by this text, which differs from the struct's name.
    static constexpr std::string_view name = "TunnelBytesPayload";
    static const std::vector<FieldDef<TunnelBytesText>>& fields() {
        static const std::vector<FieldDef<TunnelBytesText>> f{field("bytes", &TunnelBytesText::bytes)};
        return f;
    }
};

const std::vector<FieldDef<FriendUsernamePayload>>& Record<FriendUsernamePayload>::fields() {
    // All four keys fill the same member: {"player":"abc"} gives the username "abc".
    static const std::vector<FieldDef<FriendUsernamePayload>> f{
        with_aliases(field("username", &FriendUsernamePayload::username), {"friend", "name", "player"}),
    };
    return f;
}

const std::vector<FieldDef<LanPortPayload>>& Record<LanPortPayload>::fields() {
    static const std::vector<FieldDef<LanPortPayload>> f{
        field("port", &LanPortPayload::port),
        field("world_name", &LanPortPayload::world_name),
    };
    return f;
}

// A missing accept reads as false, so a reply without it never counts as consent.
const std::vector<FieldDef<JoinRequestResponsePayload>>& Record<JoinRequestResponsePayload>::fields() {
    static const std::vector<FieldDef<JoinRequestResponsePayload>> f{
        field("username", &JoinRequestResponsePayload::username),
        defaulted("accept", &JoinRequestResponsePayload::accept, false),
    };
    return f;
}

// No key is required: {} reads as three empty texts and not joinable.
const std::vector<FieldDef<ModPresencePayload>>& Record<ModPresencePayload>::fields() {
    static const std::vector<FieldDef<ModPresencePayload>> f{
        defaulted("state", &ModPresencePayload::state, std::string()),
        defaulted("detail", &ModPresencePayload::detail, std::string()),
        defaulted("version", &ModPresencePayload::version, std::string()),
        defaulted("joinable", &ModPresencePayload::joinable, false),
    };
    return f;
}

const std::vector<FieldDef<ModFriendActionEvent>>& Record<ModFriendActionEvent>::fields() {
    static const std::vector<FieldDef<ModFriendActionEvent>> f{
        field("action", &ModFriendActionEvent::action),
        field("username", &ModFriendActionEvent::username),
    };
    return f;
}

// The payload is a raw json::Value, so its inner form is checked by no table here.
const std::vector<FieldDef<ModChatActionEvent>>& Record<ModChatActionEvent>::fields() {
    static const std::vector<FieldDef<ModChatActionEvent>> f{
        field("action", &ModChatActionEvent::action),
        field("payload", &ModChatActionEvent::payload),
    };
    return f;
}

const std::vector<FieldDef<ModUsernameEvent>>& Record<ModUsernameEvent>::fields() {
    static const std::vector<FieldDef<ModUsernameEvent>> f{field("username", &ModUsernameEvent::username)};
    return f;
}

// A missing list reads as empty. Entries stay raw values, so keys this program does not know
// survive from reading to writing.
const std::vector<FieldDef<FriendsListData>>& Record<FriendsListData>::fields() {
    using L = std::vector<Value>;
    static const std::vector<FieldDef<FriendsListData>> f{
        defaulted("friends", &FriendsListData::friends, L{}),
        defaulted("incoming", &FriendsListData::incoming, L{}),
        defaulted("outgoing", &FriendsListData::outgoing, L{}),
        defaulted("blocked", &FriendsListData::blocked, L{}),
    };
    return f;
}

// With {} the roster is unsynced and empty, which synced keeps apart from a roster that is known
// and has nobody in it.
const std::vector<FieldDef<PresenceRoster>>& Record<PresenceRoster>::fields() {
    static const std::vector<FieldDef<PresenceRoster>> f{
        defaulted("synced", &PresenceRoster::synced, false),
        defaulted("generation", &PresenceRoster::generation, uint64_t{0}),
        defaulted("session", &PresenceRoster::session, uint64_t{0}),
        defaulted("uuids", &PresenceRoster::uuids, std::vector<std::string>{}),
    };
    return f;
}

const std::vector<FieldDef<ModNotification>>& Record<ModNotification>::fields() {
    using N = ModNotification;
    // Omit goes by absence, not by value: a ready of false is written, a ready of none is not. A
    // notification with no optional set has four keys: id, type, message and created_at.
    constexpr auto O = WriteNone::Omit;
    static const std::vector<FieldDef<N>> f{
        field("id", &N::id),
        field("type", &N::type),
        field("message", &N::message),
        optional("from", &N::from, O),
        optional("username", &N::username, O),
        optional("world_name", &N::world_name, O),
        optional("join_host", &N::join_host, O),
        optional("join_port", &N::join_port, O),
        optional("ready", &N::ready, O),
        optional("invite_id", &N::invite_id, O),
        optional("payload", &N::payload, O),
        field("created_at", &N::created_at),
    };
    return f;
}

const std::vector<FieldDef<ModNotificationsReply>>& Record<ModNotificationsReply>::fields() {
    static const std::vector<FieldDef<ModNotificationsReply>> f{
        field("notifications", &ModNotificationsReply::notifications)};
    return f;
}

// The host initialiser in the struct is no fallback for reading; both keys must be in the JSON.
const std::vector<FieldDef<GuestJoinEndpoint>>& Record<GuestJoinEndpoint>::fields() {
    static const std::vector<FieldDef<GuestJoinEndpoint>> f{
        field("host", &GuestJoinEndpoint::host),
        field("port", &GuestJoinEndpoint::port),
    };
    return f;
}

const std::vector<FieldDef<HostLanPortReply>>& Record<HostLanPortReply>::fields() {
    static const std::vector<FieldDef<HostLanPortReply>> f{field("port", &HostLanPortReply::port)};
    return f;
}

const std::vector<FieldDef<ProxyStoppedEvent>>& Record<ProxyStoppedEvent>::fields() {
    static const std::vector<FieldDef<ProxyStoppedEvent>> f{field("reason", &ProxyStoppedEvent::reason)};
    return f;
}

const std::vector<FieldDef<LanIpcStatus>>& Record<LanIpcStatus>::fields() {
    using S = LanIpcStatus;
    // The last three keys are in camel case, unlike their members. Without a holder, holderUid is
    // left out while holderAccount is still written, as an empty text.
    static const std::vector<FieldDef<S>> f{
        field("port", &S::port),
        field("serving", &S::serving),
        field("held", &S::held),
        field("error", &S::error),
        optional("holderUid", &S::holder_uid, WriteNone::Omit),
        field("holderAccount", &S::holder_account),
        field("holderIsOwnUser", &S::holder_is_own_user),
    };
    return f;
}

}  // namespace qv::json

namespace qv {

std::expected<std::string, std::string> parse_tunnel_bytes_payload_json(std::string_view text) {
    // Fast path for the form every writer produces: {"bytes":"<base64>"}.
    // Base64 has no character that JSON escapes, so the text between the
    // quotes is the value itself.
    constexpr std::string_view head = R"({"bytes":")";
    // This tests only the two ends, so {"bytes":"QUI=","x":"y"} passes too; the search for a quote
    // below is what sends it to the parser.
    if (text.starts_with(head) && text.ends_with("\"}")) {
        // For {"bytes":"QUI="} the text has 16 characters, the head 10 and the tail 2, which
        // leaves the 4 of QUI=, decoded to "AB". The view points into text, so nothing is copied
        // before decoding.
        std::string_view inner = text.substr(head.size(), text.size() - head.size() - 2);
        // Two single-character finds (memchr) rather than find_first_of,
        // which tests every byte against a set: this runs on every relayed chunk.
        if (inner.find('"') == std::string_view::npos && inner.find('\\') == std::string_view::npos)
            return base64::decode(inner);
    }
    // Takes what the fast path passes over, such as a space after the colon, further keys or
    // escapes.
    auto rec = json::from_text<TunnelBytesText>(text);
    if (!rec) return std::unexpected(rec.error());
    // The parser has undone any escapes by now: a slash written as \/ is a plain slash again, as
    // the decoder needs.
    return base64::decode(rec->bytes);
}

// Keep this spelling in step with the head in the reader. Another valid one, say with a space
// after the colon, would still be read, but through the full parser for each chunk.
std::string write_tunnel_bytes_payload_json(std::string_view bytes) {
    std::string out = R"({"bytes":")";
    out += base64::encode(bytes);
    out += "\"}";
    return out;
}

}  // namespace qv
