/*
 * Holds the plain structs for the instance list and the Record specializations that give them a
 * name and a field table for the JSON code.
 */
#pragma once
// The list of game directories ("instances.json", get_game_instances reply).
#include <string>
#include <vector>

#include "records/json.h"

namespace qv {

struct GameInstance {
    std::string id;
    std::string name;
    std::string path;
    bool operator==(const GameInstance&) const = default;
};

struct InstancesConfig {
    std::string active_id;
    std::vector<GameInstance> instances;
    // Memberwise, so order counts: two different instances swapped in the vector make the configs
    // unequal.
    bool operator==(const InstancesConfig&) const = default;
};

}  // namespace qv

namespace qv::json {
template <>
struct Record<GameInstance> {
    static constexpr std::string_view name = "GameInstance";
    static const std::vector<FieldDef<GameInstance>>& fields();
};
template <>
struct Record<InstancesConfig> {
    static constexpr std::string_view name = "InstancesConfig";
    static const std::vector<FieldDef<InstancesConfig>>& fields();
};
}  // namespace qv::json
