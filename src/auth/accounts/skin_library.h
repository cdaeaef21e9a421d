#pragma once
// The skin library: "skin_library.json" in the application data folder, the
// skins each account has worn, uploaded or taken from another player.
//
// Every change loads the whole file, changes one account's list and writes
// the file whole (atomically), under the file's lock, so that overlapping
// skin commands never lose each other's changes. Only a missing file is an
// empty library; a file that cannot be read or parsed fails every operation
// with a text that names it (unreadable_store_error) and is never overwritten.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/skins.h"

namespace qv {

inline constexpr std::string_view kSavedSkinNotFound = "Saved skin not found";

std::filesystem::path skin_library_file_path();

// The library; empty when the file is missing (nothing is written then).
std::expected<LibraryStore, std::string> load_skin_library();

// Writes the whole library, creating the data folder when needed. Does not
// take the lock: changes go through the operations below.
std::expected<void, std::string> save_skin_library(const LibraryStore& store);

// Adds the skin at `url` to the account's list, or brings the listed entry up
// to date: a new variant (stored lower-cased), a non-empty head icon and a
// given source uuid replace the stored ones; label, id and added_at stay. The
// file is not rewritten when nothing changed. Returns the account's list.
std::expected<std::vector<SavedSkin>, std::string> upsert_saved_skin(std::string_view account_id,
                                                                     std::string_view label,
                                                                     std::string_view url,
                                                                     std::string_view variant,
                                                                     std::string_view head_icon,
                                                                     const std::optional<std::string>& source_uuid);

// The account's list (empty when it has none); never writes.
std::expected<std::vector<SavedSkin>, std::string> list_saved_skins(std::string_view account_id);

// Removes every entry with this id (an unlisted id is no error) and saves.
std::expected<std::vector<SavedSkin>, std::string> delete_saved_skin(std::string_view account_id,
                                                                     std::string_view skin_id);

// Relabels the first entry with this id; "Saved skin not found" (nothing
// written) when there is none.
std::expected<std::vector<SavedSkin>, std::string> rename_saved_skin_entry(std::string_view account_id,
                                                                           std::string_view skin_id,
                                                                           std::string_view new_label);

// Lower-case hexadecimal SHA-1 of the text's bytes: the id of a new entry.
std::string saved_skin_id(std::string_view url);

}  // namespace qv
