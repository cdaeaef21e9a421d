#pragma once
// The program's own version: what the window reports and what the updater
// compares a release channel's version against. Set once, in CMakeLists.txt.
#include <string_view>

#ifndef QUORVANE_VERSION
#error "QUORVANE_VERSION is defined by the build (CMakeLists.txt's project version)"
#endif

namespace qv {

inline constexpr std::string_view kAppVersion = QUORVANE_VERSION;

}  // namespace qv
