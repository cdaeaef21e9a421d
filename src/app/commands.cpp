#include "app/commands.h"

#include "runtime/runtime.h"

namespace qv {

CommandArm async_arm(TaskBody body) {
    return [body = std::move(body)](AppContext& app, const CommandCall& call, Responder respond) {
        // Command bodies are plain blocking code (network, files), so they run on
        // the blocking pool, which gives each a thread of its own when all are
        // busy: no call waits for another call to end.
        post_blocking([&app, body, call, respond = std::move(respond)] {
            // A throw here would end the program from a pool thread; it
            // answers the call instead.
            CommandReply reply;
            try {
                reply = body(app, call);
            } catch (const std::exception& e) {
                reply = std::unexpected(std::string(e.what()));
            }
            respond(std::move(reply));
        });
    };
}

std::vector<CommandEntry> all_commands() {
    std::vector<CommandEntry> all;
    for (auto&& group :
         {settings_commands(), account_commands(), game_file_commands(), launch_commands(), skin_commands(),
          mod_commands(), kevoui_commands(), crash_commands(), update_commands(),
          media_commands(), social_commands(), turn_credential_commands()})
        for (auto& e : group) all.push_back(e);
    return all;
}

}  // namespace qv
