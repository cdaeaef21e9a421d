#pragma once
// The running game: one process-wide slot for its Java process, the running
// flag, the readers that carry its output into the launch log, the exit
// watcher that reports its end, and stopping it on request.
//
// When the game stops (exit, crash, kill, or a finished process cleared by
// the next launch) the launcher goes back to idle: the running flag and the
// mod's last contact are cleared and the presence says "In Launcher".
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "port/shell.h"
#include "platform/process.h"

namespace qv {

// True from registration until the watcher or kill_minecraft sees the end.
bool minecraft_running();

// A line callback for one output stream of the game: each line, masked as
// the launch log is, goes to standard output behind "[MC] ", to "launch:log"
// and into the runtime buffer; standard-error lines carry "[STDERR] ". Lines
// of an older launch generation are dropped (the stream is still read to its
// end, so the game never blocks on a full pipe).
ChildProcess::LineCallback game_output_reader(Shell& shell, bool is_error_stream, uint64_t generation);

// Takes over a started game: a process left in the slot is killed, the new
// one stored, the running flag set and an exit watcher started that polls
// every 400 ms.
void register_game_process(Shell& shell, ChildProcess process, std::filesystem::path game_dir,
                           std::chrono::system_clock::time_point start_time);

// The launch guard's look at the slot.
enum class GameSlotState { Empty, Running, ClearedFinished };
// Running: a game still runs. A finished process is taken out of the slot and
// the launcher goes back to idle (flags, presence) before the answer.
GameSlotState check_game_slot_for_launch();

// Stops the game; nothing happens when none runs. After a kill: idle, the main
// window restored when the settings ask for it, "minecraft:exit".
std::expected<void, std::string> kill_minecraft(Shell& shell);

// Brings the window "main" back when the setting open_after_close is on.
void restore_main_window_after_game(Shell& shell);

// The presence texts of the launch.
void set_game_presence(std::string_view version_id);
void set_launcher_presence();

// The exit message of an abnormal end.
std::string abnormal_exit_message(const ExitStatus& status);

// Test seam: the watcher's poll interval (400 ms in the program).
void set_exit_watch_interval(std::chrono::milliseconds interval);

}  // namespace qv
