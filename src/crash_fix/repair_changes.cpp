/*
 * Works out what a repair changed and puts single values back. capture_repair_state takes the
 * state before and after, and diff_repair_state compares the two in JSON form, giving one
 * CrashFixChange per differing value with a pointer to it, its old value and its new one. For an
 * undo, current_value reads what a record holds now at that pointer and give_back writes the old
 * value into it. Null means "not there" in both directions. give_back alters just the record it is
 * handed, so loading and saving are the caller's part.
 */
#include "crash_fix/repair_changes.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "mods/mods_store.h"
#include "settings/instances.h"
#include "settings/settings_store.h"

namespace qv {

namespace {

using Pointer = json::Value::json_pointer;
using Result = std::expected<void, std::string>;

// The settings a repair step may set; the others are the player's alone.
constexpr std::array<std::string_view, 5> kRepairSettings{"ram_gb", "selected_version", "java_major_version",
                                                          "java_executable", "version_jvm_args"};
// Maps whose entries count one by one.
constexpr std::array<std::string_view, 2> kMaps{"version_jvm_args", "dependency_overrides"};

// Goes through the serialized text, so values are compared in the form the serializer writes. Text
// that does not parse gives null.
template <class T>
json::Value to_value(const T& record) {
    return json::parse(json::to_compact(record)).value_or(json::Value());
}

// Built key by key so that special characters are escaped: "a/b" inside "version_jvm_args" becomes
// "/version_jvm_args/a~1b". Joined as plain text it would read as three keys.
std::string pointer_to(std::string_view key, std::optional<std::string_view> inner = std::nullopt) {
    Pointer p = Pointer() / std::string(key);
    if (inner) p /= std::string(*inner);
    return p.to_string();
}

// A missing key and a stored null give the same answer, so the comparison does not report a field
// that merely went from one to the other.
json::Value value_at(const json::Value& object, std::string_view key) {
    auto it = object.find(key);
    return it == object.end() ? json::Value() : *it;
}

// Every key of the two objects (or only `only`), a map one entry at a time.
void diff_objects(std::vector<CrashFixChange>& out, const std::string& store, const std::string& scope,
                  const json::Value& before, const json::Value& after, const std::vector<std::string_view>& only) {
    for (std::string_view key : only) {
        const json::Value b = value_at(before, key), a = value_at(after, key);
        if (b == a) continue;
        // Going from {"1.20": "A", "1.21": "B"} to {"1.21": "C"} gives two changes: "1.20" from
        // "A" to null, and "1.21" from "B" to "C". The first loop finds removed and altered
        // entries, the second just added ones, so no entry is listed twice.
        if (std::find(kMaps.begin(), kMaps.end(), key) != kMaps.end()) {
            // Stands in for a map that is absent on one side, so its entries still count one by
            // one. It must outlive the two references below.
            const json::Value none = json::Value::object();
            const json::Value& bm = b.is_object() ? b : none;
            const json::Value& am = a.is_object() ? a : none;
            for (const auto& [inner, value] : bm.items())
                if (value_at(am, inner) != value)
                    out.push_back({store, scope, pointer_to(key, inner), value, value_at(am, inner), std::nullopt, std::nullopt});
            for (const auto& [inner, value] : am.items())
                if (!bm.contains(inner))
                    out.push_back({store, scope, pointer_to(key, inner), json::Value(), value, std::nullopt, std::nullopt});
            continue;
        }
        out.push_back({store, scope, pointer_to(key), b, a, std::nullopt, std::nullopt});
    }
}

// The views point into the keys of the two objects, so both must stay alive and unchanged while
// the result is used.
std::vector<std::string_view> keys_of(const json::Value& a, const json::Value& b) {
    std::vector<std::string_view> keys;
    for (const json::Value* o : {&a, &b})
        for (const auto& [key, value] : o->items())
            if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    return keys;
}

// The pointer leads into the pack's own list and goes stale once that list changes.
const ModEntry* find_mod(const Modpack& pack, std::string_view slug) {
    auto it = std::find_if(pack.mods.begin(), pack.mods.end(), [&](const ModEntry& m) { return m.slug == slug; });
    return it == pack.mods.end() ? nullptr : &*it;
}

void diff_modpack(std::vector<CrashFixChange>& out, const Modpack& before, const Modpack& after) {
    json::Value b = to_value(before), a = to_value(after);
    // The mods are compared by slug further down, and the id is equal on both sides because the
    // caller pairs packs by it.
    for (json::Value* v : {&b, &a}) v->erase("mods"), v->erase("id");
    auto keys = keys_of(b, a);
    diff_objects(out, "modpack", before.id, b, a, keys);
    // A mod that stays counts field by field, one that comes or goes whole.
    for (size_t i = 0; i < before.mods.size(); ++i) {
        // Matching by slug means that a mere change of order yields no change.
        const ModEntry& was = before.mods[i];
        const ModEntry* now = find_mod(after, was.slug);
        if (now && *now == was) continue;
        if (!now) {
            // A removed mod also carries its old position, which give_back uses to insert it
            // again.
            out.push_back({"modpack", before.id, pointer_to("mods", was.slug), to_value(was), json::Value(),
                           static_cast<uint32_t>(i), std::nullopt});
            continue;
        }
        const json::Value mb = to_value(was), ma = to_value(*now);
        for (std::string_view key : keys_of(mb, ma))
            if (value_at(mb, key) != value_at(ma, key))
                out.push_back({"modpack", before.id, (Pointer(pointer_to("mods", was.slug)) / std::string(key)).to_string(),
                               value_at(mb, key), value_at(ma, key), std::nullopt, std::nullopt});
    }
    // An added mod has null as its old value, which tells give_back to remove it, so no position
    // is needed.
    for (const auto& mod : after.mods)
        if (!find_mod(before, mod.slug))
            out.push_back({"modpack", before.id, pointer_to("mods", mod.slug), json::Value(), to_value(mod), std::nullopt, std::nullopt});
}

// A change's field as a pointer; none for text that is not one (a history
// edited by hand) or for the whole record, which no change names.
std::optional<Pointer> pointer_of(const std::string& field) {
    try {
        Pointer p(field);
        if (p.empty()) return std::nullopt;
        return p;
    } catch (const json::Value::exception&) {
        return std::nullopt;
    }
}

// The keys of a change's pointer, outermost first.
std::vector<std::string> keys_of(const CrashFixChange& change) {
    // Walks from the last key up to the root and inserts each in front, so "/mods/abc/f" gives
    // "mods", "abc", "f". A field that is not a pointer gives an empty list.
    std::vector<std::string> keys;
    for (auto p = pointer_of(change.field); p && !p->empty(); *p = p->parent_pointer())
        keys.insert(keys.begin(), p->back());
    return keys;
}

// Falls back to the raw field text, so that even a malformed change can be described.
std::string top_key(const CrashFixChange& change) {
    auto keys = keys_of(change);
    return keys.empty() ? change.field : keys.front();
}

// The map key (or mod slug) a change names, when it names one.
std::optional<std::string> inner_key(const CrashFixChange& change) {
    auto keys = keys_of(change);
    if (keys.size() < 2) return std::nullopt;
    return keys[1];
}

// A mod, or one field of it ("/mods/<slug>[/<field>]").
struct ModPlace {
    std::string slug;
    std::optional<std::string> field;
};
// "/mods/abc" names a whole mod and "/mods/abc/f" one field of it. "/mods" alone or a deeper path
// gives none, and the callers then treat the field as an ordinary pointer.
std::optional<ModPlace> mod_place(const CrashFixChange& change) {
    auto keys = keys_of(change);
    if (keys.size() < 2 || keys.size() > 3 || keys[0] != "mods") return std::nullopt;
    return ModPlace{keys[1], keys.size() == 3 ? std::optional(keys[2]) : std::nullopt};
}

// Reads the value a pointer names in a record's JSON form, or sets it (null
// removes it) and reads the record back.
template <class T>
json::Value value_in(const T& record, const std::string& field) {
    // Looks before it reads, so a path that leads nowhere gives null. The catch covers a key that
    // does not fit the kind of value it meets, such as a name used on an array.
    const json::Value v = to_value(record);
    auto p = pointer_of(field);
    try {
        return p && v.contains(*p) ? v.at(*p) : json::Value();
    } catch (const json::Value::exception&) {
        return json::Value();
    }
}

template <class T>
Result set_in(T& record, const std::string& field, const json::Value& value) {
    // Edits a JSON copy and replaces the record only after the copy has been read back, so a
    // failure at any point leaves the record untouched.
    json::Value v = to_value(record);
    auto p = pointer_of(field);
    if (!p) return std::unexpected("Cannot undo a change of \"" + field + "\".");
    try {
        if (value.is_null()) {
            // A key that is already gone counts as success, since null asks for just that.
            if (v.contains(*p)) v.at(p->parent_pointer()).erase(p->back());
        } else {
            // Creates missing parents on the way, so "/version_jvm_args/1.20" can be restored even
            // when the map itself is absent.
            v[*p] = value;
        }
    } catch (const json::Value::exception&) {
        return std::unexpected("Cannot undo a change of \"" + field + "\".");
    }
    // An old value of the wrong type for its field is turned down here.
    auto read = json::from_value<T>(v);
    if (!read) return std::unexpected(read.error());
    record = std::move(*read);
    return {};
}

}  // namespace

RepairState capture_repair_state() {
    RepairState state;
    state.game_dir = active_game_dir();
    state.settings = peek_settings();
    // A store that fails to load leaves mods empty, and diff_repair_state then leaves out the
    // modpack comparison.
    if (auto store = load_mods_store()) state.mods = std::move(*store);
    state.active_instance = load_instances().active_id;
    return state;
}

std::vector<CrashFixChange> diff_repair_state(const RepairState& before, const RepairState& after) {
    std::vector<CrashFixChange> out;
    // After a switch of game directory the two settings records belong to different directories,
    // and comparing them would list differences no step made. Normalizing makes "/g/./a" and
    // "/g/a" count as the same directory.
    if (before.game_dir.lexically_normal() == after.game_dir.lexically_normal())
        diff_objects(out, "settings", before.game_dir.string(), to_value(before.settings), to_value(after.settings),
                     {kRepairSettings.begin(), kRepairSettings.end()});
    if (before.mods && after.mods) {
        for (const auto& pack : before.mods->modpacks) {
            // Packs are paired by id, and one found in just one of the states is passed over.
            auto it = std::find_if(after.mods->modpacks.begin(), after.mods->modpacks.end(),
                                   [&](const Modpack& p) { return p.id == pack.id; });
            if (it != after.mods->modpacks.end() && !(*it == pack)) diff_modpack(out, pack, *it);
        }
        // The scope is empty because this value belongs to the whole store, not to one pack.
        if (before.mods->active_modpack_id != after.mods->active_modpack_id)
            out.push_back({"modpacks", "", pointer_to("active_modpack_id"), before.mods->active_modpack_id,
                           after.mods->active_modpack_id, std::nullopt, std::nullopt});
    }
    // Compared apart from the settings, so a directory switch is recorded even though it rules out
    // the settings comparison.
    if (before.active_instance != after.active_instance)
        out.push_back({"game_instances", "", pointer_to("active_id"), before.active_instance, after.active_instance,
                       std::nullopt, std::nullopt});
    return out;
}

std::string describe_repair_change(const CrashFixChange& change) {
    const std::string top = top_key(change);
    const auto inner = inner_key(change);
    if (change.store == "game_instances") return "game directory";
    if (change.store == "modpacks") return "active modpack";
    if (change.store == "settings") {
        if (top == "ram_gb") return "RAM";
        if (top == "selected_version") return "Minecraft version";
        if (top == "java_major_version") return "Java version";
        if (top == "java_executable") return "Java path";
        if (top == "version_jvm_args" && inner) return "JVM args for " + *inner;
        return top;
    }
    // The scope is the pack's id, so a change at "/mods/abc/f" in pack "p1" reads "mod abc of p1",
    // the same as a change of the whole mod. A key without a text of its own is shown as it is.
    std::string what = top;
    if (top == "mods" && inner) what = "mod " + *inner;
    else if (top == "dependency_overrides" && inner) what = "dependency override " + *inner;
    else if (top == "performance_enabled") what = "performance bundle";
    return what + " of " + change.scope;
}

json::Value current_value(const Settings& record, const CrashFixChange& change) {
    return value_in(record, change.field);
}

// Mods are looked up by slug because the record keeps them as a list. A missing mod gives null,
// which matches the new value stored for a mod that was removed.
json::Value current_value(const Modpack& record, const CrashFixChange& change) {
    auto place = mod_place(change);
    if (!place) return value_in(record, change.field);
    const ModEntry* mod = find_mod(record, place->slug);
    if (!mod) return json::Value();
    return place->field ? value_at(to_value(*mod), *place->field) : to_value(*mod);
}

json::Value current_value(const ModsStore& record, const CrashFixChange& change) {
    return value_in(record, change.field);
}

Result give_back(Settings& record, const CrashFixChange& change) { return set_in(record, change.field, change.before); }

Result give_back(Modpack& record, const CrashFixChange& change) {
    auto place = mod_place(change);
    if (!place) return set_in(record, change.field, change.before);
    auto it = std::find_if(record.mods.begin(), record.mods.end(),
                           [&](const ModEntry& m) { return m.slug == place->slug; });
    if (place->field) {
        // The mod is no longer in the pack, so there is no field to restore, and the undo of this
        // change counts as done.
        if (it == record.mods.end()) return {};
        // The mod is converted on its own here, so the pointer starts at it: "/mods/abc/f" becomes
        // "/f".
        return set_in(*it, Pointer(Pointer() / *place->field).to_string(), change.before);
    }
    // The mod was not there before, so undoing means removing it. If it is already gone, nothing
    // is left to do.
    if (change.before.is_null()) {
        if (it != record.mods.end()) record.mods.erase(it);
        return {};
    }
    // Read before the list is touched, so a stored mod that cannot be read leaves the pack as it
    // was.
    auto mod = json::from_value<ModEntry>(change.before);
    if (!mod) return std::unexpected(mod.error());
    // A mod with this slug is present again, so it is overwritten in place rather than inserted a
    // second time.
    if (it != record.mods.end()) {
        *it = std::move(*mod);
        return {};
    }
    // The list may have shrunk since, so the old position is capped at its end: position 5 in a
    // list of 3 appends, as does a change without a position. Position 1 in "a", "c" puts the mod
    // between them.
    const size_t at = std::min<size_t>(change.at.value_or(record.mods.size()), record.mods.size());
    record.mods.insert(record.mods.begin() + static_cast<std::ptrdiff_t>(at), std::move(*mod));
    return {};
}

Result give_back(ModsStore& record, const CrashFixChange& change) { return set_in(record, change.field, change.before); }

}  // namespace qv
