#pragma once

namespace qv::shell {

// Builds the application and runs its event loop; returns the exit status.
int run(int argc, char** argv);

}  // namespace qv::shell
