#pragma once
// The world-invite log: "world-invite.log" (one line per event, rotated to
// "world-invite.log.1" once it reaches 2 MiB) and "world-invite-last-error.txt"
// (the latest failure, rewritten whole), both in "logs" of the application
// data folder. Every entry stays on one line: carriage returns are dropped and
// line feeds become " | ", in the message as in the detail. One lock covers
// rotation and append, so lines from the command thread and from the LAN IPC
// server never interleave or get lost in a rotation.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace qv {

// The log folder, created when missing.
std::expected<std::filesystem::path, std::string> world_invite_log_dir();

std::expected<void, std::string> append_world_invite_log(const std::string& level, const std::string& message,
                                                         const std::optional<std::string>& detail);

// Rewrites the last-error file, appends a "FAILURE @ <stage>" line and
// returns the file's path.
std::expected<std::string, std::string> write_world_invite_last_error(const std::string& stage,
                                                                      const std::string& error,
                                                                      const std::string& state);

std::expected<std::string, std::string> get_world_invite_log_path();
std::expected<std::string, std::string> get_world_invite_last_error_path();

}  // namespace qv
