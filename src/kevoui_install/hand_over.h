#pragma once
// The hand-over file "kevoui-transpher.json" the in-game interface mod reads
// beside the settings: the background video and the mod's own choices.
#include <expected>
#include <optional>
#include <string>

#include "records/kevoui.h"
#include "records/settings.h"

namespace qv {

std::optional<std::string> hand_over_background_video_path(const Settings& s);
KevoUiHandOver hand_over_from_settings(const Settings& s);
std::expected<void, std::string> write_kevoui_hand_over(const Settings& s);

}  // namespace qv
