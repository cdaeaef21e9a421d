#include "runtime/log_lines.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace qv::test {
namespace {

// Everything written to descriptor `fd` while it lives, through a pipe.
class Captured {
public:
    explicit Captured(int fd) : fd_(fd) {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) return;
        std::fflush(nullptr);
        saved_ = ::dup(fd);
        ::dup2(p[1], fd);
        ::close(p[1]);
        reader_ = std::thread([this, in = p[0]] {
            char buf[65536];
            for (ssize_t n; (n = ::read(in, buf, sizeof buf)) > 0;) text_.append(buf, static_cast<size_t>(n));
            ::close(in);
        });
    }
    // Stops capturing; what was written.
    std::string finish() {
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
        ::dup2(saved_, fd_);  // the pipe's last writer goes: the reader ends
        ::close(saved_);
        reader_.join();
        return text_;
    }

private:
    int fd_;
    int saved_ = -1;
    std::thread reader_;
    std::string text_;
};

// Many threads log lines of several pieces each to both standard streams at
// once; every line arrives whole, each exactly once.
TEST(LogLines, LinesFromManyThreadsArriveWhole) {
    write_whole_log_lines();
    constexpr int kThreads = 16, kLines = 1500;
    Captured out(1), err(2);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                std::ostream& s = i % 2 ? std::cout : std::cerr;
                s << "[Guest TCP Proxy] " << "thread " << t << " line " << i << " of " << kLines << std::endl;
            }
        });
    for (auto& th : threads) th.join();
    const std::string texts[2] = {out.finish(), err.finish()};

    std::map<std::pair<int, int>, int> seen;
    for (int k = 0; k < 2; ++k) {
        std::istringstream in(texts[k]);
        for (std::string line; std::getline(in, line);) {
            int t = -1, i = -1, total = -1, end = -1;
            const bool whole =
                std::sscanf(line.c_str(), "[Guest TCP Proxy] thread %d line %d of %d%n", &t, &i, &total, &end) == 3 &&
                static_cast<size_t>(end) == line.size() && total == kLines && i % 2 == (k == 0 ? 1 : 0);
            ASSERT_TRUE(whole) << (k == 0 ? "stdout" : "stderr") << ": " << line;
            ++seen[{t, i}];
        }
    }
    EXPECT_EQ(seen.size(), size_t{kThreads} * kLines);
    for (const auto& [key, n] : seen) EXPECT_EQ(n, 1) << key.first << "/" << key.second;
}

// A part line is kept until its line ends, and handed on when its thread
// ends without one.
TEST(LogLines, APartLineWaitsForItsEndOrItsThreadsEnd) {
    write_whole_log_lines();
    Captured err(2);
    std::thread([] {
        std::cerr << "[Host TCP Proxy] " << "first";
        std::thread([] { std::cerr << "[Guest TCP Proxy] other" << std::endl; }).join();
        std::cerr << " half" << std::endl << "no end";
    }).join();
    EXPECT_EQ(err.finish(), "[Guest TCP Proxy] other\n[Host TCP Proxy] first half\nno end");
}

}  // namespace
}  // namespace qv::test
