#include "social/presence.h"

#include <mutex>

namespace qv {

namespace {
std::mutex g_mutex;
std::function<void(PresenceCommand)> g_sender;
}  // namespace

void send_presence_command(PresenceCommand cmd) {
    std::function<void(PresenceCommand)> sender;
    {
        std::lock_guard lock(g_mutex);
        sender = g_sender;
    }
    if (sender) sender(std::move(cmd));
}

void set_presence_sender(std::function<void(PresenceCommand)> sender) {
    std::lock_guard lock(g_mutex);
    g_sender = std::move(sender);
}

}  // namespace qv
