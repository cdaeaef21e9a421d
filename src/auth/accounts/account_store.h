#pragma once
// The account store: "accounts.json" in the application data folder, the one
// place where tokens live between runs. The file holds every token sealed by
// platform/data_protection (as Base64 text); in memory the records hold the
// tokens themselves. A store written by an older build with clear tokens is
// read as it is and sealed at its next save.
//
// Changes go through update_account_store(): load, change and save under the
// store file's lock, so that a switch, a removal, a sign-in and the refresh
// pass never undo each other. The lock is never held across a network
// request: callers that need the network work on a snapshot and apply their
// result in a later update.
//
// Only a missing file is an empty store. A file that cannot be read or parsed
// fails every operation with a text that names it (unreadable_store_error)
// and is never overwritten.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "records/accounts.h"

namespace qv {

inline constexpr std::string_view kNotSignedIn = "Not signed in";
inline constexpr std::string_view kAccountNotFound = "Account not found";

std::filesystem::path accounts_file_path();

// The reader's own text while the store's file is there and does not read.
std::optional<std::string> account_store_reader_error();

// The store with clear tokens; the empty store when the file is missing.
std::expected<AccountStore, std::string> load_account_store();

// Writes the whole store (tokens sealed, file mode 0600). Does not take the
// lock: code that changes the store uses update_account_store().
std::expected<void, std::string> save_account_store(const AccountStore& store);

// Loads, lets `change` edit the store and saves it, all under the store's
// lock. When `change` fails nothing is written and its text is the result.
using AccountStoreChange = std::function<std::expected<void, std::string>(AccountStore&)>;
std::expected<void, std::string> update_account_store(const AccountStoreChange& change);

// The first account whose id is the active id; "Not signed in" when there is
// no active id or it names no stored account.
std::expected<StoredAccount, std::string> get_active_account();

// "Account not found" (and nothing written) for an unknown id.
std::expected<void, std::string> set_active_account(std::string_view id);

// Drops every account with this id; when it was the active one, the first
// remaining account becomes active. An unknown id is no error.
std::expected<void, std::string> remove_account(std::string_view id);

// Replaces the first account with the same id in its place, else appends.
// The active id is left alone.
std::expected<void, std::string> upsert_account(const StoredAccount& account);

// The stored form of one token, and back. reveal_token() gives the stored
// text itself when it is not a value sealed for this user.
std::expected<std::string, std::string> protect_token(std::string_view token);
std::string reveal_token(std::string_view stored);

}  // namespace qv
