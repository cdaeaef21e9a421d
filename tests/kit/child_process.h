#pragma once
// Runs a piece of a test in a forked child (to act as another user, say) and
// hands back the text it reports.
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace qv::test {

// Runs `body` in a child process; its result is what the child reports. A
// child that ends any other way (a failed exit, a signal) reports
// "child failed". `body` runs in a copy of a threaded process: keep it to
// plain calls, and leave it with _exit (not exit) if it must end early.
inline std::string output_of_child(const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return "child failed";
    const pid_t child = ::fork();
    if (child < 0) return "child failed";
    if (child == 0) {
        ::close(fds[0]);
        const std::string text = body();
        [[maybe_unused]] auto n = ::write(fds[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "child failed";
}

}  // namespace qv::test
