#pragma once
#include <string>
#include <system_error>

namespace qv {

// A file-system error as the user sees it: the system's words and the error
// number, e.g. "No such file or directory (os error 2)".
std::string os_error_text(int err);
std::string os_error_text(const std::error_code& ec);

}  // namespace qv
