/*
 * Moves accounts between the file, where tokens are sealed, and memory, where they are clear.
 * Loading reveals the tokens of every account and saving seals them again in a copy. Switching,
 * removing and adding accounts each pass a small edit to update_account_store(), which loads,
 * applies it and saves under one lock; an error at any of these steps is returned to the caller.
 */
#include "auth/accounts/account_store.h"

#include <mutex>

#include "auth/auth_text.h"
#include "platform/data_protection.h"
#include "platform/paths.h"
#include "platform/store_file.h"
#include "platform/store_lock.h"

namespace qv {

namespace {

namespace fs = std::filesystem;

// Runs `f` on the three tokens of each account and stops at the first error. Tokens visited before
// it stay changed, so a caller that can fail should work on a copy.
template <class F>
std::expected<void, std::string> for_each_token(AccountStore& store, F&& f) {
    for (auto& a : store.accounts)
        for (std::string* t : {&a.msa_refresh_token, &a.mc_access_token, &a.mc_refresh_token})
            if (auto r = f(*t); !r) return r;
    return {};
}

std::expected<AccountStore, std::string> parse_stored(std::string_view text) {
    // Checked before parsing, so a badly encoded file fails with this text and not with a JSON
    // error.
    if (auth::utf8_error(text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    return parse_account_store_json(text);
}

}  // namespace

fs::path accounts_file_path() { return paths::app_data_dir() / "accounts.json"; }

std::optional<std::string> account_store_reader_error() { return store_reader_error(accounts_file_path(), parse_stored); }

std::expected<std::string, std::string> protect_token(std::string_view token) {
    auto sealed = data_protection::protect(token);
    if (!sealed) return std::unexpected(sealed.error());
    return data_protection::base64_encode(*sealed);
}

std::string reveal_token(std::string_view stored) {
    // Decoding, unsealing and the UTF-8 check must all succeed. A clear token that happens to be
    // valid Base64 still comes back unchanged, because unsealing it fails.
    if (auto bytes = data_protection::base64_decode(stored))
        if (auto clear = data_protection::unprotect(*bytes))
            if (!auth::utf8_error(*clear)) return *clear;
    return std::string(stored);
}

std::expected<AccountStore, std::string> load_account_store() {
    const fs::path path = accounts_file_path();
    // Asked first, so that a missing file gives the empty store while a file that is there but
    // does not read goes on to the error below.
    if (!path_exists(path)) return AccountStore{};
    auto store = read_failing_store(path, parse_stored);
    if (!store) return std::unexpected(store.error());
    (void)for_each_token(*store, [](std::string& t) -> std::expected<void, std::string> {
        t = reveal_token(t);
        return {};
    });
    return store;
}

std::expected<void, std::string> save_account_store(const AccountStore& store) {
    const fs::path path = accounts_file_path();
    if (auto d = create_dirs(path.parent_path()); !d) return d;
    // Sealing is done on a copy: the caller's store keeps its clear tokens, even when a later
    // token cannot be sealed.
    AccountStore sealed = store;
    auto r = for_each_token(sealed, [](std::string& t) -> std::expected<void, std::string> {
        auto p = protect_token(t);
        if (!p) return std::unexpected(p.error());
        t = std::move(*p);
        return {};
    });
    // Leaves before the write, so a failed sealing keeps the old file as it was.
    if (!r) return r;
    return write_file_atomic(path, serialize_account_store(sealed), FileSecrecy::Secret);
}

std::expected<void, std::string> update_account_store(const AccountStoreChange& change) {
    // Held until the function returns, so it covers the save as well. Loading before taking it
    // could write back a state that another update has since replaced.
    auto lock = StoreLock::acquire(accounts_file_path(), FileSecrecy::Secret);
    if (!lock) return std::unexpected(lock.error());
    auto store = load_account_store();
    if (!store) return std::unexpected(store.error());
    if (auto c = change(*store); !c) return c;
    return save_account_store(*store);
}

std::expected<StoredAccount, std::string> get_active_account() {
    auto store = load_account_store();
    if (!store) return std::unexpected(store.error());
    if (!store->active_account_id) return std::unexpected(std::string(kNotSignedIn));
    for (const auto& a : store->accounts)
        if (a.id == *store->active_account_id) return a;
    return std::unexpected(std::string(kNotSignedIn));
}

std::expected<void, std::string> set_active_account(std::string_view id) {
    return update_account_store([&](AccountStore& store) -> std::expected<void, std::string> {
        // The id is looked up in the store just loaded under the lock, so an account removed a
        // moment ago cannot become active.
        for (const auto& a : store.accounts)
            if (a.id == id) {
                store.active_account_id = std::string(id);
                return {};
            }
        return std::unexpected(std::string(kAccountNotFound));
    });
}

std::expected<void, std::string> remove_account(std::string_view id) {
    return update_account_store([&](AccountStore& store) -> std::expected<void, std::string> {
        std::erase_if(store.accounts, [&](const StoredAccount& a) { return a.id == id; });
        // Without an active id this is false and nothing changes. The erase comes first, so
        // front() is an account that remains: with A, B and C stored and A active, removing A
        // makes B active.
        if (store.active_account_id == id) {
            if (store.accounts.empty()) store.active_account_id.reset();
            else store.active_account_id = store.accounts.front().id;
        }
        return {};
    });
}

std::expected<void, std::string> upsert_account(const StoredAccount& account) {
    return update_account_store([&](AccountStore& store) -> std::expected<void, std::string> {
        for (auto& a : store.accounts)
            if (a.id == account.id) {
                // The whole record is replaced, tokens included, so `account` must be complete and
                // not hold just the changed fields.
                a = account;
                return {};
            }
        store.accounts.push_back(account);
        return {};
    });
}

}  // namespace qv
