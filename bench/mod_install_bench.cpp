// Installs a modpack of 200 mod jars (64 KiB to 512 KiB, each with its SHA-1)
// from a loopback fake server into an empty install folder, one download
// after another as the installer does, and compares with one curl process
// fetching the same URLs one at a time over one connection.
// Run: build/bench/mod_install_bench [mods] [repeats]
// (NOHASH=1 leaves the SHA-1 out of the specs: no verification at all.)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_kit.h"
#include "kit/fake_server.h"
#include "kit/temp_home.h"
#include "mods/mod_install.h"
#include "platform/digest.h"
#include "settings/instances.h"

namespace {

namespace fs = std::filesystem;
using qv::bench::Clock;
using qv::bench::median;
using qv::bench::seconds_since;

}  // namespace

int main(int argc, char** argv) {
    const size_t count = argc > 1 ? std::stoul(argv[1]) : 200;
    const int repeats = argc > 2 ? std::stoi(argv[2]) : 5;
    const bool without_hashes = std::getenv("NOHASH") != nullptr;

    qv::test::TempHome home;
    qv::test::FakeServer server;
    std::mt19937_64 rng(42);
    std::vector<qv::ModFileSpec> files;
    size_t total_bytes = 0;
    for (size_t i = 0; i < count; ++i) {
        std::string bytes(64 * 1024 + rng() % (448 * 1024), '\0');
        for (auto& c : bytes) c = static_cast<char>(rng());
        const std::string name = "mod-" + std::to_string(i) + ".jar";
        server.serve("/data/" + name, bytes);
        std::optional<std::string> sha1;
        if (!without_hashes) sha1 = qv::sha1_hex(bytes);
        files.push_back({name, server.url("/data/" + name), sha1, std::nullopt});
        total_bytes += bytes.size();
    }

    const fs::path folder = qv::active_game_dir() / "quorvane-mods" / "bench-1-21";
    const fs::path work = home.root() / "curl";
    {
        fs::create_directories(work / "out");
        std::ofstream cfg(work / "curl.cfg");
        for (const auto& f : files) cfg << "url = \"" << f.url << "\"\noutput = \"" << (work / "out" / f.filename).string() << "\"\n";
    }

    qv::bench::NullShell shell;
    std::vector<double> ours, curl;
    for (int i = 0; i < repeats; ++i) {
        fs::remove_all(folder);
        auto t0 = Clock::now();
        auto r = qv::install_mod_files(shell, folder, files, {}, false);
        ours.push_back(seconds_since(t0));
        if (!r || r->installed.size() != count) {
            std::fprintf(stderr, "install failed: %s\n", r ? "files missing" : r.error().c_str());
            return 1;
        }

        fs::remove_all(work / "out");
        fs::create_directories(work / "out");
        t0 = Clock::now();
        if (std::system(("curl -sSf --config " + (work / "curl.cfg").string()).c_str()) != 0) {
            std::fprintf(stderr, "curl failed\n");
            return 1;
        }
        curl.push_back(seconds_since(t0));
    }

    const double o = median(ours), c = median(curl);
    std::printf("%zu mods, %.1f MiB, median of %d\n", count, static_cast<double>(total_bytes) / (1 << 20), repeats);
    std::printf("install_mod_files: %.3f s\ncurl:              %.3f s\nratio:             %.2fx\n", o, c, o / c);
    return 0;
}
