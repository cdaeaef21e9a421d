// Minimal stand-ins for core entry points that are not in the core yet; each
// is compiled only while the core lacks it (see cmake/shell.cmake).
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatcher.h"
#include "app/shell.h"
#include "app/setup.h"
#include "records/json.h"
#include "settings/data_folders.h"

namespace qv {

#ifdef QV_INTERIM_JSON_PARSE
json::Result<json::Value> json::parse(std::string_view text) {
    // The null callback and the false make the parser return a discarded value on bad input
    // instead of throwing; the next line turns that into an error.
    auto v = nlohmann::json::parse(text, nullptr, false);
    if (v.is_discarded()) return std::unexpected("invalid JSON");
    return v;
}
#endif

#ifdef QV_INTERIM_JSON_DUMP
std::string json::dump_compact(const json::Value& v) { return v.dump(); }
#endif

#ifdef QV_INTERIM_NOT_FOUND_TEXT
std::string command_not_found_text(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}
#endif

#ifdef QV_INTERIM_INVOKE_HANDLER
bool invoke_handler(AppContext&, CommandCall, Responder) { return false; }
#endif

#ifdef QV_INTERIM_FORWARD_DEEP_LINKS
// Matching arguments are emitted one by one in their given order. dump() quotes and escapes the
// text, so the payload is a JSON string.
void forward_deep_links(AppContext& app, const std::vector<std::string>& args) {
    for (const auto& a : args)
        if (a.starts_with("quorvane://")) app.shell.emit("share-deeplink", nlohmann::json(a).dump());
}
#endif

#ifdef QV_INTERIM_SETUP_STEP
void setup_step(AppContext& app, const std::vector<std::string>& startup_args) {
    // The first entry is skipped: of three entries, the second and third are passed on. The size
    // check also keeps begin() + 1 in range when the list is empty.
    if (startup_args.size() > 1)
        forward_deep_links(app, {startup_args.begin() + 1, startup_args.end()});
}
#endif

#ifdef QV_INTERIM_MIGRATE_APP_DATA
void migrate_legacy_app_data_dirs() {}
#endif

}  // namespace qv
