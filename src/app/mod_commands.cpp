// Arms of the modpack and mod commands. All run on the command thread but the
// mod-file installation and the blacklist fetch, which run as tasks.
#include <array>
#include <filesystem>
#include <optional>
#include <tuple>
#include <utility>

#include "app/command_args.h"
#include "app/commands.h"
#include "launcher/launch_caches.h"
#include "mod_blacklist/mod_blacklist.h"
#include "mods/local_mods.h"
#include "mods/mod_install.h"
#include "mods/modpacks.h"
#include "platform/utf8.h"
#include "records/json.h"

namespace qv {

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// A synchronous command of these arguments.
template <class... T, class F>
CommandEntry sync(std::string_view name, std::array<std::string_view, sizeof...(T)> keys, F body) {
    // The array has one slot for each type in T, so too many key names fail to compile. Too few do
    // compile and leave empty keys at the end, so the count has to be checked by eye. Keys and
    // body are copied into the arm, but the names are views and must outlive the table, which the
    // literals below do.
    return {name, [keys, body](AppContext& app, const CommandCall& call, Responder respond) {
                (void)app;
                // with_args reads the arguments, and its result is the one reply, whether it comes
                // from the body or from a failed read. The body gets no AppContext, so a command
                // that needs the shell can't be built with sync and is written out by hand, as
                // clear_modpack_cache is.
                respond(with_args<T...>(call, keys, body));
            }};
}

}  // namespace

std::vector<CommandEntry> mod_commands() {
    using S = std::string;
    // Types, key names and lambda parameters pair up by position. In set_mod_version the third
    // type, Opt<S>, belongs to "versionId" and reaches the lambda as a std::optional, empty when
    // no version was given. Many neighbours are all strings, so swapping two keys, such as
    // "modpackId" and "slug", still compiles and sends each value to the wrong parameter.
    return {
        {"list_modpacks", [](AppContext&, const CommandCall&, Responder respond) { respond(reply_of(list_modpacks())); }},
        sync<S>("create_modpack", {"name"}, [](S name) { return create_modpack(name); }),
        sync<S>("clone_modpack", {"id"}, [](S id) { return clone_modpack(id); }),
        sync<S>("delete_modpack", {"id"}, [](S id) { return delete_modpack(id); }),
        sync<S>("set_active_modpack", {"id"}, [](S id) { return set_active_modpack(id); }),
        sync<S, bool>("set_modpack_performance", {"modpackId", "enabled"},
                      [](S id, bool on) { return set_modpack_performance(id, on); }),
        sync<S, SharedModpackPayload>("import_shared_modpack", {"name", "modpack"},
                                      [](S name, SharedModpackPayload p) { return import_shared_modpack(name, p); }),
        sync<S, ModEntry>("add_mod_to_modpack", {"modpackId", "modEntry"},
                          [](S id, ModEntry e) { return add_mod_to_modpack(id, e); }),
        sync<S, S>("remove_mod_from_modpack", {"modpackId", "slug"},
                   [](S id, S slug) { return remove_mod_from_modpack(id, slug); }),
        sync<S, S, bool>("set_mod_enabled", {"modpackId", "slug", "enabled"},
                         [](S id, S slug, bool on) { return set_mod_enabled(id, slug, on); }),
        sync<S, S, Opt<S>>("set_mod_version", {"modpackId", "slug", "versionId"},
                           [](S id, S slug, std::optional<S> v) { return set_mod_version(id, slug, v); }),
        sync<S, S, S>("set_dependency_override", {"modpackId", "projectKey", "versionId"},
                      [](S id, S key, S v) { return set_dependency_override(id, key, v); }),
        sync<S, S>("clear_dependency_override", {"modpackId", "projectKey"},
                   [](S id, S key) { return clear_dependency_override(id, key); }),
        sync<S, S, S>("import_local_mod", {"modpackId", "filename", "dataBase64"},
                      [](S id, S name, S data) { return import_local_mod(id, name, data); }),
        sync<S, S, S>("copy_local_mod_to_modpack", {"sourceModpackId", "targetModpackId", "localFilename"},
                      [](S from, S to, S name) { return copy_local_mod_to_modpack(from, to, name); }),
        sync<S, S>("stage_local_mod_for_clipboard", {"modpackId", "localFilename"},
                   [](S id, S name) { return stage_local_mod_for_clipboard(id, name); }),
        sync<S, S>("adopt_staged_local_mod", {"targetModpackId", "stagedFilename"},
                   [](S id, S name) { return adopt_staged_local_mod(id, name); }),
        sync<S, Strings>("filter_non_fabric_local_mods", {"modpackId", "filenames"},
                         [](S id, Strings names) { return filter_non_fabric_local_mods(id, names); }),
        sync<S, S, Strings>("sync_local_mods", {"modpackId", "folder", "filenames"},
                            [](S id, S folder, Strings names) { return sync_local_mods(id, folder, names); }),
        sync<Modpack, S>("get_modpack_folder", {"modpack", "mcVersion"},
                         [](Modpack m, S version) { return get_modpack_folder(m, version); }),
        sync<S, std::vector<ModFileSpec>, Opt<Strings>>(
            "verify_mod_files", {"folder", "files", "keep"},
            [](S folder, std::vector<ModFileSpec> files, std::optional<Strings> keep) {
                // verify_mod_files gives a plain list, so it is wrapped in an expected to give the
                // body the value-or-error result that with_args turns into a reply. A call without
                // "keep" passes an empty list.
                return std::expected<Strings, std::string>(verify_mod_files(folder, files, keep.value_or(Strings{})));
            }),
        {"clear_modpack_cache", [](AppContext& app, const CommandCall& call, Responder respond) {
             // The inner lambda may borrow app by reference because with_args calls it and returns
             // its result within this statement; nothing keeps the lambda afterwards.
             respond(with_args<Modpack, S>(call, {"modpack", "mcVersion"}, [&](Modpack m, S version) {
                 return clear_modpack_cache(app.shell, m, version);
             }));
         }},
        {"install_mod_files", async_arm([](AppContext& app, const CommandCall& call) -> CommandReply {
             // The task runs the whole call, reading the arguments included, so even a malformed
             // call is answered from the task and not at once. Borrowing app by reference holds
             // here as well, since with_args finishes before the task body returns.
             return with_args<S, std::vector<ModFileSpec>, Opt<Strings>, Opt<bool>>(
                 call, {"folder", "files", "keep", "preserveKevoui"},
                 [&](S folder, std::vector<ModFileSpec> files, std::optional<Strings> keep, std::optional<bool> kevoui) {
                     // Both trailing arguments have defaults: a call with only "folder" and
                     // "files" installs with an empty keep list and with false for preserveKevoui.
                     // A caller that wants either must say so each time.
                     return install_mod_files(app.shell, folder, files, keep.value_or(Strings{}), kevoui.value_or(false));
                 });
         })},
        {"fetch_mod_blacklist", async_arm([](AppContext& app, const CommandCall&) -> CommandReply {
             // There is no error branch here: whatever the fetch returns is serialized as the
             // reply, so a failure is visible to the page only as far as that value shows it.
             return mod_blacklist_to_json(fetch_mod_blacklist(app.shell));
         })},
    };
}

}  // namespace qv
