/*
 * Throttles a repeated log line under one mutex: calls inside the interval only raise a counter,
 * which the next written line reports and clears.
 */
#include "social/refusal_log.h"

#include <ostream>

namespace qv {

void RefusalLog::refused(const std::function<std::string()>& line, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (written_ && now - last_ < every_) {
        ++unwritten_;
        return;
    }
    out_ << line();
    if (unwritten_ > 0) out_ << " (and " << unwritten_ << " more since the last report)";
    out_ << std::endl;
    written_ = true;
    last_ = now;
    unwritten_ = 0;
}

}  // namespace qv
