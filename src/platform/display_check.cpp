/*
 * Decides from the environment and the command line whether a graphical start can work, and words
 * the message when it can't. platform_argument() supplies the override that missing_display_text()
 * prefers to the variable. The X test is passed in as a function, so the decision itself opens no
 * connection; can_open_x_display() has the matching signature and does the real attempt.
 */
#include "platform/display_check.h"

#include <dlfcn.h>

namespace qv {

namespace {

bool set(const char* v) { return v != nullptr && *v != '\0'; }

}  // namespace

std::optional<std::string> platform_argument(const std::vector<std::string>& args) {
    // Starts at 1 because the first entry is the program's own name. The first match wins.
    for (size_t i = 1; i < args.size(); ++i) {
        std::string_view a = args[i];
        // Dropping one dash lets "--platform" and "-platform" share the tests below. The 10
        // further down is the length of "-platform=".
        if (a.starts_with("--")) a.remove_prefix(1);
        if (a == "-platform" && i + 1 < args.size()) return args[i + 1];
        if (a.starts_with("-platform=")) return std::string(a.substr(10));
    }
    return std::nullopt;
}

std::optional<std::string> missing_display_text(const DisplayEnvironment& env,
                                                const std::function<bool(std::string_view)>& can_open_x) {
    std::string named = env.platform_argument ? *env.platform_argument
                        : set(env.qpa_platform) ? std::string(env.qpa_platform)
                                                : std::string();
    // With no platform named, either display will do, so both are wanted from the start.
    bool wants_xcb = named.empty();
    bool wants_wayland = named.empty();
    // A list of platforms to try, "a;b", each with its options after ':'.
    // (Split by hand: clang 14, which builds the sanitizer replays, cannot
    // read libstdc++ 12's <ranges>.)
    for (std::string_view rest = named; !rest.empty();) {
        // For "wayland;xcb:opt" the passes see "wayland" and then "xcb", with ":opt" cut off, and
        // both flags end up set. Empty pieces, as in "xcb;;wayland", are skipped.
        const size_t end = rest.find(';');
        std::string_view name = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        name = name.substr(0, name.find(':'));
        if (name.empty()) continue;
        if (name == "xcb") wants_xcb = true;
        else if (name == "wayland" || name.starts_with("wayland-")) wants_wayland = true;
        else return std::nullopt;  // a platform that needs no display here
    }
    // Wayland is judged by its variable alone and comes first, so a session offering both never
    // makes an X connection here.
    if (wants_wayland && set(env.wayland_display)) return std::nullopt;
    if (wants_xcb && set(env.display)) {
        if (can_open_x(env.display)) return std::nullopt;
        return "quorvane: no display was found: the X display \"" + std::string(env.display) +
               "\" (DISPLAY) cannot be opened; start it in a desktop session.";
    }
    // Every wanted display has its variable unset by this point, so the text names just the ones
    // that would have helped.
    const std::string_view unset = wants_xcb && wants_wayland ? "neither DISPLAY nor WAYLAND_DISPLAY is set"
                                   : wants_xcb                ? "DISPLAY is not set"
                                                              : "WAYLAND_DISPLAY is not set";
    return "quorvane: no display was found (" + std::string(unset) + "); start it in a desktop session.";
}

bool can_open_x_display(std::string_view display) {
    void* lib = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return true;
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    auto connect = reinterpret_cast<Connect>(::dlsym(lib, "xcb_connect"));
    auto has_error = reinterpret_cast<HasError>(::dlsym(lib, "xcb_connection_has_error"));
    auto disconnect = reinterpret_cast<Disconnect>(::dlsym(lib, "xcb_disconnect"));
    // Stays true if one of the three functions is not found, so a failed lookup doesn't block the
    // start.
    bool opened = true;
    if (connect && has_error && disconnect) {
        // A string_view need not end in NUL, which xcb_connect requires.
        const std::string name(display);
        void* conn = connect(name.c_str(), nullptr);
        // xcb_connect returns a connection object even when it fails, so the error has to be asked
        // for, and the object must be released in both cases.
        opened = conn != nullptr && has_error(conn) == 0;
        if (conn != nullptr) disconnect(conn);
    }
    ::dlclose(lib);
    return opened;
}

}  // namespace qv
