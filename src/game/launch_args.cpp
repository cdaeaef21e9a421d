/*
 * Builds the game's command line as a flat list of strings in the order Java needs: JVM flags,
 * main class, game arguments. build_launch_arguments makes one placeholder map and applies it to
 * whichever source is in use: the version's rule-guarded entries, its older single-string form, or
 * the player's own line. The JVM part is collected apart from the list so that flags unfit for the
 * chosen Java can be filtered out before it joins. Nothing is kept between calls; remarks go into
 * the caller's notes.
 */
#include "game/launch_args.h"

#include "platform/text_format.h"

#include "game/libraries.h"
#include "platform/unicode.h"
#include "platform/utf8.h"

namespace qv {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A run of white space is one break and gives no empty pieces. Quotes have no special meaning, so
// a quoted value with a space in it becomes two pieces.
std::vector<std::string> split_white(std::string_view text) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_space(text[i])) ++i;
        size_t start = i;
        while (i < text.size() && !is_space(text[i])) ++i;
        if (i > start) out.emplace_back(text.substr(start, i - start));
    }
    return out;
}

// Walks a list of argument entries: strings substituted, rule-guarded objects
// expanded when their rules allow them, anything else skipped.
void walk_entries(const std::vector<json::Value>& entries, const PlaceholderMap& map, std::vector<std::string>& out) {
    // Stands in for "rules" that are missing or not an array; rules_allow reads an empty list as
    // allowed.
    static const json::Value kNoRules = json::Value::array();
    for (const auto& entry : entries) {
        if (entry.is_string()) {
            out.push_back(substitute_placeholders(entry.get_ref<const std::string&>(), map));
        } else if (entry.is_object()) {
            auto rules = entry.find("rules");
            const json::Value& list = rules != entry.end() && rules->is_array() ? *rules : kNoRules;
            if (!rules_allow(list)) continue;
            auto value = entry.find("value");
            if (value == entry.end()) continue;
            for (auto& v : expand_argument_value(*value, map)) out.push_back(std::move(v));
        }
    }
}

bool is_classpath_flag(std::string_view a) { return a == "-cp" || a == "-classpath" || a == "--class-path"; }

bool carries_classpath(std::string_view a) {
    return a.starts_with("--class-path=") || a.starts_with("-Djava.class.path=");
}

}  // namespace

std::string regroup_player_id(std::string_view id) {
    std::string bare;
    for (char c : id)
        if (c != '-') bare += c;
    // The cuts below are made by byte, so 32 bytes are 32 characters only when all of them are
    // ASCII. Whether they are hexadecimal digits is not checked.
    bool single_byte = bare.size() == 32;
    for (char c : bare)
        if (static_cast<unsigned char>(c) >= 0x80) single_byte = false;
    if (!single_byte) return std::string(id);
    // The groups start at bytes 0, 8, 12, 16 and 20. An id already dashed in these places comes
    // out unchanged.
    return bare.substr(0, 8) + "-" + bare.substr(8, 4) + "-" + bare.substr(12, 4) + "-" + bare.substr(16, 4) + "-" +
           bare.substr(20, 12);
}

PlaceholderMap launch_placeholders(const VersionDetails& version, const LaunchArgumentInputs& in) {
    return {
        {"${natives_directory}", path_text(in.natives_dir)},
        {"${launcher_name}", std::string(kLauncherName)},
        {"${launcher_version}", std::string(kLauncherVersion)},
        {"${classpath}", in.classpath},
        {"${auth_player_name}", in.player_name},
        {"${version_name}", version.id},
        {"${game_directory}", path_text(in.game_dir)},
        {"${assets_root}", path_text(in.assets_dir)},
        {"${game_assets}", path_text(in.assets_dir / "virtual" / "legacy")},
        {"${assets_index_name}", version.assetIndex.id},
        {"${auth_uuid}", regroup_player_id(in.player_id)},
        {"${auth_access_token}", in.access_token},
        {"${user_type}", "msa"},
        {"${version_type}", version.type},
        {"${clientid}", std::string(kLauncherName)},
        {"${auth_xuid}", "0"},
        {"${resolution_width}", "1280"},
        {"${resolution_height}", "720"},
        {"${user_properties}", "{}"},
    };
}

// Keys are applied one after another to the same text, so a value filled in by an earlier key is
// still searched for the later ones. Placeholders missing from the map stay as written.
std::string substitute_placeholders(std::string_view text, const PlaceholderMap& map) {
    std::string out(text);
    for (const auto& [key, value] : map) {
        // An empty key matches at every position, and the loop below would never end.
        if (key.empty()) continue;
        size_t pos = 0;
        while ((pos = out.find(key, pos)) != std::string::npos) {
            out.replace(pos, key.size(), value);
            // Continue behind the inserted value; one that contains its own key would otherwise be
            // replaced endlessly.
            pos += value.size();
        }
    }
    return out;
}

// A non-empty list starts out denied, and the last rule that applies decides. For example, a plain
// "allow" followed by a "disallow" for another system gives true: the second rule is skipped and
// the first result stands.
bool rules_allow(const json::Value& rules) {
    if (!rules.is_array() || rules.empty()) return true;
    bool allowed = false;
    for (const auto& rule : rules) {
        if (!rule.is_object()) continue;
        if (auto os = rule.find("os"); os != rule.end() && os->is_object()) {
            auto name = os->find("name");
            if (name != os->end() && name->is_string() && name->get_ref<const std::string&>() != kOsName) continue;
            auto arch = os->find("arch");
            if (arch != os->end() && arch->is_string() && arch->get_ref<const std::string&>() == "x86") continue;
        }
        if (auto features = rule.find("features"); features != rule.end() && features->is_object()) {
            // A rule asking for a feature to be on never applies. One that lists features only as
            // false still does, since no optional feature is active.
            bool any_on = false;
            for (const auto& [k, v] : features->items())
                if (v.is_boolean() && v.get<bool>()) any_on = true;
            if (any_on) continue;
        }
        auto action = rule.find("action");
        allowed = action == rule.end() || !action->is_string() || action->get_ref<const std::string&>() == "allow";
    }
    return allowed;
}

