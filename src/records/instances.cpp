/*
 * Ties each JSON key of the two instance records to its struct member, in tables that are
 * function-local statics, built on the first call and returned by reference from then on.
 */
#include "records/instances.h"

namespace qv::json {

const std::vector<FieldDef<GameInstance>>& Record<GameInstance>::fields() {
    static const std::vector<FieldDef<GameInstance>> f{
        field("id", &GameInstance::id),
        field("name", &GameInstance::name),
        field("path", &GameInstance::path),
    };
    return f;
}

const std::vector<FieldDef<InstancesConfig>>& Record<InstancesConfig>::fields() {
    static const std::vector<FieldDef<InstancesConfig>> f{
        field("active_id", &InstancesConfig::active_id),
        field("instances", &InstancesConfig::instances),
    };
    return f;
}

}  // namespace qv::json
