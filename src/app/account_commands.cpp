// Arms of the account and sign-in commands. Switching, removing, cancelling
// and the first step of a sign-in start run on the command thread; the others
// wait on the network or a window and run on the blocking pool. Here too: the
// stores the page cannot go on without (accounts, modpacks) that do not read.
#include "app/command_args.h"
#include "app/commands.h"
#include "runtime/runtime.h"
#include "auth/accounts/account_store.h"
#include "auth/accounts/signaling.h"
#include "auth/microsoft/microsoft_login.h"
#include "auth/microsoft/token_refresh.h"
#include "mods/mods_store.h"
#include "platform/store_file.h"

namespace qv {

namespace {

// The body makes blocking HTTP requests from start to end, so the whole call
// goes to the blocking pool rather than holding a task thread.
template <class T, class Write>
CommandReply reply_of(const std::expected<T, std::string>& r, Write write) {
    if (!r) return std::unexpected(r.error());
    return write(*r);
}

// The stores that fail every command needing them while their file does not
// read: the file, the copy kept of it and the reader's text, for as long as
// the file stays so (the page reads this at start and names them).
std::string unreadable_stores_reply() {
    json::Value out = json::Value::array();
    auto add = [&](const std::filesystem::path& file, std::string_view store, const std::optional<std::string>& error) {
        if (!error) return;
        const auto copy = kept_copy_of(file);
        out.push_back(json::Value{{"store", store},
                                  {"file", file.string()},
                                  {"kept_copy", copy ? json::Value(copy->string()) : json::Value(nullptr)},
                                  {"error", *error}});
    };
    add(accounts_file_path(), "accounts", account_store_reader_error());
    add(mods_store_path(), "modpacks", mods_store_reader_error());
    return out.dump();
}

}  // namespace

std::vector<CommandEntry> account_commands() {
    return {
        {"list_unreadable_stores", async_arm([](AppContext&, const CommandCall&) -> CommandReply {
             return unreadable_stores_reply();
         })},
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
