#pragma once
// The core's only view of the desktop shell. The Qt shell implements it; tests
// and quorvane-cli use recording or printing implementations.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace qv {

// What the core may ask of a window of the program.
enum class WindowAction { Minimize, Unminimize, Show, Focus };

// The sign-in window: a second web view on an external page, with a normal
// frame, a fixed size, centred, always on top, no maximizing and no full
// screen. It gets neither the bridge nor the app's schemes.
struct LoginWindowOptions {
    std::string label;  // at most one window per label
    std::string title;
    std::string url;    // what the view loads first
    int width = 520;    // inner size in logical pixels
    int height = 720;
};

enum class LoginWindowEvent { CloseRequested, Destroyed };

struct LoginWindowHandlers {
    // Called on the GUI thread with the address of every navigation before
    // it loads (the page's first load included); false cancels it.
    std::function<bool(const std::string& url)> on_navigation;
    // Called on the GUI thread when the window is asked to close (by the user
    // or by close_login_window) and when it is gone. The close itself cannot
    // be prevented.
    std::function<void(LoginWindowEvent)> on_event;
};

// A core listener of events the page emits: gets the payload as compact JSON.
using PageEventHandler = std::function<void(const std::string& payload_json)>;
using PageListenerId = uint64_t;

class Shell {
public:
    virtual ~Shell() = default;

    // Events the page emits reach the page's own listeners and these: the
    // core registers a handler for a named event and removes it by its id.
    // Handlers run on the thread that delivers the event, one event at a time
    // in the page's emit order; they must not block (decode, enqueue,
    // return). After unlisten_page_event returns the handler is not called
    // again and has been destroyed. Safe from any thread, but not from inside
    // a handler.
    PageListenerId listen_page_event(std::string event, PageEventHandler handler);
    void unlisten_page_event(PageListenerId id);
    // Called by the shell implementation for every event the page emits.
    void deliver_page_event(std::string_view event, const std::string& payload_json);

    // Sends an event to every window. `payload_json` is compact JSON text.
    // May be called from any thread; events reach the page in emit order.
    virtual void emit(std::string_view event, std::string payload_json) = 0;

    // The bytes of emitted payloads that have not been handed to the page
    // yet. Producers that can wait (the game relays' readers) hold back while
    // it is large, so a page that falls behind does not make it grow without
    // end. A shell that hands events on at once has none.
    virtual size_t pending_event_bytes() { return 0; }

    // Widens the web view's asset scope at run time.
    virtual std::expected<void, std::string> allow_asset_file(const std::filesystem::path& file) = 0;
    virtual std::expected<void, std::string> allow_asset_dir(const std::filesystem::path& dir,
                                                             bool recursive) = 0;

    // Whether a window with this label exists, and requests to it. A shell
    // without windows (tests, the command-line tool) has none.
    virtual bool has_window(std::string_view label) {
        (void)label;
        return false;
    }
    virtual std::expected<void, std::string> window_action(std::string_view label, WindowAction action) {
        (void)action;
        return std::unexpected("no window labelled " + std::string(label));
    }

    // Opens the sign-in window; the handlers live as long as the window. May
    // be called from any thread; the window is built later on the GUI thread.
    // A label whose window is open (and not asked to close) is refused; one
    // whose window is closing is not, and the new window is built after the
    // old one has closed. Errors are the shell's words.
    virtual std::expected<void, std::string> open_login_window(const LoginWindowOptions& options,
                                                               LoginWindowHandlers handlers) {
        (void)options;
        (void)handlers;
        return std::unexpected(std::string("this shell has no sign-in window"));
    }

    // Asks the sign-in window with this label to close, later, as if its
    // close button had been clicked; its handlers then see CloseRequested and
    // Destroyed. A window asked to close before it was built never shows
    // (its handlers still see both events). Returns at once, from any thread
    // (also from inside a handler), and the label is free from then on.
    // False when no such window is open.
    virtual bool close_login_window(std::string_view label) {
        (void)label;
        return false;
    }

private:
    struct PageListener {
        std::string event;
        PageEventHandler handler;
    };
    // Held while handlers run, so a removal waits for a running delivery.
    std::mutex page_listeners_mutex_;
    std::map<PageListenerId, PageListener> page_listeners_;
    PageListenerId next_page_listener_ = 1;
};

}  // namespace qv
