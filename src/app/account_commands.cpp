// Arms of the account and sign-in commands. Switching, removing, cancelling
// and the first step of a sign-in start run on the command thread; the others
// wait on the network or a window and run on the blocking pool.
#include "app/command_args.h"
#include "app/commands.h"
#include "runtime/runtime.h"
#include "auth/accounts/account_store.h"
#include "auth/accounts/signaling.h"
#include "auth/microsoft/microsoft_login.h"
#include "auth/microsoft/token_refresh.h"

namespace qv {

namespace {

// The body makes blocking HTTP requests from start to end, so the whole call
// goes to the blocking pool rather than holding a task thread.
template <class T, class Write>
CommandReply reply_of(const std::expected<T, std::string>& r, Write write) {
    if (!r) return std::unexpected(r.error());
    return write(*r);
}

}  // namespace

std::vector<CommandEntry> account_commands() {
    return {
        {"cancel_microsoft_login", [](AppContext& app, const CommandCall&, Responder respond) {
             cancel_microsoft_login(app.shell, shared_oauth_state());
             respond(std::string("null"));
         }},
        {"remove_account", [](AppContext&, const CommandCall& call, Responder respond) {
             auto id = CommandArgs(call).required<std::string>("id");
             if (!id) return respond(std::unexpected(id.error()));
             respond(null_or_error(remove_account(*id)));
         }},
        {"set_active_account", [](AppContext&, const CommandCall& call, Responder respond) {
             auto id = CommandArgs(call).required<std::string>("id");
             if (!id) return respond(std::unexpected(id.error()));
             respond(null_or_error(set_active_account(*id)));
         }},
        {"list_accounts", async_arm([](AppContext&, const CommandCall&) {
             return reply_of(list_accounts(), serialize_account_list);
         })},
        {"prepare_signaling_login", async_arm([](AppContext&, const CommandCall&) {
             return reply_of(prepare_signaling_login(), serialize_signaling_login_info);
         })},
        {"start_microsoft_login", [](AppContext& app, const CommandCall& call, Responder respond) {
             // The new attempt takes its place in command order, so that a
             // cancel sent after this start always finds it; only opening the
             // window waits for a worker.
             auto session = begin_microsoft_login(app.shell, shared_oauth_state());
             if (!session) return respond(std::unexpected(session.error()));
             async_arm([session = *session](AppContext& app, const CommandCall&) {
                 return reply_of(open_microsoft_login_window(app.shell, shared_oauth_state(), session),
                                 serialize_login_started);
             })(app, call, std::move(respond));
         }},
        {"poll_microsoft_login", async_arm([](AppContext&, const CommandCall&) {
             return reply_of(poll_microsoft_login(shared_oauth_state()), serialize_login_poll_result);
         })},
    };
}

}  // namespace qv
