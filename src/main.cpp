// Process entry of the desktop launcher.
#include "runtime/log_lines.h"
#include "runtime/runtime.h"
#include "runtime/startup_trace.h"
#include "shell/run.h"

int main(int argc, char** argv) {
    qv::trace_startup("main");
    qv::write_whole_log_lines();
    qv::end_process(qv::shell::run(argc, argv));
}
