#pragma once
// The machine's memory in whole gigabytes and the figures the memory slider is
// built from. Found once per process; every later reader gets the same value.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/settings.h"

namespace qv {

// Total physical memory in bytes from the text of /proc/meminfo (its
// "MemTotal:" line, in kB). None when the line is missing or malformed.
std::optional<uint64_t> meminfo_total_bytes(std::string_view meminfo_text);

// Whole gigabytes (bytes / 2^30, rounded down), at least 1; 8 when unknown.
uint64_t total_ram_gb_from_bytes(std::optional<uint64_t> bytes);

// Maximum: half the total when that is at least 3, else 2. Recommended: a
// quarter when that is at least 3, else 2. Minimum: 2.
RamInfo ram_info_from_total(uint64_t total_ram_gb);

// Asks the system (/proc/meminfo, then sysinfo()); never fails.
uint64_t detect_total_ram_gb();

// The process-wide figures. The first caller computes them; callers that
// arrive meanwhile wait for that one computation; later reads take no lock.
const RamInfo& ram_info();

// Starts a detached thread that only asks for ram_info(), so the figures are
// ready before the first reader needs them.
void warm_ram_info_thread();

// {"total_ram_gb":N,"max_ram_gb":N,"recommended_ram_gb":N,"min_ram_gb":N}
std::string ram_info_to_json(const RamInfo& info);

}  // namespace qv
