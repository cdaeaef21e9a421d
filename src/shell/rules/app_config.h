#pragma once
// The application's fixed configuration: identity, the one window, the web
// view's security settings and the starting asset scope. Built once at start
// (see `generated_context`) and never changed afterwards, except for the
// asset scope, which the program widens at run time.
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/app_version.h"
#include "shell/rules/embedded_assets.h"

namespace qv::shell {

inline constexpr std::string_view kProductName = "KEVO";
inline constexpr std::string_view kAppVersion = qv::kAppVersion;
inline constexpr std::string_view kIdentifier = "KEVO";
inline constexpr std::string_view kDeepLinkScheme = "quorvane";

struct WindowConfig {
    std::string label = "main";
    std::string url = "index.html";
    std::string title = std::string(kProductName);
    int width = 1100, height = 680;
    int min_width = 900, min_height = 560;
    bool center = true;
    bool resizable = true;
    bool maximizable = false;
    bool decorations = false;
    bool transparent = true;
};

// The policy the app's pages are served with. Scripts come only from the
// app origin; local media only through asset:; the front end's network peers
// (signaling over WebSocket, the web APIs over HTTPS, loopback services in
// development) stay reachable.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; "
    "script-src 'self'; "
    "style-src 'self' 'unsafe-inline'; "
    "img-src 'self' asset: data: blob: https:; "
    "media-src 'self' asset: blob: https:; "
    "font-src 'self' data:; "
    "connect-src 'self' asset: https: wss: ws: http://127.0.0.1:* http://localhost:*; "
    "worker-src 'self' blob:; "
    "object-src 'none'; "
    "base-uri 'self'; "
    "form-action 'none'";

// The starting asset scope, as folder patterns.
inline constexpr std::string_view kAssetScopePatterns[] = {
    "$HOME/**", "$APPDATA/**", "$LOCALAPPDATA/**", "$DOCUMENT/**",
    "$DOWNLOAD/**", "$PICTURE/**", "$VIDEO/**",
};

struct ApplicationContext {
    WindowConfig window;
    std::span<const EmbeddedFile> assets;
    // Folder variables of the scope patterns, resolved for this user.
    std::map<std::string, std::filesystem::path> scope_vars;
    // Files the asset scheme never serves, whatever the scope says.
    std::vector<std::filesystem::path> denied_files;
    std::vector<std::filesystem::path> denied_dirs;
    std::filesystem::path webview_storage_dir;
    std::filesystem::path webview_cache_dir;
};

// An XDG user folder ("DOCUMENTS", "DOWNLOAD", "PICTURES", "VIDEOS") from
// $XDG_CONFIG_HOME/user-dirs.dirs, else its usual name under the home.
std::filesystem::path xdg_user_dir(std::string_view name);

// Puts the content security policy into an HTML page as a meta element, right
// after the opening head tag (at the start when the page has none).
std::string with_csp_meta(std::string_view html, std::string_view policy);

}  // namespace qv::shell
