#pragma once
// The kept figures of bench/baseline.json beside this run's: each figure is
// printed with the last few kept values and flagged when it is more than the
// file's tolerance (15 %) worse than the newest of them. Every figure is
// "lower is better" (seconds, ratios to a floor, milliseconds, megabytes).
// `--record <note>` appends this run's figures to the file (the newest five
// of each are kept), to be committed once a quiet machine measured them.
//
// The file is shared with window_bench.mjs:
//   {"tolerance": 0.15,
//    "<bench>": {"<figure>": [{"value": 1.2, "when": "2026-12-17", "note": "..."}, ...]}}
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qv::bench {

class Baseline {
public:
    // `bench`: the section of the file; `path`: the file (QUORVANE_BENCH_BASELINE overrides it).
    Baseline(std::string bench, std::filesystem::path path) : bench_(std::move(bench)), path_(std::move(path)) {
        if (const char* p = std::getenv("QUORVANE_BENCH_BASELINE"); p && *p) path_ = p;
        std::ifstream in(path_);
        if (in) data_ = nlohmann::ordered_json::parse(in, nullptr, false);
        if (!data_.is_object()) data_ = nlohmann::ordered_json::object();
        tolerance_ = data_.value("tolerance", 0.15);
    }

    // Prints "  kept: a, b, c" (newest last) and a flag when `value` is worse
    // than the newest kept by more than the tolerance; remembers the figure.
    void compare(const std::string& figure, double value) {
        current_.emplace_back(figure, value);
        const auto kept = kept_of(figure);
        if (kept.empty()) {
            std::printf("    %-28s %9.3f  (no kept figure)\n", figure.c_str(), value);
            return;
        }
        std::string list;
        for (const auto& k : kept) {
            char buf[96];
            std::snprintf(buf, sizeof buf, "%s%.3f (%s)", list.empty() ? "" : ", ", k.value("value", 0.0),
                          k.value("when", "?").c_str());
            list += buf;
        }
        const double last = kept.back().value("value", 0.0);
        const double change = last > 0 ? value / last - 1 : 0;
        const bool worse = last > 0 && change > tolerance_;
        if (worse) ++regressions_;
        std::printf("    %-28s %9.3f  kept %s  %+.0f%%%s\n", figure.c_str(), value, list.c_str(), change * 100,
                    worse ? "  << WORSE than kept by more than the tolerance" : "");
    }

    // How many figures were flagged.
    int regressions() const { return regressions_; }

    // Appends this run's figures (the newest five of each kept) and writes the file.
    bool record(const std::string& note) {
        char when[16];
        const std::time_t now = std::time(nullptr);
        std::strftime(when, sizeof when, "%Y-%m-%d", std::gmtime(&now));
        auto& section = data_[bench_];
        for (const auto& [figure, value] : current_) {
            auto& list = section[figure];
            if (!list.is_array()) list = nlohmann::ordered_json::array();
            list.push_back({{"value", std::round(value * 1000) / 1000}, {"when", when}, {"note", note}});
            while (list.size() > 5) list.erase(list.begin());
        }
        if (!data_.contains("tolerance")) data_["tolerance"] = tolerance_;
        std::ofstream out(path_);
        out << data_.dump(2) << "\n";
        return static_cast<bool>(out);
    }

    const std::filesystem::path& path() const { return path_; }

private:
    std::vector<nlohmann::ordered_json> kept_of(const std::string& figure) const {
        std::vector<nlohmann::ordered_json> out;
        if (!data_.contains(bench_) || !data_[bench_].contains(figure)) return out;
        for (const auto& k : data_[bench_][figure]) out.push_back(k);
        return out;
    }

    std::string bench_;
    std::filesystem::path path_;
    nlohmann::ordered_json data_;
    double tolerance_ = 0.15;
    std::vector<std::pair<std::string, double>> current_;
    int regressions_ = 0;
};

}  // namespace qv::bench
