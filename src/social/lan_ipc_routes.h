#pragma once
// The LAN IPC routes: what the in-game mod may ask over HTTP, independent of
// the HTTP server itself (the server, in lan_ipc_server, is the only code that
// sees Beast). One request in, one reply out:
//  - the middleware stamps the mod's last contact on its polled and
//    announcement paths and prints "[LAUNCHER REQ]" lines (not for GETs of
//    the three polled paths);
//  - 49 registered paths, each with one method (a GET route also answers
//    HEAD; another method gets 405 with Allow); anything else 404;
//  - POST bodies are read as JSON (content type application/json or +json,
//    at most 2 MiB, the first JSON value counts), each handler answering a
//    rejection with 400 itself;
//  - actions become "mod-..." events for the page, reads come from the
//    social caches.
#include <cstddef>
#include <optional>
#include <string>

#include "port/shell.h"

namespace qv {

inline constexpr size_t kLanIpcBodyLimit = 2 * 1024 * 1024;

struct LanIpcRequest {
    std::string method;  // as sent: GET, POST, HEAD, ...
    std::string target;  // path and query as received
    std::optional<std::string> content_type;
    std::string body;
    bool body_unreadable = false;  // too large, or the connection broke
};

struct LanIpcReply {
    unsigned status = 200;
    std::string content_type;  // empty: no body type (empty body)
    std::string body;
    std::string allow;  // for 405
};

LanIpcReply handle_lan_ipc_request(Shell& shell, const LanIpcRequest& request);

// Emits one line on "lan-ipc:log".
void emit_lan_ipc_log(Shell& shell, const std::string& line);

}  // namespace qv
