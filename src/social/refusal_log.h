#pragma once
// The one line a loopback listener writes about a refused connection, at most
// once a second however many come: another user's connect flood would
// otherwise fill the log (one line per attempt). The refusals in between are
// counted, and the next line says how many there were.
#include <chrono>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <string>

namespace qv {

class RefusalLog {
public:
    using Clock = std::chrono::steady_clock;

    explicit RefusalLog(std::ostream& out, Clock::duration every = std::chrono::seconds(1)) : out_(out), every_(every) {}

    // Notes a refusal at `now`: writes `line()` (called only then) with the
    // count of refusals left unwritten since the last line, or counts it.
    // Safe from any thread.
    void refused(const std::function<std::string()>& line, Clock::time_point now = Clock::now());

private:
    std::ostream& out_;
    const Clock::duration every_;
    std::mutex mutex_;
    bool written_ = false;
    Clock::time_point last_{};
    size_t unwritten_ = 0;
};

}  // namespace qv
