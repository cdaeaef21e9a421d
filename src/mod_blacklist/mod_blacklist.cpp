/*
 * Fetches a JSON document over HTTP and turns it into a ModBlacklist, reporting each outcome to
 * both standard output and the page. The checks run in a fixed order: refused status, then failed
 * transfer, then parsing, and the first that fails ends the call with none.
 */
#include "mod_blacklist/mod_blacklist.h"

#include <string>

#include "port/shell.h"
#include "game/launch_log.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "records/json.h"

namespace qv {

void emit_blacklist_log(Shell& shell, std::string_view line) {
    write_stdout_line("", line);
    // The page gets the line as a JSON string, quoted and escaped, while standard output gets it
    // as it is.
    shell.emit("blacklist:log", json::to_compact(std::string(line)));
}

std::optional<ModBlacklist> fetch_mod_blacklist(Shell& shell, std::chrono::milliseconds timeout) {
    const std::string url = endpoints()->backend_base + "/backend/blacklist.json";
    emit_blacklist_log(shell, "[Blacklist] Fetching " + url + " \u2026");

    http::Request req;
    req.url = url;
    req.timeout = timeout;
    auto [status, body, res] = http::send_keeping_body(req, false);  // the body of a refusal is not read
    // Tested before `res`, because a refusal's body is not read. A 404 ends here as "ignored".
    if (status && (*status < 200 || *status > 299)) {
        emit_blacklist_log(shell, "[Blacklist] HTTP " + http::status_text(*status) + " \u2014 ignored");
        return std::nullopt;
    }
    if (!res) {
        // A status without a result means the answer began but its body could not be read; no
        // status means no answer came.
        emit_blacklist_log(shell, (status ? "[Blacklist] Failed to read body: " : "[Blacklist] Network error: ") +
                                      res.error());
        return std::nullopt;
    }
    auto parsed = parse_mod_blacklist_json(body);
    if (!parsed) {
        emit_blacklist_log(shell, "[Blacklist] JSON parse error: " + parsed.error() + " \u2014 raw: " + body);
        return std::nullopt;
    }
    emit_blacklist_log(shell, "[Blacklist] Received OK \u2014 minecraft_version=" + parsed->minecraft_version +
                                  ", incompatible_pairs=" + std::to_string(parsed->incompatible_pairs.size()));
    emit_blacklist_log(shell, "[Blacklist] Payload: " + body);
    return std::move(*parsed);
}

}  // namespace qv
