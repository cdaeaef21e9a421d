/*
 * Answers two questions from the arguments alone: may this page run this command, and may this URL
 * be handed to the system. Both checks return an empty success or a text that names the refused
 * key or URL. A command passes through the page's origin first, then the kind of key, then the
 * window label together with the constant list. Nothing here changes at run time, so the calls
 * need no lock and no order.
 */
#include "shell/rules/access_control.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace qv::shell {

namespace {

// The resolved list: every key the main window may call. Keys the sign-in
// window would share with it are not set apart because that window never
// holds a local page.
constexpr std::array kListed = {
    // app
    "plugin:app|bundle_type", "plugin:app|identifier", "plugin:app|name",
    "plugin:app|register_listener", "plugin:app|remove_listener",
    "plugin:app|supports_multiple_windows", "plugin:app|version", "plugin:app|shell_version",
    // autostart
    "plugin:autostart|disable", "plugin:autostart|enable", "plugin:autostart|is_enabled",
    // deep-link
    "plugin:deep-link|get_current",
    // dialog
    "plugin:dialog|message", "plugin:dialog|open", "plugin:dialog|save",
    // event
    "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
    // image
    "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|new", "plugin:image|rgba",
    "plugin:image|size",
    // menu
    "plugin:menu|append", "plugin:menu|create_default", "plugin:menu|get", "plugin:menu|insert",
    "plugin:menu|is_checked", "plugin:menu|is_enabled", "plugin:menu|items", "plugin:menu|new",
    "plugin:menu|popup", "plugin:menu|prepend", "plugin:menu|remove", "plugin:menu|remove_at",
    "plugin:menu|set_accelerator", "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp", "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_checked",
    "plugin:menu|set_enabled", "plugin:menu|set_icon", "plugin:menu|set_text", "plugin:menu|text",
    // opener
    "plugin:opener|open_url", "plugin:opener|reveal_item_in_dir",
    // path
    "plugin:path|basename", "plugin:path|dirname", "plugin:path|extname",
    "plugin:path|is_absolute", "plugin:path|join", "plugin:path|normalize", "plugin:path|resolve",
    "plugin:path|resolve_directory",
    // process
    "plugin:process|exit", "plugin:process|restart",
    // resources
    "plugin:resources|close",
    // tray
    "plugin:tray|get_by_id", "plugin:tray|new", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template", "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu", "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path", "plugin:tray|set_title", "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    // updater
    "plugin:updater|check", "plugin:updater|download", "plugin:updater|download_and_install",
    "plugin:updater|install",
    // webview
    "plugin:webview|get_all_webviews", "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position", "plugin:webview|webview_size",
    "plugin:webview|create_webview_window",
    // video (the background drawn under the page)
    "plugin:video|open", "plugin:video|play", "plugin:video|pause", "plugin:video|seek",
    "plugin:video|rate", "plugin:video|show", "plugin:video|close", "plugin:video|state",
    // window
    "plugin:window|activity_name", "plugin:window|available_monitors",
    "plugin:window|current_monitor", "plugin:window|cursor_position",
    "plugin:window|get_all_windows", "plugin:window|inner_position", "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize", "plugin:window|is_always_on_top",
    "plugin:window|is_closable", "plugin:window|is_decorated", "plugin:window|is_enabled",
    "plugin:window|is_focused", "plugin:window|is_fullscreen", "plugin:window|is_maximizable",
    "plugin:window|is_maximized", "plugin:window|is_minimizable", "plugin:window|is_minimized",
    "plugin:window|is_resizable", "plugin:window|is_visible", "plugin:window|monitor_from_point",
    "plugin:window|outer_position", "plugin:window|outer_size", "plugin:window|primary_monitor",
    "plugin:window|scale_factor", "plugin:window|scene_identifier", "plugin:window|theme",
    "plugin:window|title", "plugin:window|center", "plugin:window|close", "plugin:window|create",
    "plugin:window|minimize", "plugin:window|set_focus", "plugin:window|set_title",
    "plugin:window|start_dragging",
};
// Adding or removing a key must change this number too, so the list cannot grow or shrink
// unnoticed. Only the count is checked: a key replaced by another, or entered twice in place of
// another, still compiles.
static_assert(kListed.size() == 123);

std::string refusal(std::string_view key) {
    return "Command " + std::string(key) + " not allowed by ACL";
}

}  // namespace

// Compares whole keys, case included, by a linear scan, so the order of the list does not matter.
// "plugin:app|version" is found, while "plugin:app|Version", "plugin:app" and an empty key are
// not.
bool is_listed_command(std::string_view key) {
    return std::find(kListed.begin(), kListed.end(), key) != kListed.end();
}

std::expected<void, std::string> check_command_access(std::string_view key,
                                                      std::string_view window_label,
                                                      PageOrigin origin) {
    // The origin comes first because the next test lets unprefixed keys through without looking at
    // the label or the list; after it, a remote page would get the application's own commands.
    if (origin != PageOrigin::Local) return std::unexpected(refusal(key));
    // Success here says nothing about whether such a command exists, only that access is not what
    // stops it.
    if (!key.starts_with("plugin:")) return {};
    // Both conditions are needed. "plugin:window|close" passes for "main" and is refused for any
    // other label, and "plugin:window|hide" is refused even for "main" because the list lacks it.
    if (window_label == kMainWindow && is_listed_command(key)) return {};
    return std::unexpected(refusal(key));
}

// Looks only at the scheme and the characters right after it; the host, path or address that
// follows is not examined.
std::expected<void, std::string> check_opener_url(std::string_view url) {
    std::string scheme;
    for (char c : url) {
        // Without a colon the loop runs to the end and the whole text becomes the scheme, so the
        // length tests below must hold before anything after the scheme is read.
        if (c == ':') break;
        scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    if ((scheme == "http" || scheme == "https") && url.size() > scheme.size() + 3 &&
        url.substr(scheme.size(), 3) == "://")
        return {};
    // Mail and phone links go to the desktop's handler like web addresses.
    if ((scheme == "mailto" || scheme == "tel") && url.size() > scheme.size() && url[scheme.size()] == ':')
        return {};
    return std::unexpected("Not allowed to open url " + std::string(url));
}

}  // namespace qv::shell
