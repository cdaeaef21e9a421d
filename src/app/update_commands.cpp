// Arms of the application-update and version-catalogue commands; all run as
// tasks.
#include "app/command_args.h"
#include "app/commands.h"
#include "updater/app_updates.h"
#include "updater/version_catalog.h"

namespace qv {

namespace {

// A task whose one argument is the channel switch `beta`.
CommandArm beta_arm(std::function<CommandReply(bool beta)> body) {
    return async_arm([body = std::move(body)](AppContext&, const CommandCall& call) -> CommandReply {
        auto beta = CommandArgs(call).required<bool>("beta");
        if (!beta) return std::unexpected(beta.error());
        return body(*beta);
    });
}

// The record written compact, null when there is none.
template <class T>
CommandReply record_or_null(const std::expected<std::optional<T>, std::string>& r,
                            std::string (*write)(const T&)) {
    if (!r) return std::unexpected(r.error());
    return *r ? write(**r) : std::string("null");
}

}  // namespace

std::vector<CommandEntry> update_commands() {
    return {
        {"check_for_app_update",
         beta_arm([](bool beta) { return record_or_null(check_for_app_update(beta), app_update_info_to_json); })},
        {"install_app_update", beta_arm([](bool beta) -> CommandReply {
             if (auto r = install_app_update(beta); !r) return std::unexpected(r.error());
             return std::string("null");
         })},
        {"fetch_update_manifest",
         beta_arm([](bool beta) { return record_or_null(fetch_update_manifest(beta), update_manifest_to_json); })},
        {"fetch_minecraft_version_catalog", async_arm([](AppContext&, const CommandCall&) -> CommandReply {
             auto catalog = fetch_minecraft_version_catalog();
             if (!catalog) return std::unexpected(catalog.error());
             return json::dump_compact(*catalog);
         })},
    };
}

}  // namespace qv
