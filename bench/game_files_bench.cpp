// Lays out a generated version (4,000 asset objects, 60 libraries) from a
// loopback fake server, cold (empty data folder) and warm (everything
// cached), and compares with plain tools doing the same work:
//   cold: one curl process fetching every URL of the layout one at a time
//         over one connection;
//   warm: sha1sum plus stat over the same files.
// Run: build/bench/game_files_bench [assets] [libraries] [repeats]
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench_kit.h"
#include "game/game_files.h"
#include "launcher/lay_out_game.h"

namespace {

namespace fs = std::filesystem;
using qv::bench::Clock;
using qv::bench::median;
using qv::bench::run_shell;
using qv::bench::seconds_since;

double lay_out(const qv::test::GameFixture& game, unsigned parallelism) {
    qv::bench::NullShell shell;
    std::vector<std::string> lines;
    qv::LaunchLogSink log{shell, lines};
    qv::GameFileOptions options;
    options.asset_parallelism = parallelism;
    qv::bench::QuietStdout quiet;
    auto t0 = Clock::now();
    auto r = qv::lay_out_game_files(log, qv::game_folders(qv::paths::app_data_dir()), game.version_id(),
                                    std::nullopt, {}, options);
    double s = seconds_since(t0);
    if (!r) {
        std::fprintf(stderr, "layout failed: %s\n", r.error().c_str());
        std::exit(1);
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    using qv::bench::arg_or;
    const size_t assets = arg_or(argc, argv, 1, 4000);
    const size_t libraries = arg_or(argc, argv, 2, 60);
    const int repeats = static_cast<int>(arg_or(argc, argv, 3, 3));

    qv::bench::BenchVersion version(assets, libraries);
    const auto& [home, server, game, endpoints, data] = version;

    // Baseline inputs: the URL list for curl and the file list for the
    // warm tools.
    const fs::path work = home.root() / "bench";
    fs::create_directories(work / "curl-out");
    std::vector<std::string> urls;
    for (const auto& u : game.all_urls())
        if (u.find("/v2/versions/loader/") == std::string::npos) urls.push_back(u);  // no Fabric in this layout
    {
        std::ofstream cfg(work / "curl.cfg");
        size_t i = 0;
        for (const auto& u : urls) cfg << "url = \"" << u << "\"\noutput = \"" << (work / "curl-out" / std::to_string(i++)).string() << "\"\n";
    }
    {
        std::ofstream list(work / "files.txt");
        for (const auto& [relative, bytes] : game.expected_files())
            if (qv::bench::BenchVersion::without_fabric(relative))
                list << (data / relative).string() << "\n";
    }

    std::vector<double> cold_seq, cold_par, warm, curl_cold, tools_warm;
    for (int i = 0; i < repeats; ++i) {
        fs::remove_all(data);
        cold_seq.push_back(lay_out(game, 1));
        warm.push_back(lay_out(game, 1));
        fs::remove_all(data);
        cold_par.push_back(lay_out(game, 8));

        fs::remove_all(work / "curl-out");
        fs::create_directories(work / "curl-out");
        curl_cold.push_back(run_shell("curl -sSf --config " + (work / "curl.cfg").string()));
        tools_warm.push_back(run_shell("xargs -a " + (work / "files.txt").string() + " sha1sum > /dev/null && xargs -a " +
                                       (work / "files.txt").string() + " stat > /dev/null"));
    }

    const double cs = median(cold_seq), cp = median(cold_par), w = median(warm);
    const double cc = median(curl_cold), tw = median(tools_warm);
    std::printf("layout of %zu asset objects (%zu distinct), %zu libraries, %zu URLs; median of %d\n", game.asset_names(),
                game.distinct_asset_objects(), libraries + 4, urls.size(), repeats);
    std::printf("cold, one download at a time:   %8.3f s   %.2fx curl (%.3f s)\n", cs, cs / cc, cc);
    std::printf("cold, 8 asset downloads at once: %7.3f s   %.2fx curl\n", cp, cp / cc);
    std::printf("warm:                            %7.3f s   %.2fx sha1sum+stat (%.3f s)\n", w, w / tw, tw);
    return 0;
}
