#pragma once
// Start-up phases on standard error, for profiling only: with the environment
// variable QUORVANE_TRACE_STARTUP set (to anything but "0"), each call prints
//
//   [trace] <ms since the process started> <phase>
//
// measured on the monotonic clock from the kernel's start time of the process
// (so a page's or a child's timeline can be set beside it). Off, a call costs
// one load of a cached flag.
#include <string_view>

namespace qv {

bool startup_trace_on();
// Milliseconds since the process started (kernel start time, boot clock).
double ms_since_process_start();
void trace_startup(std::string_view phase);

}  // namespace qv
