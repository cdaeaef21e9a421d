// Arms of the crash-analysis and repair commands. Listing and clearing the
// undo history run on the command thread; the analysis (network), the repair
// batch (files, cache clearing) and an undo run as tasks: a batch and an undo
// wait for one running beside them, which must not hold up other commands.
#include "app/command_args.h"
#include "app/commands.h"
#include "crash_ai/crash_analysis.h"
#include "crash_fix/crash_fix_executor.h"
#include "crash_fix/undo_history.h"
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
             return reply_of(result);
         })},
        {"execute_crash_fix_commands", async_arm([](AppContext& app, const CommandCall& call) -> CommandReply {
             auto commands = CommandArgs(call).required<std::vector<CrashFixCommand>>("commands");
             if (!commands) return std::unexpected(commands.error());
             auto result = execute_crash_fix_commands(app, *commands);
             return reply_of(result);
         })},
        {"get_crash_fix_undo_info", [](AppContext&, const CommandCall&, Responder respond) {
             respond(json::to_compact(get_crash_fix_undo_info()));
         }},
        {"undo_crash_fix", async_arm([](AppContext& app, const CommandCall& call) -> CommandReply {
             auto id = CommandArgs(call).required<std::string>("undoId");
             if (!id) return std::unexpected(id.error());
             return reply_of(undo_crash_fix(app, *id));
         })},
        {"clear_crash_fix_undo_history", [](AppContext&, const CommandCall&, Responder respond) {
             respond(null_or_error(clear_crash_fix_undo_history()));
         }},
    };
}

}  // namespace qv
