#pragma once
// The settings commands' bodies that the arms share with the tests.
#include <string>

#include "port/app_context.h"

namespace qv {

// Reply: the settings in compact JSON. Widens the asset scope for the
// background files.
std::string get_settings_command(AppContext& app);

}  // namespace qv
