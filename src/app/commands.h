#pragma once
// The command table: every command the front end may invoke by name.
#include <functional>
#include <string_view>
#include <vector>

#include "app/command_call.h"

namespace qv {

// An arm reads its arguments, runs (or starts) the body and answers through
// the responder exactly once.
using CommandArm = std::function<void(AppContext&, const CommandCall&, Responder)>;

struct CommandEntry {
    std::string_view name;
    CommandArm arm;
};

// An asynchronous command: the whole call moves into a task on the runtime,
// which reads the arguments, runs the body and answers when it is done.
using TaskBody = std::function<CommandReply(AppContext&, const CommandCall&)>;
CommandArm async_arm(TaskBody body);

// Each subsystem contributes its arms.
std::vector<CommandEntry> settings_commands();
std::vector<CommandEntry> account_commands();
std::vector<CommandEntry> game_file_commands();
std::vector<CommandEntry> launch_commands();
std::vector<CommandEntry> skin_commands();
std::vector<CommandEntry> mod_commands();
std::vector<CommandEntry> kevoui_commands();
std::vector<CommandEntry> crash_commands();
std::vector<CommandEntry> update_commands();
std::vector<CommandEntry> media_commands();
std::vector<CommandEntry> social_commands();
std::vector<CommandEntry> turn_credential_commands();

std::vector<CommandEntry> all_commands();

}  // namespace qv
