#pragma once
// What the program does once when the window event loop is ready.
#include <string>
#include <vector>

#include "app/dispatcher.h"

namespace qv {

// Hands the settings store what the other modules do with the settings: the
// interface mod's hand-over file after a load and after a save, and the
// presence switch before a save. Once per process; later calls do nothing.
void register_settings_hooks();

// Warms the memory figures, applies the settings' start-at-login switch,
// widens the asset scope for the background folders, starts the default-video
// download task, the LAN IPC server and the Discord presence worker (and tells
// it the hide switch), registers the deep-link
// scheme (a failure is logged and start-up goes on) and forwards the
// "quorvane://" start-up arguments as "share-deeplink" events.
void setup_step(AppContext& app, const std::vector<std::string>& startup_args);

// Forwards every argument that begins with "quorvane://" as "share-deeplink".
// Used for the start-up arguments and for a second start's arguments.
void forward_deep_links(AppContext& app, const std::vector<std::string>& args);

}  // namespace qv
