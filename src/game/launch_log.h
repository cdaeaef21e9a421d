#pragma once
// The launch log: every line of a launch goes to standard output (behind
// "[QV] "), to the page as a "launch:log" event and into the launch's own
// list. Beside it, the process-wide buffer of the running game's output
// (newest 4000 lines), tied to a launch by its generation number. Every line
// is masked (auth/text_mask.h) before it goes anywhere: the page's log window,
// its crash report and standard output never see a token or the home folder.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "auth/text_mask.h"
#include "port/shell.h"

namespace qv {

inline constexpr size_t kRuntimeLogCapacity = 4000;

// Empties the runtime buffer, takes the mask of the new launch (the tokens
// stored now), then starts a new launch generation and returns it.
uint64_t begin_launch_log_session();

// The mask of the current launch's lines; before any launch, one made now.
std::shared_ptr<const TextMask> launch_text_mask();

// Writes `prefix` + `line` to standard output in one call, so lines of
// different threads stay whole.
void write_stdout_line(std::string_view prefix, std::string_view line);
uint64_t current_launch_generation();

// One launch line: "[QV] " + line on standard output, the line as the
// "launch:log" payload, then appended to `lines`.
void launch_log(Shell& shell, std::vector<std::string>& lines, std::string line);
void launch_log(Shell& shell, std::vector<std::string>& lines, std::string_view line);
inline void launch_log(Shell& shell, std::vector<std::string>& lines, const char* line) {
    launch_log(shell, lines, std::string_view(line));
}

// Appends a game-output line when `generation` is the current one.
void append_runtime_launch_log(std::string line, uint64_t generation);
// Oldest first.
std::vector<std::string> get_runtime_launch_logs();
void clear_runtime_launch_logs();

// "launch:progress" with {"message", "progress"}; the value is single
// precision and written in its shortest form.
void emit_launch_progress(Shell& shell, std::string_view message, float progress);
std::string launch_progress_json(std::string_view message, float progress);

}  // namespace qv
