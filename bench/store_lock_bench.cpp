// One store changed by many processes at once: 8 processes (argv[1]) each
// create 50 modpacks (argv[2]) in "modpacks.json" side by side, as the window
// and terminals do. Prints how many changes the store kept of those made, and
// the time per change alone (one process) and under contention (wall time of
// all processes over all changes, and each process's own mean). Never run by
// ctest.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_kit.h"
#include "mods/modpacks.h"
#include "mods/mods_store.h"

using namespace qv;

namespace {

// Creates `count` modpacks named after `tag`; answers the failures.
int create_modpacks(const std::string& tag, size_t count) {
    int failed = 0;
    for (size_t i = 0; i < count; ++i)
        if (!create_modpack(tag + "-" + std::to_string(i))) ++failed;
    return failed;
}

size_t created_modpacks() {
    auto store = load_mods_store();
    return store ? store->modpacks.size() - default_mods_store().modpacks.size() : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t processes = bench::arg_or(argc, argv, 1, 8);
    const size_t changes = bench::arg_or(argc, argv, 2, 50);
    test::TempHome home;
    if (!load_mods_store()) return 1;

    // Alone: one process, no one to wait for.
    auto t0 = bench::Clock::now();
    if (create_modpacks("alone", changes) != 0) return 1;
    const double alone_ms = bench::seconds_since(t0) * 1000 / static_cast<double>(changes);
    const size_t before = created_modpacks();

    // Side by side: every child waits for the start signal, then changes the
    // store as fast as it can and reports its own time through its pipe.
    int start[2];
    if (::pipe(start) != 0) return 1;
    std::vector<pid_t> children;
    std::vector<int> reports;
    for (size_t p = 0; p < processes; ++p) {
        int report[2];
        if (::pipe(report) != 0) return 1;
        const pid_t pid = fork();
        if (pid < 0) return 1;
        if (pid == 0) {
            ::close(start[1]);
            char c;
            if (::read(start[0], &c, 1) != 0) _exit(1);  // end of file is the signal
            const auto c0 = bench::Clock::now();
            const int failed = create_modpacks("p" + std::to_string(p), changes);
            const double ms = bench::seconds_since(c0) * 1000;
            if (::write(report[1], &ms, sizeof ms) != sizeof ms) _exit(1);
            _exit(failed == 0 ? 0 : 2);
        }
        ::close(report[1]);
        children.push_back(pid);
        reports.push_back(report[0]);
    }
    ::close(start[0]);
    t0 = bench::Clock::now();
    ::close(start[1]);
    int failures = 0;
    double own_ms_sum = 0;
    for (size_t p = 0; p < processes; ++p) {
        double ms = 0;
        if (::read(reports[p], &ms, sizeof ms) == sizeof ms) own_ms_sum += ms;
        int status = 0;
        ::waitpid(children[p], &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
    }
    const double wall_s = bench::seconds_since(t0);
    const size_t made = processes * changes;
    const size_t kept = created_modpacks() - before;

    std::printf("store lock: %zu processes x %zu changes of modpacks.json\n", processes, changes);
    std::printf("  kept %zu of %zu changes%s\n", kept, made, failures ? " (some processes failed)" : "");
    std::printf("  alone:     %.2f ms per change (1 process)\n", alone_ms);
    std::printf("  contended: %.2f ms per change of the store (wall %.2f s / %zu changes), %.2f ms per change "
                "as each process waits\n",
                wall_s * 1000 / static_cast<double>(made), wall_s, made,
                own_ms_sum / static_cast<double>(made));
    return kept == made && failures == 0 ? 0 : 1;
}
