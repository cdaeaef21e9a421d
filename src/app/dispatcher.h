#pragma once
// The single entry of every command the front end invokes by name.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "port/app_context.h"
#include "records/json.h"

namespace qv {

struct CommandCall {
    std::string name;
    // The argument object as parsed from the page; none when the call carried
    // a raw byte payload instead of JSON.
    std::optional<json::Value> args;
    std::string window_label = "main";
};

// A reply is compact JSON text, or the error text that rejects the call.
using CommandReply = std::expected<std::string, std::string>;
using Responder = std::function<void(CommandReply)>;

// Runs (synchronous commands) or starts (asynchronous ones) the command named
// in `call`; `respond` is called exactly once. Returns false, without calling
// `respond`, when the name is none of the program's commands.
bool invoke_handler(AppContext& app, CommandCall call, Responder respond);

// The shell's rejection of a name nobody handles.
std::string command_not_found_text(std::string_view name);

}  // namespace qv
