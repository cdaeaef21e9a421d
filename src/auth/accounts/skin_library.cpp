/*
 * Keeps the saved skins of each account in one JSON file. Adding, deleting and renaming share one
 * sequence: take the lock, load the store, edit the account's list in memory, save, and return a
 * copy of the list. A step that fails returns before the save, so the file stays as it was. Adding
 * finds an entry by its URL, while deleting and renaming go by its id.
 */
#include "auth/accounts/skin_library.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "platform/digest.h"
#include "platform/paths.h"
#include "platform/store_file.h"
#include "platform/store_lock.h"
#include "platform/unicode.h"

namespace qv {

namespace {

std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::filesystem::path skin_library_file_path() { return paths::app_data_dir() / "skin_library.json"; }

// Depends on the URL's bytes alone, so two accounts with the same skin share an id; an id is
// therefore looked up together with an account.
std::string saved_skin_id(std::string_view url) { return sha1_hex(url); }

std::expected<LibraryStore, std::string> load_skin_library() {
    const auto path = skin_library_file_path();
    // Tested first because read_failing_store would turn a missing file into an error, and a first
    // start has none.
    if (!path_exists(path)) return LibraryStore{};
    return read_failing_store(path, parse_skin_library_json);
}

std::expected<void, std::string> save_skin_library(const LibraryStore& store) {
    const auto path = skin_library_file_path();
    if (auto r = create_dirs(path.parent_path()); !r) return r;
    return write_file_atomic(path, serialize_skin_library(store));
}

std::expected<std::vector<SavedSkin>, std::string> upsert_saved_skin(std::string_view account_id,
                                                                     std::string_view label,
                                                                     std::string_view url,
                                                                     std::string_view variant,
                                                                     std::string_view head_icon,
                                                                     const std::optional<std::string>& source_uuid) {
    // Taken before the load and held until the function returns. Loading first would let another
    // writer save in between, and its change would then be overwritten.
    auto lock = StoreLock::acquire(skin_library_file_path());
    if (!lock) return std::unexpected(lock.error());
    auto store = load_skin_library();
    if (!store) return std::unexpected(store.error());
    // Creates an empty list for an account the store does not know yet. It refers into `store`, so
    // the returns below copy it.
    auto& list = store->by_account[std::string(account_id)];
    const std::string lower_variant = to_lower(variant);

    // The URL decides, not the label: the same skin taken from two players stays one entry under
    // the first label.
    auto it = std::find_if(list.begin(), list.end(), [&](const SavedSkin& s) { return s.url == url; });
    if (it != list.end()) {
        bool changed = false;
        if (it->variant != lower_variant) {
            it->variant = lower_variant;
            changed = true;
        }
        // An empty icon means it could not be made this time, so it must not replace a good one.
        if (!head_icon.empty() && it->head_icon != head_icon) {
            it->head_icon = std::string(head_icon);
            changed = true;
        }
        if (source_uuid && it->source_uuid != source_uuid) {
            it->source_uuid = source_uuid;
            changed = true;
        }
        // The usual way out, since every load of the editor state upserts the worn skin.
        if (!changed) return list;
    } else {
        list.push_back(SavedSkin{saved_skin_id(url), std::string(label), std::string(url), lower_variant,
                                 std::string(head_icon), source_uuid, unix_now()});
    }
    if (auto r = save_skin_library(*store); !r) return std::unexpected(r.error());
    return list;
}

std::expected<std::vector<SavedSkin>, std::string> list_saved_skins(std::string_view account_id) {
    // Takes no lock: the file is replaced atomically, so a reader sees the old or the new content,
    // not a mixture.
    auto store = load_skin_library();
    if (!store) return std::unexpected(store.error());
    auto it = store->by_account.find(std::string(account_id));
    if (it == store->by_account.end()) return std::vector<SavedSkin>{};
    return it->second;
}

std::expected<std::vector<SavedSkin>, std::string> delete_saved_skin(std::string_view account_id,
                                                                     std::string_view skin_id) {
    auto lock = StoreLock::acquire(skin_library_file_path());
    if (!lock) return std::unexpected(lock.error());
    auto store = load_skin_library();
    if (!store) return std::unexpected(store.error());
    auto& list = store->by_account[std::string(account_id)];
    // Saved even if nothing matched, in which case the list is written back as it was.
    std::erase_if(list, [&](const SavedSkin& s) { return s.id == skin_id; });
    if (auto r = save_skin_library(*store); !r) return std::unexpected(r.error());
    return list;
}

std::expected<std::vector<SavedSkin>, std::string> rename_saved_skin_entry(std::string_view account_id,
                                                                           std::string_view skin_id,
                                                                           std::string_view new_label) {
    auto lock = StoreLock::acquire(skin_library_file_path());
    if (!lock) return std::unexpected(lock.error());
    auto store = load_skin_library();
    if (!store) return std::unexpected(store.error());
    auto& list = store->by_account[std::string(account_id)];
    auto it = std::find_if(list.begin(), list.end(), [&](const SavedSkin& s) { return s.id == skin_id; });
    // Returns before the save, so an empty list created above for an unknown account does not
    // reach the file.
    if (it == list.end()) return std::unexpected(std::string(kSavedSkinNotFound));
    it->label = std::string(new_label);
    if (auto r = save_skin_library(*store); !r) return std::unexpected(r.error());
    return list;
}

}  // namespace qv
