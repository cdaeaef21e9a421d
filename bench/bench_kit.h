#pragma once
// What the benchmarks share: a generated version served from loopback in a
// temporary home, a shell that drops everything, quiet standard output for
// the launch log, medians and shell commands for the baselines.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fstream>

#include "app/setup.h"
#include "auth/accounts/account_store.h"
#include "port/shell.h"
#include "kit/game_fixture.h"
#include "kit/quiet_stdout.h"
#include "kit/scoped_endpoints.h"
#include "kit/temp_home.h"
#include "kit/test_ca.h"
#include "platform/paths.h"

namespace qv::bench {

using Clock = std::chrono::steady_clock;

// A version with `assets` extra asset objects and `libraries` extra
// libraries of `library_bytes` each, served and pointed at. With
// `real_host_names` in the options it is served over TLS under the services'
// own host names (a certificate of the test CA, resolved to loopback), as the
// real services are.
struct BenchVersion {
    BenchVersion(size_t assets, size_t libraries, size_t library_bytes = 4096)
        : BenchVersion(options(assets, libraries, library_bytes)) {}
    explicit BenchVersion(test::GameFixtureOptions o)
        : server(o.real_host_names ? test::FakeServer(test::TestCa::shared().issue(test::GameFixture::host_names()))
                                   : test::FakeServer()),
          game(server, std::move(o)),
          endpoints([this](Endpoints& e) { game.point_endpoints(e); }) {
        // Loading and saving settings cost what they cost in the program.
        register_settings_hooks();
    }

    static test::GameFixtureOptions options(size_t assets, size_t libraries, size_t library_bytes) {
        test::GameFixtureOptions o;
        o.extra_assets = assets;
        o.extra_libraries = libraries;
        o.extra_library_bytes = library_bytes;
        return o;
    }
    // Whether an expected file belongs to a layout without Fabric.
    static bool without_fabric(const std::string& relative) {
        return relative.find("fabric") == std::string::npos && relative.find("util-0.9") == std::string::npos;
    }

    test::TempHome home;
    test::FakeServer server;
    test::GameFixture game;
    test::ScopedEndpoints endpoints;
    const std::filesystem::path data = paths::app_data_dir();
};

// The player the launches run as, stored in the current home.
inline StoredAccount bench_account() {
    StoredAccount account;
    account.id = "0123456789abcdef0123456789abcdef";
    account.username = "Bench";
    account.mc_access_token = "bench-token";
    if (auto r = upsert_account(account); !r) {
        std::fprintf(stderr, "account: %s\n", r.error().c_str());
        std::exit(1);
    }
    return account;
}

// curl's options for reaching the fixture's server as the program does: the
// test CA and the resolve entries of a TLS layout, nothing for a plain one.
inline void curl_tls_options(const test::GameFixture& game, std::ostream& cfg) {
    Endpoints e;
    game.point_endpoints(e);
    if (!e.ca_file.empty()) cfg << "cacert = \"" << e.ca_file << "\"\n";
    for (const auto& r : e.resolve) cfg << "resolve = \"" << r << "\"\n";
}

// A curl config in `dir` fetching every URL of a layout without Fabric one
// by one over one connection into `dir`/curl-out; the command that runs it.
inline std::string curl_layout_command(const test::GameFixture& game, const std::filesystem::path& dir) {
    std::ofstream cfg(dir / "curl.cfg");
    curl_tls_options(game, cfg);
    size_t i = 0;
    for (const auto& u : game.all_urls())
        if (u.find("/v2/versions/loader/") == std::string::npos && u.find("fabric") == std::string::npos &&
            u.find("util/0.9") == std::string::npos)
            cfg << "url = \"" << u << "\"\noutput = \"" << (dir / "curl-out" / std::to_string(i++)).string() << "\"\n";
    return "curl -sSf --config " + (dir / "curl.cfg").string();
}

// The least a warm launch costs with plain tools: sha1sum of the client jar
// and the libraries, stat of every asset object, one "-version" of `java`;
// with `fetch_manifest`, one curl fetch of the version manifest too (a launch
// fetches it every time: over TLS that is a handshake). The file lists go to
// `dir`.
inline std::string warm_tools_command(const test::GameFixture& game, const std::filesystem::path& data,
                                      const std::filesystem::path& dir, const std::string& java,
                                      bool fetch_manifest = false) {
    std::string manifest_cmd;
    if (fetch_manifest) {
        std::ofstream cfg(dir / "manifest.cfg");
        curl_tls_options(game, cfg);
        for (const auto& u : game.all_urls())
            if (u.find("version_manifest") != std::string::npos) cfg << "url = \"" << u << "\"\noutput = \"/dev/null\"\n";
        manifest_cmd = "curl -sSf --config " + (dir / "manifest.cfg").string() + " && ";
    }
    std::ofstream hashed(dir / "hashed.txt"), stated(dir / "stated.txt");
    for (const auto& [relative, bytes] : game.expected_files()) {
        if (!BenchVersion::without_fabric(relative)) continue;
        if (relative.starts_with("assets/objects/")) stated << (data / relative).string() << "\n";
        else if (relative.starts_with("libraries/") || relative.ends_with(".jar")) hashed << (data / relative).string() << "\n";
    }
    return manifest_cmd + "xargs -a " + (dir / "hashed.txt").string() + " sha1sum > /dev/null && xargs -a " +
           (dir / "stated.txt").string() + " stat > /dev/null && '" + java + "' -version 2> /dev/null";
}

class NullShell : public Shell {
public:
    void emit(std::string_view, std::string) override {}
    std::expected<void, std::string> allow_asset_file(const std::filesystem::path&) override { return {}; }
    std::expected<void, std::string> allow_asset_dir(const std::filesystem::path&, bool) override { return {}; }
};

using test::QuietStdout;

// The i-th command-line argument as a number, or `fallback` when not given.
inline size_t arg_or(int argc, char** argv, int i, size_t fallback) {
    return argc > i ? std::stoul(argv[i]) : fallback;
}

inline double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs a shell command and answers the seconds it took; a failure ends the
// benchmark.
inline double run_shell(const std::string& cmd) {
    const auto t0 = Clock::now();
    int rc = std::system(cmd.c_str());
    if (rc != 0) {
        std::fprintf(stderr, "command failed (%d): %s\n", rc, cmd.c_str());
        std::exit(1);
    }
    return seconds_since(t0);
}

}  // namespace qv::bench
