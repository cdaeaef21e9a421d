#include "app/commands.h"

namespace qv {

std::vector<CommandEntry> all_commands() {
    std::vector<CommandEntry> all;
    for (auto&& group : {settings_commands()})
        for (auto& e : group) all.push_back(e);
    return all;
}

}  // namespace qv
