#pragma once
// Standard output to /dev/null while it lives: the launch log and the game's
// output are written there, thousands of lines in tables and benchmarks.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace qv::test {

class QuietStdout {
public:
    QuietStdout() : saved_(::dup(1)) {
        std::fflush(stdout);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::close(null);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    int saved_;
};

}  // namespace qv::test
