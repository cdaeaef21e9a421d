#include "app/setup.h"

#include <iostream>
#include <mutex>
#include <system_error>

#include "kevoui_install/hand_over.h"
#include "media/backgrounds.h"
#include "media/default_video_downloads.h"
#include "media/default_videos.h"
#include "platform/autostart.h"
#include "platform/store_file.h"
#include "port/shell.h"
#include "runtime/runtime.h"
#include "runtime/startup_trace.h"
#include "platform/url_scheme.h"
#include "settings/data_folders.h"
#include "settings/instances.h"
#include "settings/ram_info.h"
#include "settings/settings_store.h"
#include "social/discord_presence.h"
#include "social/lan_ipc_server.h"
#include "social/presence.h"

namespace qv {

namespace {

constexpr std::string_view kDeepLinkPrefix = "quorvane://";

// Tells the presence worker the hide switch; hiding also clears what it shows.
void send_hidden_presence(bool hidden) {
    send_presence_command(PresenceSetHidden{hidden});
    if (hidden) send_presence_command(PresenceClear{});
}

}  // namespace

void register_settings_hooks() {
    static std::once_flag once;
    std::call_once(once, [] {
        on_settings_loaded(write_kevoui_hand_over);
        on_settings_storing([](const Settings& s) -> std::expected<void, std::string> {
            send_hidden_presence(s.hide_presence);
            return {};
        });
        on_settings_stored(write_kevoui_hand_over);
    });
}

void forward_deep_links(AppContext& app, const std::vector<std::string>& args) {
    for (const auto& arg : args)
        if (arg.starts_with(kDeepLinkPrefix)) app.shell.emit("share-deeplink", json::to_compact(arg));
}

void setup_step(AppContext& app, const std::vector<std::string>& startup_args) {
    warm_ram_info_thread();

    // The autostart and deep-link entries are files nothing on the page waits
    // for: written on the blocking pool, they no longer hold the window's
    // thread (which the page's first load needs) for their writes and flushes.
    post_blocking([] {
        Settings settings = load_settings();
        (void)refresh_autostart(settings.windows_autostart);
        // Deep links are a convenience: a desktop without a writable
        // applications folder must not keep the launcher from starting.
        if (auto r = register_url_scheme(); !r)
            std::cout << "[QV] Deep-link registration failed: " << r.error() << std::endl;
        trace_startup("setup: autostart and deep-link entries (beside the window)");
    });

    // The page shows the user's backgrounds and the default videos through
    // the asset scheme; the missing default videos are fetched meanwhile.
    (void)register_backgrounds_scope(app.shell);
    (void)register_default_videos_scope(app.shell);
    start_default_video_task(app.shell);
    trace_startup("setup: scopes, default videos");

    start_lan_ipc_server(app.shell);
    trace_startup("setup: LAN IPC server");
    init_discord_presence();
    trace_startup("setup: presence");

    Settings again = load_settings();
    send_hidden_presence(again.hide_presence);
    if (!again.hide_presence) send_presence_command(PresenceSetActivity{"In Launcher"});
    trace_startup("setup: settings, presence");

    std::vector<std::string> rest;
    if (startup_args.size() > 1) rest.assign(startup_args.begin() + 1, startup_args.end());
    forward_deep_links(app, rest);
}

}  // namespace qv
