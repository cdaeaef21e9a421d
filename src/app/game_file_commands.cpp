// Arms of the launch-log and Fabric-availability commands.
#include "app/command_args.h"
#include "app/commands.h"
#include "fabric/fabric.h"
#include "game/game_files.h"
#include "game/launch_log.h"
#include "platform/path_component.h"
#include "platform/paths.h"

namespace qv {

std::vector<CommandEntry> game_file_commands() {
    return {
        {"get_runtime_launch_logs", [](AppContext&, const CommandCall&, Responder respond) {
             respond(json::to_compact(get_runtime_launch_logs()));
         }},
        {"clear_runtime_launch_logs", [](AppContext&, const CommandCall&, Responder respond) {
             clear_runtime_launch_logs();
             respond(std::string("null"));
         }},
        {"check_fabric_available", async_arm([](AppContext&, const CommandCall& call) -> CommandReply {
             auto mc = CommandArgs(call).required<std::string>("mcVersion");
             if (!mc) return std::unexpected(mc.error());
             // The launch's own answer: offline, the profile it keeps for the
             // version starts the loader, so the pack keeps its Fabric mods.
             std::filesystem::path kept;
             if (check_path_component(*mc)) kept = game_folders(paths::app_data_dir()).fabric_profile(*mc);
             return std::string(check_fabric_available(*mc, kept) ? "true" : "false");
         })},
    };
}

}  // namespace qv
