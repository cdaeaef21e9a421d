#pragma once
// Folding a child version file into its (already resolved) parent.
#include "records/game_records.h"

namespace qv {

// The child over the parent: id, type, downloads and assetIndex from the
// child; mainClass from the child unless empty; minecraftArguments, arguments
// (whole) and javaVersion from the child when present; no inheritsFrom; one
// library per duplicate key, parent's first, a later one replacing an earlier
// only with a greater version. Libraries keep the order in which their keys
// first appear.
VersionDetails merge_inherited_version(VersionDetails parent, VersionDetails child);

}  // namespace qv
