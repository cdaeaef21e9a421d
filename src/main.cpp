// Process entry of the desktop launcher.
#include "shell/run.h"

int main(int argc, char** argv) { return qv::shell::run(argc, argv); }