std::vector<std::string> expand_argument_value(const json::Value& value, const PlaceholderMap& map) {
    std::vector<std::string> out;
    if (value.is_string()) {
        out.push_back(substitute_placeholders(value.get_ref<const std::string&>(), map));
    } else if (value.is_array()) {
        for (const auto& v : value)
            if (v.is_string()) out.push_back(substitute_placeholders(v.get_ref<const std::string&>(), map));
    }
    return out;
}

std::vector<std::string> build_jvm_args(const VersionDetails& version, const PlaceholderMap& map,
                                        std::string_view natives_dir, std::string_view classpath) {
    std::vector<std::string> out;
    // This form bypasses the placeholder map: both paths are taken from the parameters. The class
    // path is an entry of its own after "-cp", even when it is empty.
    if (!version.arguments) {
        out.push_back("-Djava.library.path=" + std::string(natives_dir));
        out.push_back("-Dminecraft.launcher.brand=" + std::string(kLauncherName));
        out.push_back("-Dminecraft.launcher.version=" + std::string(kLauncherVersion));
        out.push_back("-cp");
        out.emplace_back(classpath);
        return out;
    }
    walk_entries(version.arguments->jvm, map, out);
    return out;
}

std::vector<std::string> override_jvm_args(std::string_view line, const PlaceholderMap& map,
                                           std::string_view classpath, std::vector<std::string>* notes) {
    std::vector<std::string> out;
    if (trim(line).empty()) return out;
    // Splitting comes before filling, so a folder or player name with spaces stays inside one
    // argument.
    for (auto& piece : split_white(line)) out.push_back(substitute_placeholders(piece, map));

    bool has_classpath = false;
    for (size_t i = 0; i < out.size(); ++i) {
        if (carries_classpath(out[i])) {
            has_classpath = true;
        } else if (is_classpath_flag(out[i])) {
            has_classpath = true;
            // The end test must come first, as it keeps out[i + 1] within the list. With "-cp
            // -Dx=1", the next piece starts with "-", so the class path is inserted between the
            // two.
            bool dangling = i + 1 == out.size() || out[i + 1].starts_with("-");
            if (dangling) {
                out.insert(out.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::string(classpath));
                if (notes) notes->push_back("  Custom JVM args: class path filled in after " + out[i]);
            }
            // Step over the value, whether given or just inserted, so that it is not examined as a
            // flag.
            ++i;
        }
    }
    if (!has_classpath) {
        out.push_back("-cp");
        out.emplace_back(classpath);
        if (notes) notes->push_back("  Custom JVM args: class path added (-cp)");
    }
    return out;
}

// Flags are matched by prefix, so their values don't matter except for "=allow". That flag is
// dropped up to Java 22 and again from 26 on; Java 24 keeps it.
bool jvm_flag_incompatible(std::string_view arg, uint32_t v) {
    if (arg.starts_with("--sun-misc-unsafe-memory-access") && v <= 22) return true;
    if (arg.starts_with("--sun-misc-unsafe-memory-access=allow") && v >= 26) return true;
    if ((arg.starts_with("-XX:+UseConcMarkSweepGC") || arg.starts_with("-XX:-UseConcMarkSweepGC")) && v >= 14)
        return true;
    if ((arg.starts_with("-XX:MaxPermSize") || arg.starts_with("-XX:PermSize")) && v >= 8) return true;
    return false;
}

std::vector<std::string> build_launch_arguments(const VersionDetails& version, const LaunchArgumentInputs& in,
                                                std::vector<std::string>& notes) {
    const PlaceholderMap map = launch_placeholders(version, in);
    std::vector<std::string> args;
    // At least 2 GB, so a stored 0 or 1 still gives "-Xmx2G".
    args.push_back(qv::format("-Xmx{}G", std::max<uint32_t>(in.ram_gb, 2)));
    args.push_back("-Xms512M");
    if (in.mods_dir) args.push_back("-Dfabric.modsFolder=" + path_text(*in.mods_dir));

    std::vector<std::string> override_notes;
    std::vector<std::string> jvm =
        in.jvm_override && !trim(*in.jvm_override).empty()
            ? override_jvm_args(*in.jvm_override, map, in.classpath, &override_notes)
            : build_jvm_args(version, map, path_text(in.natives_dir), in.classpath);
    // The filter covers the player's own line as well as the version's arguments. The memory and
    // mods folder flags above are already in the list and are not checked.
    std::vector<std::string> dropped;
    for (auto& a : jvm) {
        if (jvm_flag_incompatible(a, in.java_major)) dropped.push_back(std::move(a));
        else args.push_back(std::move(a));
    }
    // Notes on dropped flags come before those on the class path, although the latter arose first.
    for (const auto& a : dropped) notes.push_back(qv::format("  Skipped incompatible JVM arg (Java {}): {}", in.java_major, a));
    for (auto& n : override_notes) notes.push_back(std::move(n));

    // Java reads what follows the main class as the game's arguments, so every JVM flag has to be
    // in the list by now.
    args.push_back(version.mainClass);

    // When "arguments" is present the older string is ignored; with neither, the list ends at the
    // main class.
    if (version.arguments) {
        walk_entries(version.arguments->game, map, args);
    } else if (version.minecraftArguments) {
        for (auto& piece : split_white(*version.minecraftArguments)) args.push_back(substitute_placeholders(piece, map));
    }
    return args;
}

}  // namespace qv
