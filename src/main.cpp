// Process entry of the desktop launcher.
#include "runtime/runtime.h"
#include "shell/run.h"

int main(int argc, char** argv) { qv::end_process(qv::shell::run(argc, argv)); }
