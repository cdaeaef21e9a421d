#pragma once

namespace qv::shell {

// Builds the application and runs its event loop; returns the exit status.
int run(int argc, char** argv);

// Ends the event loop; once the shell is torn down (web storage written, the
// single-instance socket released) the program starts itself again with the
// same arguments.
void restart_after_event_loop();

}  // namespace qv::shell
