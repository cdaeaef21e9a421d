#include "social/presence.h"

#include <mutex>

namespace qv {

namespace {

// Never destroyed: the game's exit watcher may send its last command while
// the process ends.
struct Channel {
    std::mutex mutex;
    std::function<void(PresenceCommand)> sender;
};

Channel& channel() {
    static auto* c = new Channel;
    return *c;
}

}  // namespace

void send_presence_command(PresenceCommand cmd) {
    std::function<void(PresenceCommand)> sender;
    {
        std::lock_guard lock(channel().mutex);
        sender = channel().sender;
    }
    if (sender) sender(std::move(cmd));
}

void set_presence_sender(std::function<void(PresenceCommand)> sender) {
    std::lock_guard lock(channel().mutex);
    channel().sender = std::move(sender);
}

}  // namespace qv
