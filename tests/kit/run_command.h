#pragma once
// Runs one command through the dispatcher, as the window would, and waits
// for its reply (also for commands that run as tasks).
#include <string>
#include <string_view>

#include "app/dispatcher.h"

namespace qv::test {

// The reply; fails the current test when no command has that name.
CommandReply run_command(AppContext& app, std::string name, std::string_view args_json);

}  // namespace qv::test
