/*
 * Sends the lines of a launch to their outputs and holds a bounded buffer of the game's own
 * output. A launch starts with begin_launch_log_session, whose return value is the ticket that
 * append_runtime_launch_log checks on each line. The buffer and the mask each have their own
 * mutex, and no function here holds both at once.
 */
#include "game/launch_log.h"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>

#include "auth/text_mask.h"
#include "records/game_records.h"
#include "records/json.h"
#include "runtime/startup_trace.h"

namespace qv {

namespace {

std::mutex g_runtime_mutex;
std::deque<std::string> g_runtime_logs;
std::atomic<uint64_t> g_generation{0};
std::mutex g_mask_mutex;
std::shared_ptr<const TextMask> g_mask;

}  // namespace

uint64_t begin_launch_log_session() {
    {
        std::lock_guard lock(g_runtime_mutex);
        g_runtime_logs.clear();
    }
    // Built before the lock is taken, so threads asking for the current mask don't wait for this
    // work.
    auto mask = std::make_shared<const TextMask>(TextMask::for_stored_accounts());
    {
        std::lock_guard lock(g_mask_mutex);
        g_mask = std::move(mask);
    }
    // fetch_add returns the old value, so + 1 gives the new one: the first session is 1, and 0
    // means that none has begun.
    return g_generation.fetch_add(1) + 1;
}

std::shared_ptr<const TextMask> launch_text_mask() {
    {
        std::lock_guard lock(g_mask_mutex);
        // The returned pointer shares ownership, so a caller's mask stays alive when the next
        // launch replaces g_mask.
        if (g_mask) return g_mask;
    }
    return std::make_shared<const TextMask>(TextMask::for_stored_accounts());
}

uint64_t current_launch_generation() { return g_generation.load(); }

void launch_log(Shell& shell, std::vector<std::string>& lines, std::string line) {
    // Masking comes first because the trace, standard output, the event and the list all take this
    // same string.
    line = launch_text_mask()->apply(line);
    if (startup_trace_on()) trace_startup("launch log: " + line);
    write_stdout_line("[QV] ", line);
    shell.emit("launch:log", json::to_compact(line));
    lines.push_back(std::move(line));
}

void launch_log(Shell& shell, std::vector<std::string>& lines, std::string_view line) {
    launch_log(shell, lines, std::string(line));
}

void append_runtime_launch_log(std::string line, uint64_t generation) {
    if (g_generation.load() != generation) return;
    std::lock_guard lock(g_runtime_mutex);
    g_runtime_logs.push_back(std::move(line));
    while (g_runtime_logs.size() > kRuntimeLogCapacity) g_runtime_logs.pop_front();
}

std::vector<std::string> get_runtime_launch_logs() {
    std::lock_guard lock(g_runtime_mutex);
    return {g_runtime_logs.begin(), g_runtime_logs.end()};
}

void clear_runtime_launch_logs() {
    std::lock_guard lock(g_runtime_mutex);
    g_runtime_logs.clear();
}

std::string launch_progress_json(std::string_view message, float progress) {
    // The shortest text that reads back as this float (0.3, not
    // 0.30000001192092896), then written as a JSON number.
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, progress);
    // to_chars writes no terminating zero, so strtod gets a std::string copy.
    double value = ec == std::errc() ? std::strtod(std::string(buf, end).c_str(), nullptr) : progress;
    return json::to_compact(LaunchProgress{std::string(message), value});
}

void emit_launch_progress(Shell& shell, std::string_view message, float progress) {
    shell.emit("launch:progress", launch_progress_json(message, progress));
}

void write_stdout_line(std::string_view prefix, std::string_view line) {
    std::string out;
    out.reserve(prefix.size() + line.size() + 1);
    out.append(prefix).append(line).push_back('\n');
    // One call per line keeps lines of different threads whole.
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

}  // namespace qv
