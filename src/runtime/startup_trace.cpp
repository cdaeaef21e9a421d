/*
 * Prints timed start-up phases by subtracting the process's start from the boot clock. The switch
 * and the start time are cached on first use, so the environment variable must be set before then.
 */
#include "runtime/startup_trace.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/store_file.h"

namespace qv {

namespace {

bool read_flag() {
    const char* v = std::getenv("QUORVANE_TRACE_STARTUP");
    return v && *v && std::string_view(v) != "0";
}

// The process's start on the boot clock, in ms: field 22 of /proc/self/stat.
double process_start_ms() {
    auto text = read_file("/proc/self/stat");
    if (!text) return 0;
    // The command name in field 2 may itself hold spaces or ')', so counting starts after the last
    // ')'.
    const size_t close = text->rfind(')');
    if (close == std::string::npos) return 0;
    // Skips ") " to field 3; 19 further spaces then lead to field 22.
    size_t at = close + 2;
    for (int field = 3; field < 22 && at != std::string::npos; ++field) {
        at = text->find(' ', at);
        if (at != std::string::npos) ++at;
    }
    if (at == std::string::npos) return 0;
    const double ticks = std::strtod(text->c_str() + at, nullptr);
    // At 100 ticks per second, 250 ticks give 2500 ms.
    return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double boot_clock_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

}  // namespace

bool startup_trace_on() {
    static const bool on = read_flag();
    return on;
}

double ms_since_process_start() {
    // A start that could not be read is 0, and the result is then the time since boot.
    static const double start = process_start_ms();
    return boot_clock_ms() - start;
}

void trace_startup(std::string_view phase) {
    if (!startup_trace_on()) return;
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[trace] %8.1f ", ms_since_process_start());
    const std::string line = stamp + std::string(phase) + "\n";
    [[maybe_unused]] auto n = ::write(2, line.data(), line.size());
}

}  // namespace qv
