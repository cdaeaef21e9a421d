// Arms of the settings, game-directory and memory commands. They run to
// completion on the command thread.
#include "app/settings_commands.h"

#include "app/command_args.h"
#include "app/commands.h"
#include "media/backgrounds.h"
#include "port/shell.h"
#include "records/instances.h"
#include "settings/instances.h"
#include "settings/ram_info.h"
#include "settings/settings_store.h"

namespace qv {

namespace {

// Replies once, with either the instances as JSON or the error. The responder is taken by
// reference because the arm owns it; after this call the arm must not respond again.
void answer(Responder& respond, const InstancesReply& r) {
    if (r) respond(json::to_compact(*r));
    else respond(std::unexpected(r.error()));
}

}  // namespace

std::string get_settings_command(AppContext& app) {
    Settings s = load_settings();
    // The page shows the user's own background files through the asset
    // scheme: the library's images and videos, nothing else of its folder.
    allow_background_files(app.shell, s);
    // The files are allowed before the settings are returned, so by the time the page learns of a
    // background its file has already been put to the asset scheme. The same loaded record serves
    // both steps, which keeps the scope and the reply in agreement.
    return settings_to_json(s);
}

std::vector<CommandEntry> settings_commands() {
    return {
        {"get_settings", [](AppContext& app, const CommandCall&, Responder respond) {
             respond(get_settings_command(app));
         }},
        {"save_settings", [](AppContext&, const CommandCall& call, Responder respond) {
             // The record must be readable as Settings even when "fields" narrows what is saved,
             // since it is parsed before the list is looked at.
             auto s = CommandArgs(call).required<Settings>("settings");
             if (!s) return respond(std::unexpected(s.error()));
             // With `fields`, only those settings of the record are taken.
             auto fields = CommandArgs(call).optional<std::vector<std::string>>("fields");
             if (!fields) return respond(std::unexpected(fields.error()));
             // The test is whether a list was given, not whether it has entries. No "fields" saves
             // the whole record; ["a"] goes to save_settings_fields with that one name; an empty
             // list also goes there, with no names, and does not fall back to a full save.
             auto r = *fields ? save_settings_fields(*s, **fields) : save_settings(*s);
             if (!r) return respond(std::unexpected(r.error()));
             respond(std::string("null"));
         }},
        {"get_system_info", [](AppContext&, const CommandCall&, Responder respond) {
             respond(ram_info_to_json(ram_info()));
         }},
        {"get_game_instances", [](AppContext&, const CommandCall&, Responder respond) {
             answer(respond, get_game_instances());
         }},
        {"set_active_game_instance", [](AppContext& app, const CommandCall& call, Responder respond) {
             auto id = CommandArgs(call).required<std::string>("id");
             if (!id) return respond(std::unexpected(id.error()));
             // Switching and removing an instance are given the AppContext, while adding and
             // renaming work from their arguments alone.
             answer(respond, set_active_game_instance(app, *id));
         }},
        {"add_game_instance", [](AppContext&, const CommandCall& call, Responder respond) {
             CommandArgs args(call);
             // The name is checked before the path, so a call lacking both reports the name.
             // Nothing is added until both have been read.
             auto name = args.required<std::string>("name");
             if (!name) return respond(std::unexpected(name.error()));
             auto path = args.required<std::string>("path");
             if (!path) return respond(std::unexpected(path.error()));
             answer(respond, add_game_instance(*name, *path));
         }},
        {"rename_game_instance", [](AppContext&, const CommandCall& call, Responder respond) {
             CommandArgs args(call);
             // Here the id comes first: it picks the instance, and the name is the new one. Both
             // are strings, so the compiler would not notice them swapped in the call below.
             auto id = args.required<std::string>("id");
             if (!id) return respond(std::unexpected(id.error()));
             auto name = args.required<std::string>("name");
             if (!name) return respond(std::unexpected(name.error()));
             answer(respond, rename_game_instance(*id, *name));
         }},
        {"remove_game_instance", [](AppContext& app, const CommandCall& call, Responder respond) {
             auto id = CommandArgs(call).required<std::string>("id");
             if (!id) return respond(std::unexpected(id.error()));
             answer(respond, remove_game_instance(app, *id));
         }},
    };
}

}  // namespace qv
