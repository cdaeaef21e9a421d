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

}  // namespace qv
