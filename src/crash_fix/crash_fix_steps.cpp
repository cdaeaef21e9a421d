/*
 * Turns one repair command into a line of text, a yes or no about its kind, or a change of the
 * settings or the launch caches. A settings step passes through two halves: prepare_settings_step
 * checks and filters what the command carries, then change_settings edits a record already in
 * memory. apply_settings_step joins them and lets just the second half run inside update_settings.
 * Cache steps skip both halves and end in clear_launch_caches. Modpack steps are described and
 * classified here but have no apply function.
 */
#include "crash_fix/crash_fix_steps.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <limits>
#include <system_error>

#include "port/shell.h"
#include "game/java_runtime.h"
#include "launcher/launch_caches.h"
#include "game/service_jvm_args.h"
#include "platform/overload.h"
#include "platform/text_format.h"
#include "platform/unicode.h"
#include "settings/ram_info.h"
#include "settings/settings_store.h"

namespace qv {

namespace {

using Result = std::expected<void, std::string>;

// Keeps RAM between 2 GB and the machine's maximum. The inner std::max matters because std::clamp
// is undefined when its upper bound lies below the lower one: a reported maximum of 1 gives the
// range 2 to 2. With a maximum of 16, a request of 64 becomes 16 and a request of 0 becomes 2.
uint32_t clamp_ram(uint64_t gb) {
    return static_cast<uint32_t>(std::clamp<uint64_t>(gb, 2, std::max<uint32_t>(ram_info().max_ram_gb, 2)));
}

// A version named by the step wins without the settings being read. The result can still be empty,
// when neither the step nor the settings name one.
std::optional<std::string> version_or_selected(const std::optional<std::string>& version) {
    if (version) return version;
    return load_settings().selected_version;
}

}  // namespace

// The visitor has no catch-all, so a new command type does not compile until it gets its text
// here.
std::string describe_crash_fix_command(const CrashFixCommand& step) {
    return std::visit(
        Overload{
            [](const fix::SetRamGb& s) { return qv::format("Set RAM to {} GB", s.value); },
            [](const fix::IncreaseRamGb& s) { return qv::format("Increase RAM by {} GB", s.by); },
            [](const fix::SetJavaMajor& s) {
                return s.version ? qv::format("Set Java version to {}", *s.version)
                                 : std::string("Reset Java version to Auto");
            },
            [](const fix::SetJavaExecutable& s) {
                return s.path ? "Set Java path: " + *s.path : std::string("Clear manual Java path");
            },
            [](const fix::SetJvmArgs& s) { return "Set JVM args for " + s.version_id; },
            [](const fix::ClearJvmArgs& s) { return "Reset JVM args for " + s.version_id; },
            [](const fix::SetSelectedVersion& s) { return "Switch Minecraft version to " + s.version_id; },
            [](const fix::DisableMod& s) { return "Disable mod: " + s.slug; },
            [](const fix::EnableMod& s) { return "Enable mod: " + s.slug; },
            [](const fix::AddMod& s) {
                // Without a title the slug stands in for it: slug "abc" with version "v1" reads
                // "Add mod: abc (abc) @ v1".
                std::string text = qv::format("Add mod: {} ({})", s.title.value_or(s.slug), s.slug);
                if (s.version_id) text += " @ " + *s.version_id;
                return text;
            },
            [](const fix::RemoveMod& s) { return "Remove mod: " + s.slug; },
            [](const fix::SetModVersion& s) {
                return s.version_id ? qv::format("Pin {} to version {}", s.slug, *s.version_id)
                                    : qv::format("Unpin {} (auto latest)", s.slug);
            },
            [](const fix::SetModpackPerformance& s) {
                return std::string("Performance bundle: ") + (s.enabled ? "on" : "off");
            },
            [](const fix::SetActiveModpack& s) { return "Switch modpack to " + s.id; },
            [](const fix::ClearDependencyOverride& s) { return "Clear dependency override: " + s.project_key; },
            [](const fix::SetDependencyOverride& s) {
                return qv::format("Set dependency {} \u2192 {}", s.project_key, s.version_id);
            },
            [](const fix::ClearNativesCache& s) {
                return s.version_id ? qv::format("Clear launch caches ({})", *s.version_id)
                                    : std::string("Clear launch caches");
            },
            [](const fix::ClearModpackCache&) { return std::string("Clear launch caches (mods)"); },
            [](const fix::ClearJavaRuntimeCache&) { return std::string("Clear launch caches (Java)"); },
            [](const fix::ClearLaunchCaches& s) {
                return s.version_id ? qv::format("Clear launch caches ({})", *s.version_id)
                                    : std::string("Clear launch caches");
            },
            [](const fix::SetActiveGameInstance& s) { return "Switch game directory to " + s.id; },
        },
        step);
}

bool is_cache_crash_fix(const CrashFixCommand& step) {
    return std::holds_alternative<fix::ClearNativesCache>(step) ||
           std::holds_alternative<fix::ClearModpackCache>(step) ||
           std::holds_alternative<fix::ClearJavaRuntimeCache>(step) ||
           std::holds_alternative<fix::ClearLaunchCaches>(step);
}

bool is_destructive_crash_fix(const CrashFixCommand& step) {
    return is_cache_crash_fix(step) || std::holds_alternative<fix::RemoveMod>(step);
}

// Relies on the order of the alternatives in CrashFixCommand: everything from DisableMod to
// SetDependencyOverride, both ends included, counts. Moving an alternative across either end, or
// adding one between them, changes the answer without a compile error. The default-built commands
// serve just to ask for their index.
bool is_modpack_crash_fix(const CrashFixCommand& step) {
    const size_t i = step.index();
    return i >= CrashFixCommand(fix::DisableMod{}).index() &&
           i <= CrashFixCommand(fix::SetDependencyOverride{}).index();
}

// The path checks come first, so the probe starts a program only for a file that exists. The
// error_code overload turns a file system error into "not found" instead of an exception.
Result check_service_java_executable(const std::string& path) {
    const std::filesystem::path file(std::string(trim(path)));
    std::error_code ec;
    if (!file.is_absolute() || !std::filesystem::is_regular_file(file, ec))
        return std::unexpected("Java executable not found: " + path);
    if (!probe_java_version(file.string()))
        return std::unexpected("Not a Java executable (no version answer): " + path);
    return {};
}

// The result keeps a pointer to the command, not a copy, so the command must outlive it. Commands
// other than a Java path or JVM arguments pass through unchecked, and change_settings is what
// turns down those that are no settings step.
std::expected<SettingsStep, std::string> prepare_settings_step(const CrashFixCommand& step) {
    SettingsStep prepared;
    prepared.step = &step;
    if (const auto* s = std::get_if<fix::SetJavaExecutable>(&step); s && s->path)
        if (auto ok = check_service_java_executable(*s->path); !ok) return std::unexpected(ok.error());
    // Missing or blank arguments skip the filter and leave jvm_text empty, which change_settings
    // reads as a request to remove the version's entry.
    if (const auto* s = std::get_if<fix::SetJvmArgs>(&step); s && s->args && !trim(*s->args).empty()) {
        ServiceJvmArgs filtered = filter_service_jvm_args(*s->args);
        // If the filter keeps "A" and drops "X" and "Y", the step goes on with "A" and a note
        // ending in "X Y". If it keeps nothing, the step fails with the same list.
        if (!filtered.dropped.empty()) {
            std::string named;
            for (const auto& arg : filtered.dropped) named += (named.empty() ? "" : " ") + arg;
            // Nothing the launcher accepts: the player's own line stays as it is.
            if (filtered.text.empty())
                return std::unexpected(std::string(kNoAcceptedJvmArgs) + named);
            prepared.notes.push_back(std::string(kLeftOutJvmArgs) + named);
        }
        // change_settings reads this text and never the command's own arguments, so the filter
        // cannot be passed by.
        prepared.jvm_text = std::move(filtered.text);
    }
    return prepared;
}

// Works on the given record alone and saves nothing, so it can also run on a copy to foresee a
// change. Each failing branch returns before it assigns, which leaves the record as it was.
Result change_settings(Settings& settings, const SettingsStep& prepared) {
    const CrashFixCommand& step = *prepared.step;
    const auto& jvm_text = prepared.jvm_text;
    return std::visit(
        Overload{
            [&](const fix::SetRamGb& s) -> Result {
                settings.ram_gb = clamp_ram(s.value);
                return {};
            },
            [&](const fix::IncreaseRamGb& s) -> Result {
                // Added in 64 bits so that a huge step cannot wrap: 8 plus 4294967295 is
                // 4294967303, capped here and then cut to the machine's maximum, where a 32-bit
                // sum would come out as 7.
                const uint64_t sum = uint64_t{settings.ram_gb} + s.by;
                settings.ram_gb = clamp_ram(std::min<uint64_t>(sum, std::numeric_limits<uint32_t>::max()));
                return {};
            },
            [&](const fix::SetJavaMajor& s) -> Result {
                // Compared with the version selected in this record, so an earlier change of
                // version counts. A required version of 17 refuses 11 and accepts 17 or 21. A
                // reset to Auto, or a record with no selected version, has nothing to compare and
                // passes.
                if (s.version && settings.selected_version) {
                    const uint32_t required = required_java_for_version(*settings.selected_version);
                    if (*s.version < required)
                        return std::unexpected(qv::format("Java {} is too old for Minecraft {} (requires Java {}+).",
                                                          *s.version, *settings.selected_version, required));
                }
                settings.java_major_version = s.version;
                return {};
            },
            [&](const fix::SetJavaExecutable& s) -> Result {
                settings.java_executable = s.path;
                return {};
            },
            [&](const fix::SetJvmArgs& s) -> Result {
                // Blank text erases the entry instead of storing an empty one, so such a step ends
                // like ClearJvmArgs.
                if (jvm_text && !trim(*jvm_text).empty()) settings.version_jvm_args[s.version_id] = *jvm_text;
                else settings.version_jvm_args.erase(s.version_id);
                return {};
            },
            [&](const fix::ClearJvmArgs& s) -> Result {
                settings.version_jvm_args.erase(s.version_id);
                return {};
            },
            [&](const fix::SetSelectedVersion& s) -> Result {
                settings.selected_version = s.version_id;
                return {};
            },
            [&](const auto&) -> Result {
                // Overload resolution prefers the exact handlers above, so just the modpack, cache
                // and game directory commands land here.
                return std::unexpected(describe_crash_fix_command(step) + " is not a settings step.");
            },
        },
        step);
}

Result apply_settings_step(const CrashFixCommand& step, std::vector<std::string>* notes) {
    // Checks that run programs or read other files stay outside the lock.
    auto prepared = prepare_settings_step(step);
    // A failed check ends the step before the settings are opened for change.
    if (!prepared) return std::unexpected(prepared.error());
    auto r = update_settings([&](Settings& settings) { return change_settings(settings, *prepared); });
    if (notes) std::ranges::copy(prepared->notes, std::back_inserter(*notes));
    return r;
}

// The modpack and Java cache commands are cleared for the selected version, while the other two
// may name their own. The version can stay empty and is handed on like that.
Result apply_cache_step(AppContext& app, const CrashFixCommand& step) {
    std::optional<std::string> version;
    if (const auto* s = std::get_if<fix::ClearNativesCache>(&step)) version = version_or_selected(s->version_id);
    else if (const auto* s = std::get_if<fix::ClearLaunchCaches>(&step)) version = version_or_selected(s->version_id);
    else if (is_cache_crash_fix(step)) version = load_settings().selected_version;
    else return std::unexpected(describe_crash_fix_command(step) + " is not a cache step.");
    auto cleared = clear_launch_caches(app.shell, version);
    if (!cleared) return std::unexpected(cleared.error());
    // A clear that removed nothing is an error, so the caller does not count the step as applied.
    if (cleared->cleared.empty()) return std::unexpected("No launch caches found to clear.");
    return {};
}

}  // namespace qv
