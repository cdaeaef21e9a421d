/*
 * Keeps the list of game directories and the active one in instances.json, and derives the data
 * folder in use from it. The commands that change the list take its lock, load it, edit that copy
 * and save it before the lock goes out of scope, so that two changes do not overwrite each other.
 * Plain reads skip the lock unless the file is missing. Loading also moves old data folders of the
 * listed directories, so even a read can change the disk.
 */
#include "settings/instances.h"

#include <chrono>
#include <mutex>

#include "port/shell.h"
#include "platform/paths.h"
#include "platform/store_file.h"
#include "platform/store_lock.h"
#include "platform/unicode.h"
#include "settings/data_folders.h"

namespace qv {

namespace {

constexpr const char* kNotFound = "Game directory not found.";
constexpr const char* kEmptyName = "Name cannot be empty.";

// Callers hold the list's lock (StoreLock).
std::expected<void, std::string> save_locked(const InstancesConfig& cfg) {
    fs::path path = instances_path();
    if (auto r = create_dirs(path.parent_path()); !r) return r;
    return write_file_atomic(path, json::to_pretty(cfg));
}

// Reads the list as it is stored; a missing list is the default one, written
// only when `write_missing` (the caller then holds the lock).
InstancesConfig read_list(bool write_missing) {
    fs::path path = instances_path();
    InstancesConfig cfg;
    if (!path_exists(path)) {
        cfg = default_instances();
        // A failed save is ignored: the caller still gets the default list, and the next load
        // under the lock tries again.
        if (write_missing) (void)save_locked(cfg);
    } else if (auto parsed = read_store_file(path, json::from_text<InstancesConfig>, OnUnreadable::UseDefaults); !parsed) {
        cfg = default_instances();  // kept aside before the next save replaces it
    } else {
        cfg = std::move(*parsed);
    }
    for (const auto& inst : cfg.instances) migrate_legacy_data_folder(inst.path);
    return cfg;
}

InstancesConfig load_locked() { return read_list(true); }

// The lock of one change of the list, or its error as a reply.
std::expected<StoreLock, std::string> lock_list() { return StoreLock::acquire(instances_path()); }

// The pointer leads into cfg.instances, so it is good only until an entry is added or removed;
// null means no such id.
GameInstance* find(InstancesConfig& cfg, const std::string& id) {
    for (auto& inst : cfg.instances)
        if (inst.id == id) return &inst;
    return nullptr;
}

void emit_changed(AppContext& app) { app.shell.emit("game-instance:changed", "null"); }

}  // namespace

fs::path instances_path() { return paths::app_data_dir() / "instances.json"; }

InstancesConfig default_instances() {
    return InstancesConfig{"default", {GameInstance{"default", ".minecraft", paths::default_minecraft_dir().string()}}};
}

InstancesConfig load_instances() {
    // Reading needs no lock; writing the default list for a missing file
    // does (without the lock, nothing is written).
    if (path_exists(instances_path())) return read_list(false);
    // read_list looks for the file again, so a list that someone else wrote before the lock was
    // obtained is read and not replaced by the default.
    auto lock = lock_list();
    return read_list(lock.has_value());
}

std::expected<void, std::string> save_instances(const InstancesConfig& cfg) {
    auto lock = lock_list();
    if (!lock) return std::unexpected(lock.error());
    // Written over unread: a damaged list is kept aside first.
    if (path_exists(instances_path())) (void)read_store_file(instances_path(), json::from_text<InstancesConfig>, OnUnreadable::UseDefaults);
    return save_locked(cfg);
}

fs::path active_game_dir() {
    InstancesConfig cfg = load_instances();
    if (cfg.instances.empty()) return paths::default_minecraft_dir();
    for (const auto& inst : cfg.instances)
        if (inst.id == cfg.active_id) return inst.path;
    // An active_id that matches no entry falls back to the first one.
    return cfg.instances.front().path;
}

fs::path kevo_data_dir() {
    fs::path dir = active_game_dir();
    // Loading has already tried the listed directories; this also covers the default directory
    // used when the list is empty.
    migrate_legacy_data_folder(dir);
    return dir / "kevo";
}

InstancesReply get_game_instances() { return load_instances(); }

InstancesReply set_active_game_instance(AppContext& app, const std::string& id) {
    auto lock = lock_list();
    if (!lock) return std::unexpected(lock.error());
    // Read under the lock, so the change builds on the latest stored list.
    InstancesConfig cfg = load_locked();
    if (!find(cfg, id)) return std::unexpected(kNotFound);
    cfg.active_id = id;
    if (auto r = save_locked(cfg); !r) return std::unexpected(r.error());
    // Sent after the save, so a listener that reads the list again finds the new id.
    emit_changed(app);
    return cfg;
}

InstancesReply add_game_instance(const std::string& name, const std::string& path) {
    std::string trimmed_name(trim(name));
    if (trimmed_name.empty()) return std::unexpected(kEmptyName);
    std::string trimmed_path(trim(path));
    fs::path dir(trimmed_path);
    // An empty path is not absolute either, so it ends here too.
    if (!dir.is_absolute()) return std::unexpected("Please choose an absolute folder path.");
    // Must come before create_dirs: once "kevo" exists the rename is skipped, and the old folder's
    // data would stay behind.
    migrate_legacy_data_folder(dir);
    if (auto r = create_dirs(dir / "kevo"); !r) return std::unexpected(r.error());
    if (auto r = create_dirs(dir / "quorvane-mods"); !r) return std::unexpected(r.error());

    auto lock = lock_list();
    if (!lock) return std::unexpected(lock.error());
    InstancesConfig cfg = load_locked();
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    uint64_t stamp = ms < 0 ? 0 : static_cast<uint64_t>(ms);
    // With inst-1000 and inst-1001 taken and the clock at 1000, the loop below ends at inst-1002.
    std::string id = "inst-" + std::to_string(stamp);
    // Two additions within one millisecond must not share an id.
    while (find(cfg, id)) id = "inst-" + std::to_string(++stamp);
    cfg.instances.push_back(GameInstance{id, trimmed_name, trimmed_path});
    if (auto r = save_locked(cfg); !r) return std::unexpected(r.error());
    return cfg;
}

InstancesReply rename_game_instance(const std::string& id, const std::string& name) {
    std::string trimmed_name(trim(name));
    if (trimmed_name.empty()) return std::unexpected(kEmptyName);
    auto lock = lock_list();
    if (!lock) return std::unexpected(lock.error());
    InstancesConfig cfg = load_locked();
    GameInstance* inst = find(cfg, id);
    if (!inst) return std::unexpected(kNotFound);
    inst->name = trimmed_name;
    if (auto r = save_locked(cfg); !r) return std::unexpected(r.error());
    return cfg;
}

InstancesReply remove_game_instance(AppContext& app, const std::string& id) {
    if (id == "default") return std::unexpected("The default .minecraft directory cannot be removed.");
    auto lock = lock_list();
    if (!lock) return std::unexpected(lock.error());
    InstancesConfig cfg = load_locked();
    // Checked before the lookup, so a list of one entry gives this message even for an unknown id.
    if (cfg.instances.size() <= 1) return std::unexpected("At least one game directory must remain.");
    auto it = std::find_if(cfg.instances.begin(), cfg.instances.end(),
                           [&](const GameInstance& i) { return i.id == id; });
    if (it == cfg.instances.end()) return std::unexpected(kNotFound);
    cfg.instances.erase(it);
    if (cfg.active_id == id) {
        // At least one entry is left after the erase, so front() exists. With entries a and b and
        // no "default", removing the active a makes b active.
        cfg.active_id = find(cfg, "default") ? std::string("default") : cfg.instances.front().id;
        emit_changed(app);
    }
    if (auto r = save_locked(cfg); !r) return std::unexpected(r.error());
    return cfg;
}

}  // namespace qv
