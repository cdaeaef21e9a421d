#pragma once
// Another user's connect flood for the loopback listeners' tests: processes
// of uid 65534 (the tests run as root) that connect and close as fast as they
// can.
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace qv::test {

// Processes of uid 65534 that connect and close as fast as they can for
// `duration`; each reports its count of connections through a pipe.
struct ForeignFlood {
    std::vector<std::pair<pid_t, int>> children;  // pid, read end
    ForeignFlood(uint16_t port, int processes, std::chrono::milliseconds duration) {
        for (int i = 0; i < processes; ++i) {
            int fds[2];
            if (::pipe(fds) != 0) return;
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::close(fds[0]);
                if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
                timespec now{};
                ::clock_gettime(CLOCK_MONOTONIC, &now);
                const int64_t end = now.tv_sec * 1000 + now.tv_nsec / 1'000'000 + duration.count();
                long count = 0, attempts = 0;
                for (;;) {
                    ::clock_gettime(CLOCK_MONOTONIC, &now);
                    if (now.tv_sec * 1000 + now.tv_nsec / 1'000'000 >= end) break;
                    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    timeval tv{0, 200'000};  // bounds a connect into a full queue
                    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
                    sockaddr_in a{};
                    a.sin_family = AF_INET;
                    a.sin_port = htons(port);
                    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                    ++attempts;
                    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) ++count;
                    ::close(fd);
                }
                const std::string text = std::to_string(count) + " " + std::to_string(attempts);
                [[maybe_unused]] auto n = ::write(fds[1], text.data(), text.size());
                ::_exit(0);
            }
            ::close(fds[1]);
            children.emplace_back(pid, fds[0]);
        }
    }
    // Waits for every process; the connections they made in all. `attempts`
    // then holds their tries, those whose connect failed (a full queue, a
    // time-out) included.
    long attempts = 0;
    long join() {
        long total = 0;
        for (auto [pid, fd] : children) {
            char buf[64] = {};
            if (::read(fd, buf, sizeof buf - 1) > 0) {
                char* end = nullptr;
                total += std::strtol(buf, &end, 10);
                attempts += std::strtol(end, nullptr, 10);
            }
            ::close(fd);
            ::waitpid(pid, nullptr, 0);
        }
        children.clear();
        return total;
    }
    ~ForeignFlood() { join(); }
};

}  // namespace qv::test
