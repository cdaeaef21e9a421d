#pragma once
// The single entry of every command the front end invokes by name.
#include <string>
#include <string_view>

#include "app/command_call.h"

namespace qv {

// Runs (synchronous commands) or starts (asynchronous ones) the command named
// in `call`; `respond` is called exactly once. Returns false, without calling
// `respond`, when the name is none of the program's commands.
bool invoke_handler(AppContext& app, CommandCall call, Responder respond);

// The shell's rejection of a name nobody handles.
std::string command_not_found_text(std::string_view name);

}  // namespace qv
