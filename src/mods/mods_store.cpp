/*
 * Loads, saves and edits the modpack file and derives folder names and ids from modpacks. An edit
 * takes the lock, loads through load_locked, runs the caller's function on that copy and saves it
 * only on success; a plain load needs the lock only to create a missing file. slugify feeds both
 * new ids and install folder names, so a change to it moves existing modpacks to other folders.
 */
#include "mods/mods_store.h"

#include <chrono>
#include <mutex>

#include "platform/path_component.h"
#include "platform/paths.h"
#include "platform/store_file.h"
#include "platform/store_lock.h"
#include "platform/unicode.h"
#include "platform/utf8.h"

namespace qv {

namespace {

std::expected<ModsStore, std::string> parse_stored(std::string_view text) {
    // The lossy conversion alters only text with invalid bytes, so any difference reveals them.
    // Refusing here keeps a later save from writing replacement characters over the user's data.
    if (utf8_lossy(text) != text) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    return parse_mods_store_json(text);
}

std::expected<ModsStore, std::string> read_store(const fs::path& path) { return read_failing_store(path, parse_stored); }

// Callers hold the store's lock: a missing store is written with the
// built-in modpacks.
std::expected<ModsStore, std::string> load_locked() {
    const fs::path path = mods_store_path();
    // Looked up again although load_mods_store has just checked: another holder of the lock may
    // have created the store in between, and the defaults must not overwrite it.
    if (path_exists(path)) return read_store(path);
    ModsStore store = default_mods_store();
    if (auto r = save_mods_store(store); !r) return std::unexpected(r.error());
    return store;
}

Modpack default_modpack(std::string id, std::string name, ModpackBase base, bool performance,
                        std::vector<ModEntry> mods) {
    return Modpack{std::move(id), std::move(name), base, performance, std::move(mods), {}};
}

}  // namespace

fs::path mods_store_path() { return paths::app_data_dir() / "modpacks.json"; }

// Uses the same parse function as read_store, so it reports the same contents as unreadable that
// the operations refuse.
std::optional<std::string> mods_store_reader_error() { return store_reader_error(mods_store_path(), parse_stored); }

ModsStore default_mods_store() {
    ModsStore store;
    store.modpacks.push_back(default_modpack("default-sodium", "Sodium", ModpackBase::Sodium, false,
                                             {new_mod_entry("sodium", "Sodium"), new_mod_entry("iris", "Iris")}));
    store.modpacks.push_back(default_modpack("default-vulcan", "Vulcan", ModpackBase::Vulcan, true,
                                             {new_mod_entry("vulkanmod", "VulkanMod")}));
    store.modpacks.push_back(default_modpack("default-custom", "Custom", ModpackBase::Custom, false, {}));
    // delete_modpack falls back to this same id, so the two places have to change together.
    store.active_modpack_id = "default-vulcan";
    return store;
}

std::expected<ModsStore, std::string> load_mods_store() {
    // Reading takes no lock (a rename keeps the file whole); writing the
    // built-in modpacks for a missing store is a change and does.
    if (const fs::path path = mods_store_path(); path_exists(path)) return read_store(path);
    auto lock = StoreLock::acquire(mods_store_path());
    if (!lock) return std::unexpected(lock.error());
    return load_locked();
}

std::expected<void, std::string> save_mods_store(const ModsStore& store) {
    const fs::path path = mods_store_path();
    // On a first start the application data folder may not exist yet, and the write needs it.
    if (auto r = create_dirs(path.parent_path()); !r) return r;
    return write_file_atomic(path, serialize_mods_store_pretty(store));
}

std::expected<void, std::string> update_mods_store(
    const std::function<std::expected<void, std::string>(ModsStore&)>& change) {
    // Held until the function returns, so the save below is still covered by it.
    auto lock = StoreLock::acquire(mods_store_path());
    if (!lock) return std::unexpected(lock.error());
    // load_locked and not load_mods_store, which would try to take the lock a second time when the
    // file is missing.
    auto store = load_locked();
    if (!store) return std::unexpected(store.error());
    // The edits were made to a local copy, so returning here drops them, even if `change` had
    // already altered something.
    if (auto r = change(*store); !r) return r;
    return save_mods_store(*store);
}

// The pointer leads into store.modpacks and is invalid once a modpack is added or erased.
Modpack* find_modpack(ModsStore& store, std::string_view id) {
    for (auto& m : store.modpacks)
        if (m.id == id) return &m;
    return nullptr;
}

ModEntry new_mod_entry(std::string slug, std::string title) {
    ModEntry e;
    e.slug = std::move(slug);
    e.title = std::move(title);
    return e;
}

// Example: "Café Mod!!" is lowered to "café mod!!"; the two bytes of "é" and the blank form one
// run, giving "caf-mod-", and the trim leaves "caf-mod".
std::string slugify(std::string_view text) {
    const std::string lower = to_lower(text);
    std::string out;
    bool copied_last = true;  // so that a leading run still gives one "-"
    for (char c : lower) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (keep) {
            out.push_back(c);
            copied_last = true;
        } else {
            // Every byte of a multi-byte character belongs to the same run.
            if (copied_last) out.push_back('-');
            copied_last = false;
        }
    }
    size_t b = out.find_first_not_of('-');
    // Nothing was kept, as with "!!!" or an empty text. Without this return, substr would throw
    // for the position npos.
    if (b == std::string::npos) return {};
    size_t e = out.find_last_not_of('-');
    return out.substr(b, e - b + 1);
}

// "Fast Pack" with the bundle on and version "1.21.1" gives "fast-pack-performance-1-21-1". An
// empty version leaves the name ending in "-", which folder_stem in modpacks.cpp relies on.
std::string modpack_folder_name(const Modpack& modpack, std::string_view mc_version) {
    std::string name = slugify(modpack.name);
    if (modpack.performance_enabled) name += "-performance";
    name += '-';
    for (char c : mc_version) name.push_back(c == '.' || c == '/' || c == '\\' ? '-' : c);
    return name;
}

std::expected<fs::path, std::string> local_mods_dir(std::string_view modpack_id) {
    // Checked before the join and before create_dirs, so an id from a hand-edited store cannot
    // create a folder elsewhere.
    if (!check_path_component(modpack_id)) return std::unexpected(std::string(kModpackNotFound));
    fs::path dir = paths::app_data_dir() / "local-mods" / std::string(modpack_id);
    if (auto r = create_dirs(dir); !r) return std::unexpected(r.error());
    return dir;
}

std::string modpack_id_stamp() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    // A clock set before 1970 would give a negative count, whose minus sign would end up in the
    // id.
    return std::to_string(ms < 0 ? 0 : ms);
}

}  // namespace qv
