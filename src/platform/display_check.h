#pragma once
// Whether the window program has a display to open before the toolkit is
// started: without one the toolkit aborts (a core file) with a text that
// suggests reinstalling. The program says so in one line and ends instead.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct DisplayEnvironment {
    const char* qpa_platform = nullptr;     // QT_QPA_PLATFORM
    const char* display = nullptr;          // DISPLAY
    const char* wayland_display = nullptr;  // WAYLAND_DISPLAY
    // The value after "-platform" on the command line, which wins over the variable.
    std::optional<std::string> platform_argument;
};

// The platform named by "-platform NAME" or "-platform=NAME" among the
// program's arguments, if any.
std::optional<std::string> platform_argument(const std::vector<std::string>& args);

// The one line to end with when no platform the toolkit may choose has a
// display: every named platform (the list "a;b", each with its ":options")
// is xcb or wayland, or none is named (xcb or wayland, as the session
// offers). xcb needs DISPLAY and an X server that accepts the connection
// (`can_open_x` tries; the program's own tries libxcb); wayland needs
// WAYLAND_DISPLAY. Any other platform (offscreen, minimal, eglfs, vnc, …)
// needs no display here. Null when the start can go on.
std::optional<std::string> missing_display_text(const DisplayEnvironment& env,
                                                const std::function<bool(std::string_view)>& can_open_x);

// Connects to the X display `display` through libxcb, loaded on demand, and
// disconnects. True as well when libxcb cannot be loaded: the toolkit then
// has its say.
bool can_open_x_display(std::string_view display);

}  // namespace qv
