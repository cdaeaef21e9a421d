#pragma once
// Runs one command through the dispatcher, as the window would, and waits for
// its answer (asynchronous commands included).
#include <string>
#include <string_view>

#include "app/dispatcher.h"

namespace qv::test {

// Fails the calling test when the name is no command of the program.
CommandReply run_command(AppContext& app, std::string name, std::string_view args_json);

}  // namespace qv::test
