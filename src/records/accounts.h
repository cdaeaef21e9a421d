#pragma once
// Records of the account store and the sign-in commands, with their JSON
// forms. The store is written pretty (two spaces); replies compact.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json.h"

namespace qv {

// One signed-in account. In memory the token fields hold the tokens; only the
// file holds them protected (the account store does the turning).
struct StoredAccount {
    std::string id;  // game profile id; the key, compared byte for byte
    std::string username;
    std::string msa_refresh_token;
    std::string mc_access_token;
    std::string mc_refresh_token;
    std::int64_t expires_at = 0;  // Unix seconds

    bool operator==(const StoredAccount&) const = default;
};

struct AccountStore {
    std::optional<std::string> active_account_id;
    std::vector<StoredAccount> accounts;

    bool operator==(const AccountStore&) const = default;
};

// One account as the front end sees it: never a token.
struct AccountListEntry {
    std::string id;
    std::string username;
    std::string avatar_url;  // always empty
};

struct AccountList {
    std::vector<AccountListEntry> accounts;
    std::optional<std::string> active_account_id;
};

struct LoginStarted {
    bool started = true;
};

// The answer to a poll: pending, an error message, or the new account.
struct LoginPollResult {
    enum class Status { Pending, Error, Success };
    Status status = Status::Pending;
    std::string message;      // Error
    AccountListEntry account;  // Success

    static LoginPollResult pending() { return {}; }
    static LoginPollResult error(std::string message) { return {Status::Error, std::move(message), {}}; }
    static LoginPollResult success(AccountListEntry account) { return {Status::Success, {}, std::move(account)}; }
};

struct SignalingLoginInfo {
    std::string username;
    std::string server_id;
};

// The part of an Xbox Live / XSTS error body that is read.
struct XboxErrorResponse {
    std::optional<std::int64_t> XErr;
};

json::Result<AccountStore> parse_account_store_json(std::string_view text);
// Pretty form of the file (tokens exactly as held by `store`).
std::string serialize_account_store(const AccountStore& store);

AccountListEntry make_account_list_entry(std::string id, std::string username);
std::string serialize_account_list_entry(const AccountListEntry& entry);
std::string serialize_account_list(const AccountList& list);
std::string serialize_login_started(const LoginStarted& started);
std::string serialize_login_poll_result(const LoginPollResult& result);
std::string serialize_signaling_login_info(const SignalingLoginInfo& info);

json::Result<XboxErrorResponse> parse_xbox_error_response_json(std::string_view text);

}  // namespace qv

namespace qv::json {
template <>
struct Record<StoredAccount> {
    static constexpr std::string_view name = "StoredAccount";
    static const std::vector<FieldDef<StoredAccount>>& fields();
};
template <>
struct Record<AccountStore> {
    static constexpr std::string_view name = "AccountStore";
    static const std::vector<FieldDef<AccountStore>>& fields();
};
template <>
struct Record<AccountListEntry> {
    static constexpr std::string_view name = "AccountListEntry";
    static const std::vector<FieldDef<AccountListEntry>>& fields();
};
template <>
struct Record<AccountList> {
    static constexpr std::string_view name = "AccountList";
    static const std::vector<FieldDef<AccountList>>& fields();
};
template <>
struct Record<LoginStarted> {
    static constexpr std::string_view name = "LoginStarted";
    static const std::vector<FieldDef<LoginStarted>>& fields();
};
template <>
struct Record<SignalingLoginInfo> {
    static constexpr std::string_view name = "SignalingLoginInfo";
    static const std::vector<FieldDef<SignalingLoginInfo>>& fields();
};
template <>
struct Record<XboxErrorResponse> {
    static constexpr std::string_view name = "XboxErrorResponse";
    static const std::vector<FieldDef<XboxErrorResponse>>& fields();
};
}  // namespace qv::json
