#pragma once
// Everything between the player pressing Play and the game's Java process
// running under the launcher's watch: the one-launch-at-a-time guard, the
// banner, the account, the folders, the game files ("[1/7]".."[6/7]", with
// Fabric when a mods folder is given), Java and the start ("[7/7]"), and a
// watch of the first 1.5 seconds. Progress goes to "launch:progress", every
// line to the launch log. Blocking: runs on a task thread.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "auth/text_mask.h"
#include "port/command_reply.h"
#include "port/shell.h"

namespace qv {

struct LaunchRequest {
    std::string account_id;
    std::string version_id;
    std::optional<std::string> mods_dir;
};

// True while a launch is being prepared.
bool launch_preparing();

std::expected<void, std::string> run_launch_pipeline(Shell& shell, const LaunchRequest& request,
                                                     std::vector<std::string>& launch_log_lines);

// The body of "launch_minecraft": null on success; a failed launch logs its
// "[ERROR] " line and rejects with the JSON text of its CrashReport.
CommandReply launch_minecraft(Shell& shell, const LaunchRequest& request);

// The argument listing of the launch log: masked by `mask` first, then texts
// of more than 120 bytes cut (never inside a character) with "…".
std::string launch_argument_log_text(const std::string& argument, const TextMask& mask);

// "exit code: 3", "exit code: 0xc0000005" (top bit set), "signal: 9".
std::string startup_exit_status_text(const struct ExitStatus& status);

// Test seam: the start watch (1.5 s in the program).
void set_start_watch_duration(std::chrono::milliseconds duration);

}  // namespace qv
