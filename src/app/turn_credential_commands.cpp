// The TURN credential the user enters in the developer settings is kept by
// the page in its local storage, but only in the protected form made here:
// the same per-user sealing as the account tokens. Revealing a value that is
// not sealed gives it back unchanged, so a clear value stored by an older
// build still works (and is sealed on its next save).
#include "app/command_args.h"
#include "app/commands.h"
#include "auth/accounts/account_store.h"

namespace qv {

std::vector<CommandEntry> turn_credential_commands() {
    return {
        {"protect_turn_credential", [](AppContext&, const CommandCall& call, Responder respond) {
             auto value = CommandArgs(call).required<std::string>("credential");
             if (!value) return respond(std::unexpected(value.error()));
             auto sealed = protect_token(*value);
             if (!sealed) return respond(std::unexpected(sealed.error()));
             respond(json::Value(*sealed).dump());
         }},
        {"reveal_turn_credential", [](AppContext&, const CommandCall& call, Responder respond) {
             auto stored = CommandArgs(call).required<std::string>("stored");
             if (!stored) return respond(std::unexpected(stored.error()));
             respond(json::Value(reveal_token(*stored)).dump());
         }},
    };
}

}  // namespace qv
