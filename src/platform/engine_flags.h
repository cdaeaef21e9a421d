#pragma once
// Reading and amending the web engine's Chromium flags (the text of
// QTWEBENGINE_CHROMIUM_FLAGS, flags separated by spaces) before it starts.
#include <string>
#include <string_view>

namespace qv {

// Whether `flag` stands in the flags as a whole flag (alone or with "=value").
bool has_engine_flag(std::string_view flags, std::string_view flag);

// The flags with `feature` in `--disable-features`: added to the list that
// is there (Chromium reads only one), or a new flag appended.
std::string with_disabled_feature(std::string_view flags, std::string_view feature);

// The flags the window starts the engine with whatever the GL: the audio
// service runs inside the main process instead of a process of its own
// (~20 MB for the two short interface sounds), and no second zygote waits
// to start helper processes that run without a sandbox (~15 MB; with the
// audio service in process the window starts none, and one that comes is
// started directly). The zygote of the sandboxed renderers stays as it is.
std::string with_lean_engine_flags(std::string_view flags);

// The variable through which a user chooses to run the web engine without
// its sandbox (the engine takes any value, even empty or "0", as that choice).
inline constexpr std::string_view kDisableSandboxEnvVar = "QTWEBENGINE_DISABLE_SANDBOX";

// Whether the engine will start without its sandbox: the variable above is
// set (`disable_sandbox_env` is its value, null when unset), or --no-sandbox
// stands among its flags.
bool engine_sandbox_off(const char* disable_sandbox_env, std::string_view flags);

// What the window program says, and then ends, when it is started as root
// with the sandbox on: the engine's sandbox cannot run as root, and the
// engine would end with a text that names neither choice.
inline constexpr std::string_view kRootNeedsSandboxChoiceText =
    "quorvane: started as root, where the web engine's sandbox cannot run: start it as a normal user "
    "(the safer way), or set QTWEBENGINE_DISABLE_SANDBOX=1 to run it without the sandbox.";

}  // namespace qv
