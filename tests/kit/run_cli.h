#pragma once
// Runs build/quorvane-cli as a child process, as a user would from a shell,
// with the test's environment (its temporary home, QUORVANE_ENDPOINTS).
// Header-only: QUORVANE_CLI_PATH is defined for the test binary, not the kit.
#include <sys/wait.h>

#include <cstdio>
#include <memory>
#include <string>

namespace qv::test {

struct CliRun {
    std::string output;  // standard output and standard error, interleaved
    int status = -1;     // exit status

    // The last line of the output (the reply or the error).
    std::string last_line() const {
        std::string out = output;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        const size_t nl = out.rfind('\n');
        return nl == std::string::npos ? out : out.substr(nl + 1);
    }
};

#ifdef QUORVANE_CLI_PATH
// `quorvane-cli invoke <command> '<args_json>'`; `args_json` must hold no
// single quote.
inline CliRun run_cli(const std::string& command, const std::string& args_json) {
    const std::string cmd = std::string(QUORVANE_CLI_PATH) + " invoke " + command + " '" + args_json + "' 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
    CliRun run;
    if (!p) return run;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p.get())) > 0) run.output.append(buf, n);
    run.status = WEXITSTATUS(pclose(p.release()));
    return run;
}
#endif

}  // namespace qv::test
