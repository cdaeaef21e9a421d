/*
 * Works out how much memory the machine has and derives the slider figures from it. The byte count
 * comes from the text of /proc/meminfo or, failing that, from sysinfo(), is rounded down to whole
 * gigabytes and then split into maximum and recommended values. The result sits in one static
 * inside ram_info(), which the warm-up thread and ordinary readers both go through, so whichever
 * comes first does the work.
 */
#include "settings/ram_info.h"

#include <sys/sysinfo.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <system_error>
#include <thread>

#include "platform/lines.h"
#include "platform/store_file.h"

namespace qv {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// A meminfo figure after its key ("  16314208 kB"), in bytes.
std::optional<uint64_t> meminfo_bytes(std::string_view figure) {
    std::string_view rest = trim_blanks(figure);
    uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    // from_chars accepts neither a sign nor leading blanks, which is why the figure is trimmed
    // first; a number too large for 64 bits is reported through ec.
    if (ec != std::errc{} || ptr == rest.data()) return std::nullopt;
    std::string_view unit = trim_blanks(rest.substr(static_cast<size_t>(ptr - rest.data())));
    uint64_t factor = 1;
    if (unit == "kB") factor = 1024;
    else if (!unit.empty()) return std::nullopt;
    // Checked by division before the multiplication, since an unsigned product would wrap round
    // silently to a small figure.
    if (value > std::numeric_limits<uint64_t>::max() / factor) return std::nullopt;
    return value * factor;
}

}  // namespace

std::optional<uint64_t> meminfo_total_bytes(std::string_view text) {
    constexpr std::string_view kKey = "MemTotal:";
    std::optional<uint64_t> total;
    find_line(text, [&](std::string_view line) {
        if (!line.starts_with(kKey)) return false;
        total = meminfo_bytes(line.substr(kKey.size()));
        return true;
    });
    return total;
}

uint64_t total_ram_gb_from_bytes(std::optional<uint64_t> bytes) {
    if (!bytes) return 8;
    // 16314208 kB is 16705748992 bytes, a little over 15.5 times 2^30, so the shift gives 15.
    uint64_t gb = *bytes >> 30;
    return gb == 0 ? 1 : gb;
}

RamInfo ram_info_from_total(uint64_t total) {
    // Halved and quartered on the 64-bit total, then taken as 32-bit values.
    const auto half = static_cast<uint32_t>(total / 2);
    // For a total of 15 the half is 7 and the quarter 3, both used as they are; for 8 they are 4
    // and 2.
    const auto quarter = static_cast<uint32_t>(total / 4);
    return RamInfo{
        .total_ram_gb = total,
        .max_ram_gb = half >= 3 ? half : 2,
        .recommended_ram_gb = quarter >= 3 ? quarter : 2,
        .min_ram_gb = 2,
    };
}

uint64_t detect_total_ram_gb() {
    std::optional<uint64_t> bytes;
    if (auto text = read_file("/proc/meminfo")) bytes = meminfo_total_bytes(*text);
    if (!bytes) {
        struct sysinfo si{};
        if (::sysinfo(&si) == 0 && si.totalram > 0) {
            // totalram counts blocks of mem_unit bytes. A unit of 0 is read as 1, which also keeps
            // the overflow check below from dividing by zero.
            const uint64_t unit = si.mem_unit == 0 ? 1 : si.mem_unit;
            const uint64_t total = si.totalram;
            if (total <= std::numeric_limits<uint64_t>::max() / unit) bytes = total * unit;
        }
    }
    return total_ram_gb_from_bytes(bytes);
}

const RamInfo& ram_info() {
    // A function-local static is initialised exactly once; concurrent first
    // callers block until it is done.
    static const RamInfo info = ram_info_from_total(detect_total_ram_gb());
    return info;
}

void warm_ram_info_thread() {
    try {
        std::thread([] { (void)ram_info(); }).detach();
    } catch (const std::system_error&) {
        // Without a thread for the warm-up the program cannot go on sanely.
        std::fputs("failed to spawn thread\n", stderr);
        std::abort();
    }
}

std::string ram_info_to_json(const RamInfo& info) { return json::to_compact(info); }

}  // namespace qv
