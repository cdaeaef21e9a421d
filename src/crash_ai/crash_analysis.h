#pragma once
// The detailed crash analysis of the maker's backend: the failure message,
// the tail of the log and the player's set-up (crash context) go to
// "<backend_base>/crashanalysisApi/index.php"; the answer becomes a cause, a
// fix and repair steps for the page.
//
// The service key comes from the endpoints (`crash_analysis_api_key`) and is
// sent only in the "X-API-Key" header: never logged, never part of an error.
// An empty key fails before anything is sent. Every text of the request (the
// failure message, the log and the context's paths and names) leaves masked
// by auth/text_mask.h: tokens as "********", the home folder as "~". The
// request is made once, with a time-out.
#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "records/crash_context.h"
#include "records/crash_fix.h"

namespace qv {

inline constexpr size_t kCrashLogTailBytes = 12'000;
inline constexpr std::chrono::seconds kCrashAnalysisTimeout{90};

// `text` when it has at most `limit` bytes, else "...(truncated)...\n" and
// the last `limit` bytes, moved forward to the next whole character.
std::string keep_log_tail(std::string_view text, size_t limit);

// Sends one request with the given context and reads the answer. Errors are
// the texts the page shows.
std::expected<CrashAnalysisResult, std::string> request_crash_analysis(const std::string& error,
                                                                       const std::vector<std::string>& logs,
                                                                       const CrashContext& context);

// "analyze_crash_logs": gathers the context, then request_crash_analysis.
std::expected<CrashAnalysisResult, std::string> analyze_crash_logs(const std::string& error,
                                                                   const std::vector<std::string>& logs);

// Test seam: the request's time-out.
void set_crash_analysis_timeout_for_tests(std::chrono::milliseconds timeout);

}  // namespace qv
