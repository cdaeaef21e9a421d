/*
 * Formats errno values, and hands error codes that carry one to the same formatter.
 */
#include "platform/os_error.h"

#include <cstring>

namespace qv {

std::string os_error_text(int err) {
    char buf[256];
    // The text may lie outside buf, so only msg is read.
    const char* msg = strerror_r(err, buf, sizeof buf);  // GNU variant
    return std::string(msg) + " (os error " + std::to_string(err) + ")";
}

std::string os_error_text(const std::error_code& ec) {
    if (ec.category() == std::system_category() || ec.category() == std::generic_category())
        return os_error_text(ec.value());
    return ec.message();
}

}  // namespace qv
