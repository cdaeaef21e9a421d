// quorvane-cli installs the interface mod from a fake of the maker's site and
// prints the phases as it goes.
#include <gtest/gtest.h>

#include <sstream>

#include "kit/fake_server.h"
#include "kit/run_cli.h"
#include "kit/temp_home.h"
#include "kit/test_ca.h"
#include "platform/digest.h"
#include "platform/store_file.h"
#include "records/json.h"
#include "settings/instances.h"

#ifdef QUORVANE_CLI_PATH

namespace qv {
namespace {

// Returns the output line by line and passes the exit status out through `status`. The command's
// reply is expected on the last line, after the log lines and events.
std::vector<std::string> run_cli(const std::string& command, const std::string& args, int& status) {
    const auto r = test::run_cli(command, args);
    status = r.status;
    std::vector<std::string> lines;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(KevoUiCli, EnsureInstallsAndPrintsPhases) {
    test::TempHome home;
    const char* host = "quorvane.example";
    test::FakeServer site(test::TestCa::shared().issue({host, "www.quorvane.example"}));
    const std::string jar(70'000, 'k');
    site.serve("/kevoui/files/kevoui-3.1.jar", jar);
    // The overrides send both host names to the fake site and name the CA its certificate is
    // issued from. They travel as a file named in QUORVANE_ENDPOINTS, as the command takes no
    // endpoints in its arguments.
    json::Value overrides = {
        {"website_base", site.origin_for("www.quorvane.example")},
        {"ca_file", test::TestCa::shared().cert_file().string()},
        {"resolve", json::Value::array({site.resolve_entry(host), site.resolve_entry("www.quorvane.example")})},
    };
    const auto file = home.root() / "endpoints.json";
    ASSERT_TRUE(write_file_atomic(file, json::dump_compact(overrides)));
    home.set("QUORVANE_ENDPOINTS", file.string());

    const fs::path folder = active_game_dir() / "quorvane-mods" / "sodium" / "1.21.4";
    const json::Value args = {
        {"folder", folder.string()},
        {"spec",
         {{"version", "3.1"},
          {"filename", "kevoui-3.1.jar"},
          {"url", site.origin_for(host) + "/kevoui/files/kevoui-3.1.jar"},
          {"size", jar.size()},
          {"sha256", sha256_hex(jar)},
          {"last_updated", "2025-01-02T03:04:05Z"},
          {"minecraft", "1.21.4"}}},
    };
    int status = -1;
    const auto lines = run_cli("ensure_kevoui_external", json::dump_compact(args), status);
    ASSERT_EQ(status, 0);
    ASSERT_FALSE(lines.empty());

    std::vector<std::string> phases;
    bool download_logged = false;
    for (const auto& line : lines) {
        if (line.rfind("[KevoUI] Lade KevoUI 3.1 herunter", 0) == 0) download_logged = true;
        auto v = json::parse(line);
        // Log lines that are not JSON, and events of other kinds, are skipped here.
        if (!v || !v->is_object() || !v->contains("event") || (*v)["event"] != "kevoui:progress") continue;
        const std::string phase = (*v)["payload"]["phase"];
        // Progress may be reported several times within one phase, and how often is not fixed, so
        // neighbouring repeats are folded into one.
        if (phases.empty() || phases.back() != phase) phases.push_back(phase);
    }
    EXPECT_TRUE(download_logged);
    EXPECT_EQ(phases, (std::vector<std::string>{"download", "verify", "done"}));

    auto reply = json::parse(lines.back());
    ASSERT_TRUE(reply) << lines.back();
    EXPECT_EQ((*reply)["status"], "installed");
    EXPECT_EQ((*reply)["filename"], "kevoui-3.1.jar");
    EXPECT_EQ(read_file(folder / "kevoui-3.1.jar"), jar);

    // A second run finds it current.
    const auto again = run_cli("ensure_kevoui_external", json::dump_compact(args), status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ((*json::parse(again.back()))["status"], "up_to_date");
    // Counted over both runs: the second one is answered from the installed jar without another
    // download.
    EXPECT_EQ(site.request_count("GET", "/kevoui/files/kevoui-3.1.jar"), 1u);
}

}  // namespace
}  // namespace qv

#endif
