// Arms of the launch-log and Fabric-availability commands.
#include "app/command_args.h"
#include "app/commands.h"
#include "fabric/fabric.h"
#include "game/launch_log.h"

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
             return std::string(check_fabric_available(*mc) ? "true" : "false");
         })},
    };
}

}  // namespace qv
