#pragma once
// The game directories: "instances.json" in the application data folder, the
// active directory, and the commands that list and change them.
#include <expected>
#include <filesystem>
#include <string>

#include "port/app_context.h"
#include "records/instances.h"

namespace qv {

namespace fs = std::filesystem;

fs::path instances_path();
InstancesConfig default_instances();

// Never fails: a missing file gives the default list (saved at once), an
// unreadable or malformed one the default list (not saved).
InstancesConfig load_instances();
std::expected<void, std::string> save_instances(const InstancesConfig& cfg);

// The active entry's path, else the first entry's, else the default game
// directory. Returned as stored: neither tested, created nor migrated.
fs::path active_game_dir();

// The active game directory's data folder ("kevo"), after moving an older
// build's folder to it. Not created here.
fs::path kevo_data_dir();

using InstancesReply = std::expected<InstancesConfig, std::string>;
InstancesReply get_game_instances();
InstancesReply set_active_game_instance(AppContext& app, const std::string& id);
InstancesReply add_game_instance(const std::string& name, const std::string& path);
InstancesReply rename_game_instance(const std::string& id, const std::string& name);
InstancesReply remove_game_instance(AppContext& app, const std::string& id);

}  // namespace qv
