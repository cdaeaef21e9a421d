#pragma once
// The Discord rich presence worker: one thread that owns the Discord IPC
// client and takes `PresenceCommand`s from its channel (social/presence.h),
// one at a time in order. Senders never wait and never fail.
//  - Set shows the text as the activity's details line, unless hidden or the
//    same text is already shown; not connected, it tries to connect once.
//    A failed set marks the client disconnected and forgets the last text,
//    so the same text is shown again once Discord is back.
//  - Clear and SetHidden(true) remove the activity; Shutdown clears, closes
//    and ends the worker.
// The application id is DISCORD_APPLICATION_ID (trimmed) or the endpoints'
// `discord_application_id`; without one the worker does not start.
#include <string>

namespace qv {

void init_discord_presence();

// Starts a worker for `application_id` and makes it the receiver of
// `send_presence_command` (init_discord_presence does this once).
void start_discord_presence_worker(std::string application_id);

// The id `init_discord_presence` would use.
std::string discord_application_id();

}  // namespace qv
