#pragma once
// The Java major version a game version needs, from its id alone (used when a
// version file names no javaVersion).
#include <cstdint>
#include <string_view>

namespace qv {

uint32_t required_java_from_version_id(std::string_view version_id);

}  // namespace qv
