#pragma once
// The window's updater commands ("plugin:updater|check", "…|download",
// "…|install"), which work from the updater's configured endpoint (the stable
// channel). A found update and a downloaded package are kept under resource
// ids that the page passes back; download progress goes to the page's
// channel as {index, message} messages and an {index, end} marker, the
// messages being {"event":"Started","data":{"contentLength":n|null}},
// {"event":"Progress","data":{"chunkLength":n}} and {"event":"Finished"}.
//
// Qt-free: the shell hands over the arguments and two ways back.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/dispatcher.h"
#include "records/json.h"

namespace qv {

// Delivers one message to the page's callback `handler`.
using ChannelSend = std::function<void(std::int64_t handler, std::string payload_json)>;

// Runs the command `op` ("check", "download", "install") of `call` (named as
// the page named it, "plugin:updater|…") on the blocking pool and answers
// through `respond` exactly once; arguments that cannot be read are refused
// at once. False, without answering, for any other `op`.
bool run_updater_plugin_command(std::string_view op, const CommandCall& call, Responder respond,
                                ChannelSend channel);

// "plugin:resources|close": forgets a found update or a downloaded package
// (whose file goes too). False when the id is none of the updater's.
bool close_updater_resource(std::int64_t rid);

// Replaces the process with the program at its path, or with the running
// one, handing on `argv` (null-terminated). Never returns.
[[noreturn]] void restart_into_current_program(char* const* argv);

}  // namespace qv
