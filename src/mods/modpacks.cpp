/*
 * Edits the stored modpacks and derives the mod lists and install folders that follow from them.
 * Changes run as lambdas inside update_mods_store, directly or through update_modpack, so lookup,
 * checks and edit work on one loaded store, and an error returned from the lambda leaves the file
 * as it was. Functions that return a modpack fill an outer variable in the lambda and hand it over
 * only once the save has succeeded. Local jar files are copied inside the lambda when cloning, but
 * deleted only after the save when a mod is removed.
 */
#include "mods/modpacks.h"

#include <algorithm>
#include <system_error>

#include "mods/local_mods.h"
#include "mods/mods_store.h"
#include "platform/os_error.h"
#include "platform/store_file.h"
#include "platform/unicode.h"
#include "platform/utf8.h"
#include "settings/instances.h"

namespace qv {

namespace {

using Fail = std::unexpected<std::string>;

Fail not_found() { return Fail(std::string(kModpackNotFound)); }

// Counts code points, not bytes: UTF-8 continuation bytes have the form 10xxxxxx, which the mask
// 0xC0 turns into 0x80, and are skipped. "é" is the two bytes C3 A9 and counts as 1.
size_t char_count(std::string_view s) {
    return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// Names compare byte for byte, so "Pack" and "pack" may both exist although slugify gives both
// "pack". Folder names are therefore not unique per modpack, which delete_local_copies has to
// allow for.
bool name_taken(const ModsStore& store, std::string_view name) {
    return std::any_of(store.modpacks.begin(), store.modpacks.end(), [&](const Modpack& m) { return m.name == name; });
}

// "{name} {n}" with the first n from 2 that no modpack has.
std::string numbered_free_name(const ModsStore& store, std::string_view name) {
    // Ends because the store is finite. With "Pack" and "Pack 2" present, "Pack" gives "Pack 3"; a
    // number already in the name is not parsed, so "Pack 2" gives "Pack 2 2".
    for (unsigned n = 2;; ++n) {
        std::string candidate = std::string(name) + " " + std::to_string(n);
        if (!name_taken(store, candidate)) return candidate;
    }
}

// "My Pack!" at stamp 1700000000000 becomes "custom-my-pack-1700000000000". The id also names the
// modpack's local-mods folder, so it has to stay one plain path component; slugify's output and a
// decimal stamp keep it so.
std::string new_modpack_id(std::string_view name) { return "custom-" + slugify(name) + "-" + modpack_id_stamp(); }

// The number is written out in the text, so it has to change together with kModpackNameMaxChars.
const std::string kNameTooLong = "Name is too long (max. 40 characters)";

// Changes one modpack found by id (the first with it).
ModsVoid update_modpack(std::string_view id, const std::function<ModsVoid(Modpack&)>& change) {
    // `m` points into the store loaded for this one call, so `change` must not keep the reference
    // beyond its return.
    return update_mods_store([&](ModsStore& store) -> ModsVoid {
        Modpack* m = find_modpack(store, id);
        if (!m) return not_found();
        return change(*m);
    });
}

// The result points into m.mods and is invalid once entries are added or erased. When a slug
// occurs twice, the first entry is the one found.
ModEntry* find_entry(Modpack& m, std::string_view slug) {
    for (auto& e : m.mods)
        if (e.slug == slug) return &e;
    return nullptr;
}

// The start of a modpack's install folder names, "<slug>[-performance]-",
// which the game version completes.
std::string folder_stem(const Modpack& m, bool performance) {
    // Works on a copy so the performance flag can be set freely. The empty version leaves the
    // closing "-" in place: "My Pack" gives "my-pack-" or "my-pack-performance-".
    Modpack as = m;
    as.performance_enabled = performance;
    return modpack_folder_name(as, "");
}

// A removed local mod's file: out of the local-mods folder, and out of every
// install folder of the active game directory named for the modpack as it is
// now ("<stem><version>"). A folder whose name another modpack's names fit
// as well or better (its stem is as long or longer) may be that modpack's: it
// is left for the next install there to tidy. Failures are ignored.
void delete_local_copies(const std::string& modpack_id, const std::string& stem,
                         const std::vector<std::string>& other_stems, const std::string& local_file) {
    // The stored name is joined to folder paths below, so it is checked before the first remove; a
    // refused name deletes nothing.
    if (!usable_stored_local_file(local_file)) return;
    std::error_code ec;
    if (auto dir = local_mods_dir(modpack_id)) fs::remove(*dir / local_file, ec);
    const fs::path root = active_game_dir() / std::string(kInstallFolderRoot);
    fs::directory_iterator it(root, ec), end;
    // Also the normal way out when nothing was ever installed and the root folder does not exist.
    if (ec) return;
    for (; it != end; it.increment(ec)) {
        // increment(ec) sets `ec` afresh on each step, so a failed remove in the body does not end
        // the walk; only a failure to read the directory does.
        if (ec) break;
        const std::string folder = utf8_lossy(it->path().filename().native());
        // At least one character of a version has to follow the stem. The stem "pack-" fits
        // "pack-1-21" and also "pack-performance-1-21".
        if (folder.size() <= stem.size() || !folder.starts_with(stem)) continue;
        // Example: for the stem "pack-", the folder "pack-2-1-21" fits too, but a modpack named
        // "Pack 2" has the longer stem "pack-2-", so the folder is skipped. Seen from "Pack 2",
        // the other stem "pack-" is shorter and does not protect it.
        if (std::any_of(other_stems.begin(), other_stems.end(), [&](const std::string& other) {
                return other.size() >= stem.size() && folder.starts_with(other);
            }))
            continue;
        const fs::path file = it->path() / local_file;
        if (path_exists(file)) fs::remove(file, ec);
    }
}

}  // namespace

const std::vector<ModEntry>& performance_bundle() {
    // Built once on the first call and kept until the program ends, so callers may hold the
    // returned reference.
    static const std::vector<ModEntry> bundle{
        new_mod_entry("lithium", "Lithium"),         new_mod_entry("ferrite-core", "FerriteCore"),
        new_mod_entry("modernfix", "ModernFix"),     new_mod_entry("entityculling", "EntityCulling"),
        new_mod_entry("krypton", "Krypton"),         new_mod_entry("immediatelyfast", "ImmediatelyFast"),
        new_mod_entry("c2me-fabric", "C2ME"),
    };
    return bundle;
}

std::vector<ModEntry> mods_with_performance_bundle(const Modpack& modpack) {
    // The bundle is added to a copy only. Its rows are never written into the modpack, so
    // switching the flag off needs no clean-up of the list.
    std::vector<ModEntry> mods = modpack.mods;
    if (!modpack.performance_enabled) return mods;
    for (const auto& row : performance_bundle()) {
        // Only the slug counts, not `enabled` or the version: a bundle mod the user has listed
        // keeps the user's own settings and is not added a second time.
        bool present = std::any_of(mods.begin(), mods.end(), [&](const ModEntry& e) { return e.slug == row.slug; });
        if (!present) mods.push_back(row);
    }
    return mods;
}

// Not purely a read: when the store file is missing, the load writes the built-in modpacks.
std::expected<ModsStore, std::string> list_modpacks() { return load_mods_store(); }

std::expected<Modpack, std::string> create_modpack(std::string_view raw_name) {
    // Trimmed before the checks, so outer blanks neither count towards the 40 characters nor make
    // " Pack " differ from "Pack".
    const std::string name(trim(raw_name));
    if (name.empty()) return Fail("Name cannot be empty");
    if (char_count(name) > kModpackNameMaxChars) return Fail(kNameTooLong);
    Modpack created;
    auto r = update_mods_store([&](ModsStore& store) -> ModsVoid {
        // Checked inside the lambda, under the store's lock, so two creations at the same time
        // cannot both find the name free.
        if (name_taken(store, name)) return Fail("A modpack with this name already exists");
        created = Modpack{new_modpack_id(name), name, ModpackBase::Custom, false, {}, {}};
        store.modpacks.push_back(created);
        return {};
    });
    if (!r) return std::unexpected(r.error());
    return created;
}

std::expected<Modpack, std::string> clone_modpack(std::string_view id) {
    Modpack clone;
    auto r = update_mods_store([&](ModsStore& store) -> ModsVoid {
        // `source` points into store.modpacks. The push_back at the end may move the vector's
        // elements, so everything needed from it has to be copied before that.
        const Modpack* source = find_modpack(store, id);
        if (!source) return not_found();
        clone.name = numbered_free_name(store, source->name);
        clone.id = new_modpack_id(clone.name);
        // Both folders are resolved before any file is copied, so an unusable id fails the clone
        // while there is nothing on disk to undo.
        auto from = local_mods_dir(source->id);
        if (!from) return Fail(from.error());
        auto to = local_mods_dir(clone.id);
        if (!to) return Fail(to.error());
        // Clones of built-in modpacks become Custom too, which lets delete_modpack accept them.
        clone.base = ModpackBase::Custom;
        clone.performance_enabled = source->performance_enabled;
        clone.mods = source->mods;
        clone.dependency_overrides = source->dependency_overrides;
        // Gives the clone its own copy of each local jar, so removing the mod from one modpack
        // does not take the file from the other. An entry whose file is missing or cannot be
        // copied stays listed as it was.
        for (auto& entry : clone.mods) {
            if (!entry.local_file || !usable_stored_local_file(*entry.local_file)) continue;
            const fs::path src = *from / *entry.local_file;
            if (!path_exists(src)) continue;
            const fs::path target = unique_local_mod_path(*to, *entry.local_file);
            std::error_code ec;
            // With copy_options::none an existing target is an error and is not overwritten.
            fs::copy_file(src, target, fs::copy_options::none, ec);
            if (ec) continue;
            const std::string stored = target.filename().string();
            // File name and slug change together, because the slug of a local mod contains its
            // file name: a copy stored as "x.jar" gets the slug "local:x.jar".
            entry.local_file = stored;
            entry.slug = "local:" + stored;
        }
        store.modpacks.push_back(clone);
        return {};
    });
    if (!r) return std::unexpected(r.error());
    return clone;
}

ModsVoid delete_modpack(std::string_view id) {
    return update_mods_store([&](ModsStore& store) -> ModsVoid {
        const Modpack* m = find_modpack(store, id);
        if (!m) return not_found();
        // The test goes by base and not by id, so created and cloned modpacks, which are Custom,
        // pass it.
        if (m->base != ModpackBase::Custom) return Fail("Default modpacks cannot be deleted");
        const std::string gone(id);
        // `m` points into this vector and must not be used after the erase.
        std::erase_if(store.modpacks, [&](const Modpack& p) { return p.id == gone; });
        // Keeps the active id pointing at an existing modpack. The fallback's built-in base is
        // Vulcan, so the check above refuses to delete it.
        if (store.active_modpack_id == gone) store.active_modpack_id = "default-vulcan";
        return {};
    });
}

std::expected<Modpack, std::string> import_shared_modpack(std::string_view raw_name,
                                                          const SharedModpackPayload& shared) {
    Modpack imported;
    auto r = update_mods_store([&](ModsStore& store) -> ModsVoid {
        std::string name(trim(raw_name));
        if (name.empty()) {
            name = "Shared Modpack";
        } else {
            // Numbered before the length check, so the suffix counts: a taken name of 39
            // characters grows to 41 with " 2" and is refused.
            if (name_taken(store, name)) name = numbered_free_name(store, name);
            if (char_count(name) > kModpackNameMaxChars) return Fail(kNameTooLong);
        }
        imported.id = new_modpack_id(name);
        imported.name = name;
        imported.base = shared.base;
        imported.performance_enabled = shared.performance_enabled;
        imported.dependency_overrides = shared.dependency_overrides;
        // A friend's local files never reach the store.
        for (const auto& e : shared.mods)
            if (!e.local_file && !e.slug.starts_with("local:")) imported.mods.push_back(e);
        store.modpacks.push_back(imported);
        // Unlike a created or cloned modpack, an imported one becomes active, in the same save
        // that adds it.
        store.active_modpack_id = imported.id;
        return {};
    });
    if (!r) return std::unexpected(r.error());
    return imported;
}

ModsVoid set_active_modpack(std::string_view id) {
    return update_mods_store([&](ModsStore& store) -> ModsVoid {
        if (!find_modpack(store, id)) return not_found();
        store.active_modpack_id = std::string(id);
        return {};
    });
}

ModsVoid set_modpack_performance(std::string_view modpack_id, bool enabled) {
    return update_modpack(modpack_id, [&](Modpack& m) -> ModsVoid {
        // The flag is part of the install folder's name, so later installs use a different folder
        // ("pack-performance-1-21" instead of "pack-1-21").
        m.performance_enabled = enabled;
        return {};
    });
}

ModsVoid set_dependency_override(std::string_view modpack_id, std::string_view project_key,
                                 std::string_view version_id) {
    return update_modpack(modpack_id, [&](Modpack& m) -> ModsVoid {
        // Replaces an earlier pin for the same project, so there is at most one per key.
        m.dependency_overrides.insert_or_assign(std::string(project_key), std::string(version_id));
        return {};
    });
}

ModsVoid clear_dependency_override(std::string_view modpack_id, std::string_view project_key) {
    return update_modpack(modpack_id, [&](Modpack& m) -> ModsVoid {
        // Clearing a project that has no pin is no error; the store is simply saved as it was.
        m.dependency_overrides.erase(std::string(project_key));
        return {};
    });
}

std::expected<fs::path, std::string> get_modpack_folder(const Modpack& modpack, std::string_view mc_version) {
    const std::string name = modpack_folder_name(modpack, mc_version);
    // modpack_folder_name has already turned ".", "/" and "\" of the version into "-". This check
    // refuses whatever else is no plain file name before it becomes part of a path.
    if (!is_plain_file_name(name)) return Fail("Invalid game version for a folder name: " + std::string(mc_version));
    const fs::path folder = active_game_dir() / std::string(kInstallFolderRoot) / name;
    if (auto r = create_dirs(folder); !r) return Fail(r.error());
    return folder;
}

ModsVoid add_mod_to_modpack(std::string_view modpack_id, const ModEntry& entry) {
    return update_modpack(modpack_id, [&](Modpack& m) -> ModsVoid {
        // An entry already there wins: its version and enabled state are kept, and the call still
        // succeeds.
        if (!find_entry(m, entry.slug)) m.mods.push_back(entry);
        return {};
    });
}

ModsVoid remove_mod_from_modpack(std::string_view modpack_id, std::string_view slug) {
    std::optional<ModEntry> removed;
    std::string stem;
    std::vector<std::string> other_stems;
    auto r = update_mods_store([&](ModsStore& store) -> ModsVoid {
        Modpack* m = find_modpack(store, modpack_id);
        if (!m) return not_found();
        // Copied before the erase below, because the file name is needed after the save. It stays
        // empty when no entry has the slug, and the call then succeeds without touching files.
        if (const ModEntry* e = find_entry(*m, slug)) removed = *e;
        stem = folder_stem(*m, m->performance_enabled);
        std::erase_if(m->mods, [&](const ModEntry& e) { return e.slug == slug; });
        // Both performance settings are taken for each other modpack, since its folders may date
        // from either one. Comparing addresses is sound here because only m->mods was changed, not
        // the vector of modpacks.
        for (const Modpack& other : store.modpacks)
            if (&other != m)
                for (bool performance : {false, true}) other_stems.push_back(folder_stem(other, performance));
        return {};
    });
    // Files are deleted only after a successful save; otherwise a failed save would leave an entry
    // whose jar is gone.
    if (!r) return r;
    if (removed && removed->local_file)
        delete_local_copies(std::string(modpack_id), stem, other_stems, *removed->local_file);
    return {};
}

ModsVoid set_mod_enabled(std::string_view modpack_id, std::string_view slug, bool enabled) {
    return update_modpack(modpack_id, [&](Modpack& m) -> ModsVoid {
        ModEntry* e = find_entry(m, slug);
        if (!e) return Fail(std::string(kModNotFound));
        e->enabled = enabled;
        return {};
    });
}

ModsVoid set_mod_version(std::string_view modpack_id, std::string_view slug,
                         const std::optional<std::string>& version_id) {
    return update_modpack(modpack_id, [&](Modpack& m) -> ModsVoid {
        ModEntry* e = find_entry(m, slug);
        if (!e) return Fail(std::string(kModNotFound));
        // An empty optional overwrites an earlier version, so the same call both pins and unpins.
        e->version_id = version_id;
        return {};
    });
}

}  // namespace qv
