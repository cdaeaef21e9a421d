#pragma once
// Runs a piece of a test in a forked child (to act as another user, say, or
// to measure what it costs) and hands back the text it reports.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

namespace qv::test {

// What a child reported and what it cost.
struct ChildCost {
    std::string text;        // "child failed" when it ended any other way than a plain exit
    size_t peak_growth = 0;  // bytes its resident set rose above where the piece started
    double cpu_seconds = 0;  // user and system time of the whole child
    size_t tool_peak = 0;    // the largest resident set of a program the piece ran and waited for
};

namespace detail {
// A field of /proc/self/status in bytes ("VmRSS", "VmHWM").
inline size_t status_bytes(const std::string& key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(key + ":")) return std::stoull(line.substr(key.size() + 1)) * 1024;
    return 0;
}
}  // namespace detail

// Runs `body` in a child process. The child's peak resident set starts at
// what it holds when `body` begins (what it shares with this process counts
// as held), so `peak_growth` is what `body` alone made it take. `body` runs
// in a copy of a threaded process: keep it to plain calls, and leave it with
// _exit (not exit) if it must end early.
inline ChildCost cost_of_child(const std::function<std::string()>& body) {
    ChildCost cost{"child failed"};
    int fds[2];
    if (::pipe(fds) != 0) return cost;
    const pid_t child = ::fork();
    if (child < 0) return cost;
    if (child == 0) {
        ::close(fds[0]);
        // The high-water mark starts again at the present resident set.
        if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", f);
            std::fclose(f);
        }
        const size_t start = detail::status_bytes("VmRSS");
        const std::string text = body();
        const size_t peak = detail::status_bytes("VmHWM");
        struct rusage tools {};
        ::getrusage(RUSAGE_CHILDREN, &tools);
        const std::string report = std::to_string(peak > start ? peak - start : 0) + " " +
                                   std::to_string(static_cast<size_t>(tools.ru_maxrss) * 1024) + "\n" + text;
        [[maybe_unused]] auto n = ::write(fds[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string report;
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    struct rusage ru {};
    ::wait4(child, &status, 0, &ru);
    cost.cpu_seconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                       static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    const size_t line = report.find('\n');
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || line == std::string::npos) return cost;
    const size_t space = report.find(' ');
    if (space == std::string::npos || space > line) return cost;
    cost.peak_growth = std::stoull(report.substr(0, space));
    cost.tool_peak = std::stoull(report.substr(space + 1, line - space - 1));
    cost.text = report.substr(line + 1);
    return cost;
}

// Runs `body` in a child process; its result is what the child reports. A
// child that ends any other way (a failed exit, a signal) reports
// "child failed".
inline std::string output_of_child(const std::function<std::string()>& body) { return cost_of_child(body).text; }

}  // namespace qv::test
