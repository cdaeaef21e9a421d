/*
 * Holds the key tables that drive the JSON reading and writing of the account records, and thin
 * functions that hand whole records to the json helpers. The text of the account file goes through
 * from_text into an AccountStore and comes back out through to_pretty, while replies go out
 * through to_compact. A poll result takes another path: its keys depend on the status, so it is
 * written key by key. Each table is a function-local static, built once on first use and then
 * shared by reference.
 */
#include "records/accounts.h"

namespace qv::json {

// The three token fields are written just as the record holds them, so any protection must be in
// place before the store is serialized.
const std::vector<FieldDef<StoredAccount>>& Record<StoredAccount>::fields() {
    static const std::vector<FieldDef<StoredAccount>> f{
        field("id", &StoredAccount::id),
        field("username", &StoredAccount::username),
        field("msa_refresh_token", &StoredAccount::msa_refresh_token),
        field("mc_access_token", &StoredAccount::mc_access_token),
        field("mc_refresh_token", &StoredAccount::mc_refresh_token),
        field("expires_at", &StoredAccount::expires_at),
    };
    return f;
}

// AsNull keeps the active_account_id key in the file, as null, when no account is active.
const std::vector<FieldDef<AccountStore>>& Record<AccountStore>::fields() {
    static const std::vector<FieldDef<AccountStore>> f{
        optional("active_account_id", &AccountStore::active_account_id, WriteNone::AsNull),
        field("accounts", &AccountStore::accounts),
    };
    return f;
}

// Whatever is listed here reaches the front end, so a token must not be added.
const std::vector<FieldDef<AccountListEntry>>& Record<AccountListEntry>::fields() {
    static const std::vector<FieldDef<AccountListEntry>> f{
        field("id", &AccountListEntry::id),
        field("username", &AccountListEntry::username),
        field("avatar_url", &AccountListEntry::avatar_url),
    };
    return f;
}

const std::vector<FieldDef<AccountList>>& Record<AccountList>::fields() {
    static const std::vector<FieldDef<AccountList>> f{
        field("accounts", &AccountList::accounts),
        optional("active_account_id", &AccountList::active_account_id, WriteNone::AsNull),
    };
    return f;
}

const std::vector<FieldDef<LoginStarted>>& Record<LoginStarted>::fields() {
    static const std::vector<FieldDef<LoginStarted>> f{
        field("started", &LoginStarted::started),
    };
    return f;
}

const std::vector<FieldDef<SignalingLoginInfo>>& Record<SignalingLoginInfo>::fields() {
    static const std::vector<FieldDef<SignalingLoginInfo>> f{
        field("username", &SignalingLoginInfo::username),
        field("server_id", &SignalingLoginInfo::server_id),
    };
    return f;
}

const std::vector<FieldDef<XboxErrorResponse>>& Record<XboxErrorResponse>::fields() {
    static const std::vector<FieldDef<XboxErrorResponse>> f{
        optional("XErr", &XboxErrorResponse::XErr, WriteNone::AsNull),
    };
    return f;
}

}  // namespace qv::json

namespace qv {

json::Result<AccountStore> parse_account_store_json(std::string_view text) {
    return json::from_text<AccountStore>(text);
}

std::string serialize_account_store(const AccountStore& store) { return json::to_pretty(store); }

// The braces fill the struct by position (id, username, avatar_url). All three are strings, so
// reordering the members would swap values without a compile error.
AccountListEntry make_account_list_entry(std::string id, std::string username) {
    return AccountListEntry{std::move(id), std::move(username), std::string()};
}

std::string serialize_account_list_entry(const AccountListEntry& entry) { return json::to_compact(entry); }

std::string serialize_account_list(const AccountList& list) { return json::to_compact(list); }

std::string serialize_login_started(const LoginStarted& started) { return json::to_compact(started); }

// Pending gives {"status":"pending"}; Error adds "message" and Success adds "account". A message
// held under another status is not written.
std::string serialize_login_poll_result(const LoginPollResult& result) {
    json::Writer w(false);
    w.begin_object();
    w.key("status");
    switch (result.status) {
    case LoginPollResult::Status::Pending:
        w.string("pending");
        break;
    case LoginPollResult::Status::Error:
        w.string("error");
        w.key("message");
        w.string(result.message);
        break;
    case LoginPollResult::Status::Success:
        w.string("success");
        w.key("account");
        // Written through the entry's own table into the same writer, so the account nests with
        // the keys id, username and avatar_url.
        json::write(w, result.account);
        break;
    }
    w.end_object();
    return w.take();
}

std::string serialize_signaling_login_info(const SignalingLoginInfo& info) { return json::to_compact(info); }

json::Result<XboxErrorResponse> parse_xbox_error_response_json(std::string_view text) {
    return json::from_text<XboxErrorResponse>(text);
}

}  // namespace qv
