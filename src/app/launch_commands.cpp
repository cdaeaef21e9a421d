// Arms of the game-launch commands. The synchronous ones run on the command
// thread; the launch, the Java report and the JVM-arguments preview run as
// tasks.
#include "app/command_args.h"
#include "app/commands.h"
#include "launcher/game_process.h"
#include "game/java_runtime.h"
#include "game/jvm_preview.h"
#include "launcher/launch_caches.h"
#include "launcher/launch_pipeline.h"
#include "records/json.h"

namespace qv {

std::vector<CommandEntry> launch_commands() {
    return {
        {"get_minecraft_running", [](AppContext&, const CommandCall&, Responder respond) {
             // The bare word is already JSON text, so it needs no serializer.
             respond(std::string(minecraft_running() ? "true" : "false"));
         }},
        {"kill_minecraft", [](AppContext& app, const CommandCall&, Responder respond) {
             respond(null_or_error(kill_minecraft(app.shell)));
         }},
        {"clear_launch_caches", [](AppContext& app, const CommandCall& call, Responder respond) {
             // A missing or null versionId is accepted and goes on as an empty optional, whereas
             // clear_natives_cache rejects a call without one.
             auto version = CommandArgs(call).optional<std::string>("versionId");
             // Each rejection answers and leaves in one statement, because the responder must be
             // called exactly once: going on after an error would answer a second time.
             if (!version) return respond(std::unexpected(version.error()));
             // This runs in the arm itself, so the command thread is held until the clearing
             // returns.
             auto r = clear_launch_caches(app.shell, *version);
             if (!r) return respond(std::unexpected(r.error()));
             respond(cache_clear_result_to_json(*r));
         }},
        {"clear_natives_cache", [](AppContext& app, const CommandCall& call, Responder respond) {
             auto version = CommandArgs(call).required<std::string>("versionId");
             if (!version) return respond(std::unexpected(version.error()));
             respond(null_or_error(clear_natives_cache(app.shell, *version)));
         }},
        {"launch_minecraft", async_arm([](AppContext& app, const CommandCall& call) -> CommandReply {
             CommandArgs args(call);
             // The first bad argument ends the call before anything is launched, in the order
             // accountId, versionId, modsDir. Only modsDir may be missing or null.
             auto account = args.required<std::string>("accountId");
             if (!account) return std::unexpected(account.error());
             auto version = args.required<std::string>("versionId");
             if (!version) return std::unexpected(version.error());
             auto mods = args.optional<std::string>("modsDir");
             if (!mods) return std::unexpected(mods.error());
             // What the launch returns is the reply as it stands, with no serializing step here;
             // the pool thread is held until it returns.
             return launch_minecraft(app.shell, LaunchRequest{*account, *version, *mods});
         })},
        {"get_java_runtime_info", async_arm([](AppContext&, const CommandCall& call) -> CommandReply {
             CommandArgs args(call);
             auto version = args.optional<std::string>("versionId");
             if (!version) return std::unexpected(version.error());
             // Without settingsOverride an empty optional is passed on; a value that is given must
             // read as Settings, or the call is rejected before the report is made.
             auto settings = args.optional<Settings>("settingsOverride");
             if (!settings) return std::unexpected(settings.error());
             return java_runtime_info_to_json(java_runtime_info(*version, *settings));
         })},
        {"get_version_jvm_args_preview", async_arm([](AppContext&, const CommandCall& call) -> CommandReply {
             auto version = CommandArgs(call).required<std::string>("versionId");
             if (!version) return std::unexpected(version.error());
             auto preview = get_version_jvm_args_preview(*version);
             // A failed preview rejects the call with its own text, so only a successful one
             // reaches the JSON writer.
             if (!preview) return std::unexpected(preview.error());
             return jvm_args_preview_to_json(*preview);
         })},
    };
}

}  // namespace qv
