#pragma once
// The single entry of every command the front end invokes by name.
#include <string>
#include <string_view>
#include <vector>

#include "app/command_call.h"

namespace qv {

// Runs (synchronous commands) or starts (asynchronous ones) the command named
// in `call`; `respond` is called exactly once. Returns false, without calling
// `respond`, when the name is none of the program's commands.
bool invoke_handler(AppContext& app, CommandCall call, Responder respond);

// The shell's rejection of a name nobody handles.
std::string command_not_found_text(std::string_view name);

// Every command's name, in alphabetical order.
std::vector<std::string_view> command_names();

// The few commands (three at most, closest first) a mistyped `name` most
// likely meant: names it begins, then names a few edits away (a letter
// added, dropped, changed, or two swapped; case is ignored). Empty when
// nothing is close.
std::vector<std::string_view> commands_near(std::string_view name);

}  // namespace qv
