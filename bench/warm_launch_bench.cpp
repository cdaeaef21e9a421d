// A warm launch: a generated version (4,000 asset objects, 60 libraries)
// whose files are all cached, launched from the pipeline's start to the
// game's Java process running (the start-up watch left out), beside the
// least that work can cost with plain tools in the same run:
//   sha1sum of the client jar and the libraries, stat of every asset object,
//   and one "-version" run of the Java the launch chose.
// Prints both, their ratio and where the launch's own time went (by log
// section). The game is a class that does not exist: Java is started, which
// is all that is measured, and the game is stopped again right after.
// Run: build/bench/warm_launch_bench [assets] [libraries] [repeats] [library KiB]
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bench_kit.h"
#include "launcher/game_process.h"
#include "launcher/launch_pipeline.h"
#include "records/json.h"

namespace {

namespace fs = std::filesystem;
using qv::bench::Clock;
using qv::bench::median;
using qv::bench::run_shell;

// Notes when each launch-log line went out, to split the launch by section.
class TimingShell : public qv::bench::NullShell {
public:
    void emit(std::string_view event, std::string payload) override {
        if (event != "launch:log") return;
        std::lock_guard lock(mutex_);
        lines_.emplace_back(Clock::now(), qv::json::from_text<std::string>(payload).value_or(""));
    }
    std::vector<std::pair<Clock::time_point, std::string>> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(lines_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<Clock::time_point, std::string>> lines_;
};

struct LaunchRun {
    double seconds = 0;
    std::map<std::string, double> sections;  // header -> seconds until the next header (or the end)
    std::string java;
};

LaunchRun launch(TimingShell& shell, const qv::LaunchRequest& request) {
    std::vector<std::string> lines;
    LaunchRun run;
    Clock::time_point t0, t1;
    {
        qv::bench::QuietStdout quiet;
        t0 = Clock::now();
        auto r = qv::run_launch_pipeline(shell, request, lines);
        t1 = Clock::now();
        (void)qv::kill_minecraft(shell);
        if (!r) {
            std::fprintf(stderr, "launch failed: %s\n", r.error().c_str());
            std::exit(1);
        }
    }
    run.seconds = std::chrono::duration<double>(t1 - t0).count();
    std::string section = "(start)";
    Clock::time_point since = t0;
    for (const auto& [at, line] : shell.take()) {
        if (line.starts_with("─── ")) {
            run.sections[section] += std::chrono::duration<double>(at - since).count();
            section = line.substr(std::string_view("─── ").size());
            section = section.substr(0, section.find(" ─"));
            since = at;
        }
        if (line.starts_with("  Launching: ")) run.java = line.substr(13);
    }
    run.sections[section] += std::chrono::duration<double>(t1 - since).count();
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    using qv::bench::arg_or;
    const size_t assets = arg_or(argc, argv, 1, 4000);
    const size_t libraries = arg_or(argc, argv, 2, 60);
    const int repeats = static_cast<int>(arg_or(argc, argv, 3, 7));
    const size_t library_kib = arg_or(argc, argv, 4, 256);

    qv::bench::BenchVersion version(assets, libraries, library_kib * 1024);
    const auto& [home, server, game, endpoints, data] = version;

    const qv::StoredAccount account = qv::bench::bench_account();
    qv::set_start_watch_duration(std::chrono::milliseconds(0));
    const qv::LaunchRequest request{account.id, game.version_id(), std::nullopt};
    TimingShell shell;
    const LaunchRun cold = launch(shell, request);  // fills every cache

    const fs::path work = home.root() / "bench";
    fs::create_directories(work);
    const std::string baseline_cmd = qv::bench::warm_tools_command(game, data, work, cold.java);

    std::vector<double> warm, baseline;
    std::map<std::string, std::vector<double>> sections;
    for (int i = 0; i < repeats; ++i) {
        LaunchRun run = launch(shell, request);
        warm.push_back(run.seconds);
        for (const auto& [name, s] : run.sections) sections[name].push_back(s);
        baseline.push_back(run_shell(baseline_cmd));
    }

    const double w = median(warm), b = median(baseline);
    std::printf("warm launch of %zu asset names (%zu objects), %zu libraries of %zu KiB; Java %s; median of %d\n",
                game.asset_names(), game.distinct_asset_objects(), libraries + 4, library_kib, cold.java.c_str(),
                repeats);
    std::printf("launch to Java started:            %7.3f s\n", w);
    std::printf("baseline sha1sum + stat + -version: %6.3f s\n", b);
    std::printf("ratio:                             %7.2fx (goal: at most 1.30x)\n", w / b);
    std::printf("by section (median):\n");
    for (const auto& [name, v] : sections) std::printf("  %-28s %7.3f s\n", name.c_str(), median(v));
    return 0;
}
