#include "game/required_java.h"

#include <charconv>

namespace qv {

namespace {

bool whole_number_above_25(std::string_view s) {
    if (s.empty()) return false;
    uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (p != s.data() + s.size()) return false;
    // A number too large for 64 bits is still a whole number above 25.
    return ec == std::errc::result_out_of_range || (ec == std::errc() && v > 25);
}

}  // namespace

uint32_t required_java_from_version_id(std::string_view version_id) {
    std::string_view id = version_id.substr(0, version_id.find('-'));
    // Year-based ids (26.1, 26w14a) need Java 25.
    if (whole_number_above_25(id.substr(0, id.find('w'))) || whole_number_above_25(id.substr(0, id.find('.'))))
        return 25;
    if (id.size() < 4) return 8;
    auto starts = [&](std::string_view p) { return id.substr(0, p.size()) == p; };
    if (starts("1.21") || starts("1.20.5")) return 21;
    if (starts("1.20") || starts("1.19") || starts("1.18")) return 17;
    if (starts("1.17")) return 16;
    return 8;
}

}  // namespace qv
