#pragma once
// The program's own version: what the window reports and what the updater
// compares a release channel's version against.
#include <string_view>

namespace qv {

inline constexpr std::string_view kAppVersion = "0.1.14";

}  // namespace qv
