#pragma once
// After the game ended abnormally: the game's output of this launch, its
// newest crash report and the JVM's newest fatal-error log (each only when
// written during this launch, at most 16000 bytes each, bytes that are not
// UTF-8 replaced with U+FFFD), classified, masked
// as the launch log is and sent to the page as "minecraft:crash".
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "port/shell.h"
#include "crash_ai/crash_report.h"

namespace qv {

// The version of the most recent launch (set by every launch past its guards).
void set_last_launch_version_id(std::string version_id);
std::optional<std::string> last_launch_version_id();

inline constexpr size_t kCrashFileExcerptBytes = 16000;

// The report for an ended game (what collect_crash_report emits).
CrashReport build_crash_report(std::string_view message, const std::filesystem::path& game_dir,
                               std::chrono::system_clock::time_point start_time);

// Emits "minecraft:crash" with build_crash_report. Never fails.
void collect_crash_report(Shell& shell, std::string_view message, const std::filesystem::path& game_dir,
                          std::chrono::system_clock::time_point start_time);

// A crash file's text cut to its first 16000 bytes (never inside a character)
// with a note of how many bytes were left out.
std::string shorten_crash_text(std::string_view text);

}  // namespace qv
