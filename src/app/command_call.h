#pragma once
// One call of a command by name, as the page sent it.
#include <optional>
#include <string>

#include "port/app_context.h"
#include "port/command_reply.h"
#include "records/json.h"

namespace qv {

struct CommandCall {
    std::string name;
    // The argument object as parsed from the page; none when the call carried
    // a raw byte payload instead of JSON.
    std::optional<json::Value> args;
    std::string window_label = "main";
};

}  // namespace qv
