#pragma once
// A small but complete game version, served by a FakeServer the way the
// game's and Fabric's services serve it, with every SHA-1 computed at test
// time:
//
//   - manifest v2 listing a parent and a child version;
//   - the parent: a plain library, LWJGL's natives-linux jar (on the
//     classpath), a library only for Windows (excluded), a library with an
//     older-form native jar, new-style arguments naming a flat natives folder;
//   - the child ("inheritsFrom" the parent): its own client jar and asset
//     index, an empty main class (the parent's is used) and a newer version
//     of the parent's plain library;
//   - an asset index whose objects include two names with one hash;
//   - a Fabric loader list and profile whose libraries are the loader (with a
//     SHA-1) and an older version of the plain library.
//
//     FakeServer server;
//     GameFixture game(server);                 // plain http on 127.0.0.1
//     ScopedEndpoints ep([&](Endpoints& e) { game.point_endpoints(e); });
//
// With `GameFixtureOptions::real_host_names` the documents name the services'
// configured host names and point_endpoints() adds `resolve` entries and the
// test CA, so the same layout is fetched over TLS under those names.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "kit/fake_server.h"
#include "net/endpoints.h"

namespace qv::test {

struct GameFixtureOptions {
    std::string version_id = "1.21-test";
    std::string parent_id = "1.21-base";
    bool real_host_names = false;
    // Generated extras for larger layouts (benchmarks).
    size_t extra_assets = 0;
    size_t extra_libraries = 0;
    size_t extra_asset_bytes = 256;
    size_t extra_library_bytes = 4096;
    // The parent's main class and extra entries of the client jar (name ->
    // bytes): a benchmark puts a small real game there.
    std::string main_class = "net.minecraft.client.main.Main";
    std::map<std::string, std::string> client_entries;
};

class GameFixture {
public:
    explicit GameFixture(FakeServer& server, GameFixtureOptions options = {});

    // Sets every base address the layout uses (and, with real host names,
    // the resolve entries and the extra CA).
    void point_endpoints(Endpoints& e) const;

    const GameFixtureOptions& options() const { return options_; }
    const std::string& version_id() const { return options_.version_id; }
    const std::string& parent_id() const { return options_.parent_id; }

    // Every file a layout of the child version must produce below the
    // application data folder, with its exact bytes ('/'-separated relative
    // paths). Extracted natives are listed separately.
    const std::map<std::string, std::string>& expected_files() const { return expected_; }
    // Native files expected in natives/<version id>/ (name -> bytes).
    const std::map<std::string, std::string>& expected_natives() const { return natives_; }
    // Served path of one expected file (for faults and request counts).
    const std::string& served_path(const std::string& relative) const { return served_.at(relative); }
    // Distinct asset hashes and the number of asset names.
    size_t distinct_asset_objects() const { return distinct_assets_; }
    size_t asset_names() const { return asset_names_; }
    // Relative library paths of the libraries that must not be fetched.
    const std::vector<std::string>& excluded_library_paths() const { return excluded_; }
    // The configured host names of the services the layout uses (for the
    // test server's certificate).
    static std::vector<std::string> host_names();
    // Every URL that a cold layout fetches, once each, in no particular order.
    std::vector<std::string> all_urls() const;

    static constexpr const char* kFabricLoaderVersion = "0.16.10";
    static constexpr const char* kFabricMainClass = "net.fabricmc.loader.impl.launch.knot.KnotClient";
    static constexpr const char* kParentMainClass = "net.minecraft.client.main.Main";

private:
    std::string base(const std::string& configured) const;
    // Serves `bytes` at `path` and, when `relative` is given, records it as
    // an expected file.
    void put(const std::string& path, const std::string& bytes, const std::string& relative = {});

    FakeServer& server_;
    GameFixtureOptions options_;
    std::map<std::string, std::string> expected_;
    std::map<std::string, std::string> natives_;
    std::map<std::string, std::string> served_;
    std::vector<std::string> excluded_;
    std::vector<std::string> urls_;
    std::vector<std::string> hosts_;
    size_t distinct_assets_ = 0;
    size_t asset_names_ = 0;
};

}  // namespace qv::test
