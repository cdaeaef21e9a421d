// Arms of the interface-mod commands; both run as tasks.
#include "app/command_args.h"
#include "app/commands.h"
#include "kevoui_install/kevoui_install.h"
#include "records/kevoui.h"

namespace qv {

std::vector<CommandEntry> kevoui_commands() {
    return {
        {"fetch_kevoui_manifest", async_arm([](AppContext&, const CommandCall& call) -> CommandReply {
             // A missing or null url is passed on as an empty optional; only a value that does not
             // read as text is rejected here.
             auto url = CommandArgs(call).optional<std::string>("url");
             if (!url) return std::unexpected(url.error());
             auto list = fetch_kevoui_manifest(*url);
             if (!list) return std::unexpected(list.error());
             return json::dump_compact(*list);
         })},
        {"ensure_kevoui_external", async_arm([](AppContext& app, const CommandCall& call) -> CommandReply {
             // The arguments are read one after the other, so when both are bad the caller hears
             // about folder only.
             CommandArgs args(call);
             auto folder = args.required<std::string>("folder");
             if (!folder) return std::unexpected(folder.error());
             auto spec = args.required<KevoUiExternalSpec>("spec");
             if (!spec) return std::unexpected(spec.error());
             // The result is serialized with no error branch, so the arm itself rejects a call
             // only for a bad argument.
             return serialize_kevoui_ensure_result(ensure_kevoui_external(app.shell, *folder, std::move(*spec)));
         })},
    };
}

}  // namespace qv
