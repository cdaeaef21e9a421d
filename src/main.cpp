// Process entry of the desktop launcher.
#include "runtime/log_lines.h"
#include "runtime/runtime.h"
#include "shell/run.h"

int main(int argc, char** argv) {
    qv::write_whole_log_lines();
    qv::end_process(qv::shell::run(argc, argv));
}
