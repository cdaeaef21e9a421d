// Arms of the crash-analysis and repair commands. The undo history's three
// commands run on the command thread; the analysis (network) and the repair
// batch (files, cache clearing) run as tasks.
#include "app/command_args.h"
#include "app/commands.h"
#include "crash_ai/crash_analysis.h"
#include "records/crash_fix.h"

namespace qv {

std::vector<CommandEntry> crash_commands() {
    return {
        {"analyze_crash_logs", async_arm([](AppContext&, const CommandCall& call) -> CommandReply {
             CommandArgs args(call);
             auto error = args.required<std::string>("error");
             if (!error) return std::unexpected(error.error());
             auto logs = args.required<std::vector<std::string>>("logs");
             if (!logs) return std::unexpected(logs.error());
             auto result = analyze_crash_logs(*error, *logs);
             if (!result) return std::unexpected(result.error());
             return json::to_compact(*result);
         })},
    };
}

}  // namespace qv
