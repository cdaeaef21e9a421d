#pragma once
// What the Java settings page shows for a version: the Java major it needs,
// its own JVM arguments (natives folder filled in, empty class path) and the
// player's custom line for it. Loads the version file as a launch does.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "records/game_records.h"

namespace qv {

std::expected<JvmArgsPreview, std::string> get_version_jvm_args_preview(const std::string& version_id);
std::string jvm_args_preview_to_json(const JvmArgsPreview& preview);

}  // namespace qv
