/*
 * Passes presence commands from any thread to a detached worker that talks to Discord. Senders
 * only append to a shared queue, and the worker takes the commands out in order and alone touches
 * the IPC client, so the client needs no lock. The channel is owned jointly by the registered
 * sender and the worker, which lets either outlive the other.
 */
#include "social/discord_presence.h"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "net/endpoints.h"
#include "platform/discord_ipc.h"
#include "platform/unicode.h"
#include "social/presence.h"

namespace qv {

namespace {

// An unbounded multi-producer channel; closed once the worker has ended.
struct Channel {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<PresenceCommand> queue;
    bool closed = false;

    // Appends without waiting for Discord; after close the command is silently dropped. The
    // notification comes after the lock is released, so the woken worker does not run straight
    // into a held mutex.
    void send(PresenceCommand c) {
        {
            std::lock_guard lock(mutex);
            if (closed) return;
            queue.push_back(std::move(c));
        }
        cv.notify_one();
    }
    // Blocks until a command is there. Closing does not wake this wait, which holds because the
    // worker itself closes the channel after its last receive.
    PresenceCommand receive() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return !queue.empty(); });
        PresenceCommand c = std::move(queue.front());
        queue.pop_front();
        return c;
    }
    // Setting the flag and emptying the queue under one lock means no command can slip in
    // afterwards and stay there unread.
    void close() {
        std::lock_guard lock(mutex);
        closed = true;
        queue.clear();
    }
};

void discord_presence_worker(std::shared_ptr<Channel> channel, std::string app_id) {
    DiscordIpcClient client(std::move(app_id));
    bool connected = client.connect();
    // The text Discord was last given successfully, or empty when nothing is shown.
    std::optional<std::string> last;
    bool hidden = false;
    for (;;) {
        PresenceCommand cmd = channel->receive();
        if (auto* set = std::get_if<PresenceSetActivity>(&cmd)) {
            const std::string& t = set->details;
            // Text that arrives while hidden is dropped, not remembered: after unhiding, nothing
            // shows until the next set command.
            if (hidden || (last && *last == t)) continue;
            // One attempt for each new text, so a Discord started later is found by a later
            // command; if it fails, this text is lost.
            if (!connected) connected = client.connect();
            if (!connected) continue;
            if (client.set_activity(t)) {
                last = t;
            } else {
                connected = false;
                last.reset();  // shown again in full once Discord is back
            }
        } else if (std::holds_alternative<PresenceClear>(cmd)) {
            last.reset();
            if (connected) (void)client.clear_activity();
        } else if (auto* h = std::get_if<PresenceSetHidden>(&cmd)) {
            hidden = h->hidden;
            if (hidden) {
                // Forgetting the text lets the same one through again after unhiding.
                last.reset();
                if (connected) (void)client.clear_activity();
            }
        } else {  // Shutdown
            if (connected) (void)client.clear_activity();
            client.close();
            break;
        }
    }
    channel->close();
}

}  // namespace

// A variable that is set but holds only whitespace counts as unset and falls through to the
// endpoints' id.
std::string discord_application_id() {
    if (const char* v = std::getenv("DISCORD_APPLICATION_ID")) {
        std::string_view t = trim(v);
        if (!t.empty()) return std::string(t);
    }
    return std::string(trim(endpoints()->discord_application_id));
}

void init_discord_presence() {
    static std::once_flag once;
    // A start without an id also uses up the once flag, so setting the id later in the same
    // process has no effect.
    std::call_once(once, [] {
        std::string id = discord_application_id();
        if (id.empty()) {
            std::cerr << "[QV] Discord Rich Presence disabled: set DISCORD_APPLICATION_ID or "
                         "discord_presence::DISCORD_APPLICATION_ID"
                      << std::endl;
            return;
        }
        start_discord_presence_worker(std::move(id));
    });
}

void start_discord_presence_worker(std::string application_id) {
    auto channel = std::make_shared<Channel>();
    // Registered before the thread starts, so commands sent in between wait in the queue. If the
    // thread cannot be created, the empty sender below replaces this one and no queue fills up
    // unread.
    set_presence_sender([channel](PresenceCommand c) { channel->send(std::move(c)); });
    try {
        std::thread(discord_presence_worker, channel, std::move(application_id)).detach();
    } catch (const std::system_error&) {
        set_presence_sender({});  // no worker: presence stays without effect
    }
}

}  // namespace qv
