#pragma once
// Messages to the Discord presence worker. While no worker is running they
// are dropped silently.
#include <functional>
#include <string>
#include <variant>

namespace qv {

struct PresenceSetActivity {
    std::string details;
};
struct PresenceClear {};
struct PresenceSetHidden {
    bool hidden;
};
struct PresenceShutdown {};
using PresenceCommand = std::variant<PresenceSetActivity, PresenceClear, PresenceSetHidden, PresenceShutdown>;

void send_presence_command(PresenceCommand cmd);

// The running worker installs its channel here (and an empty function when it
// stops).
void set_presence_sender(std::function<void(PresenceCommand)> sender);

}  // namespace qv
