/*
 * Gives benchmarks a steady clock for elapsed seconds, a median over repeated runs, and a
 * do-nothing shell to pass to code that needs one.
 */
#pragma once
// Small helpers the benchmarks share.
#include <algorithm>
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "port/shell.h"

namespace qv::bench {

using Clock = std::chrono::steady_clock;

// A shell that drops every event.
class NullShell : public Shell {
public:
    void emit(std::string_view, std::string) override {}
    // The empty expected means success, so callers carry on as if access were granted.
    std::expected<void, std::string> allow_asset_file(const std::filesystem::path&) override { return {}; }
    std::expected<void, std::string> allow_asset_dir(const std::filesystem::path&, bool) override { return {}; }
};

inline double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Sorts its own copy, so the caller's order stays; needs at least one value. An even count gives
// the upper middle: 4, 1, 3, 2 yields 3.
inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace qv::bench
