// Launches through quorvane-cli as a player does from a terminal, its output
// going to a file, cold (no game file on disk) and warm (everything cached),
// and times each from the tool's process start to the game's Java process
// start, both read from the kernel (/proc/<pid>/stat, field 22), so neither
// the bench's own spawning nor the start-up watch after Java has started is
// counted. Each round also runs the least that work costs with plain tools:
//   cold: one curl process fetching every file of the layout one at a time
//         over one connection;
//   warm: sha1sum of the client jar and the libraries, stat of every asset
//         object and one "-version" run of the Java the launch chose.
// The game is a small class compiled here with javac: it waits for a file
// "stop-game" in its working folder, which the bench writes once Java has
// been found. Rounds are interleaved (cold, curl, warm, tools); medians.
//
// The world is the players': the services are reached over TLS under their
// own host names (the test CA, resolved to loopback), the launch fetches the
// version manifest each time, the Javas installed on the machine are there to
// be searched (on the Java search's own roots: /usr/lib/jvm, JAVA_HOME and
// PATH; the bench names those it finds, and wants two majors at least), and
// the tool's output goes to a plain file. The warm launch is set beside two
// floors: the plain tools alone (as the goal was set), and the same after one
// curl fetch of the manifest over TLS (what the launch must do on top).
//
// Each figure is printed beside the kept ones of bench/baseline.json and
// flagged when more than 15 % worse (see bench/baseline.h).
//
// Run: build/bench/cli_launch_bench [assets] [libraries] [rounds] [quorvane-cli path]
//        [--plain] (plain HTTP instead of TLS)  [--trace] (each launch phase of the
//        last warm and cold launch, QUORVANE_TRACE_STARTUP)  [--record "<note>"]
//        (append this run's figures to the baseline file)
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "baseline.h"
#include "bench_kit.h"
#include "kit/jar_builder.h"
#include "platform/process.h"
#include "platform/store_file.h"
#include "settings/instances.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using qv::bench::median;
using qv::bench::run_shell;

constexpr const char* kGameSource = R"(
public class BenchGame {
    public static void main(String[] args) throws Exception {
        java.io.File stop = new java.io.File("stop-game");
        while (!stop.exists()) Thread.sleep(10);
        stop.delete();
    }
}
)";

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "cli_launch_bench: %s\n", why.c_str());
    std::exit(1);
}

std::string compile_game(const fs::path& work) {
    const fs::path src = work / "src";
    fs::create_directories(src);
    if (!qv::write_file_atomic(src / "BenchGame.java", kGameSource)) fail("cannot write the game source");
    auto r = qv::run_process("javac", {"-d", (src / "out").string(), (src / "BenchGame.java").string()});
    if (!r || !r->status.success()) fail("javac failed: " + (r ? r->err : r.error()));
    auto bytes = qv::read_file(src / "out" / "BenchGame.class");
    if (!bytes) fail("no class file");
    return *bytes;
}

struct ProcStat {
    pid_t ppid = 0;
    unsigned long long start_ticks = 0;  // field 22: start time after boot, clock ticks
};

std::optional<ProcStat> proc_stat(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    // Fields from 3 on follow the command name in parentheses.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    ProcStat st;
    for (int n = 3; n <= 22 && fields >> field; ++n) {
        if (n == 4) st.ppid = static_cast<pid_t>(std::stol(field));
        if (n == 22) st.start_ticks = std::stoull(field);
    }
    return st.start_ticks ? std::optional(st) : std::nullopt;
}

std::string cmdline(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (char& c : text)
        if (c == '\0') c = ' ';
    return text;
}

// The child of `parent` whose command line names the game's main class.
std::optional<ProcStat> game_child(pid_t parent) {
    DIR* proc = ::opendir("/proc");
    if (!proc) return std::nullopt;
    std::optional<ProcStat> found;
    while (dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (*end != '\0' || pid <= 0) continue;
        auto st = proc_stat(static_cast<pid_t>(pid));
        if (st && st->ppid == parent && cmdline(static_cast<pid_t>(pid)).find("BenchGame") != std::string::npos) {
            found = st;
            break;
        }
    }
    ::closedir(proc);
    return found;
}

struct CliLaunch {
    double seconds = 0;  // tool start to Java start
    std::string java;    // the Java the launch started
};

CliLaunch launch_with_cli(const std::string& cli, const std::string& args, const fs::path& output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> argv_text = {cli, "invoke", "launch_minecraft", args};
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, cli.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) fail("cannot start " + cli);
    const auto cli_stat = proc_stat(pid);
    if (!cli_stat) fail("no /proc entry for the tool");

    // The reply ("null") comes once the start watch is over; the game then
    // waits for its stop file.
    std::optional<ProcStat> game;
    int status = 0;
    const auto deadline = qv::bench::Clock::now() + std::chrono::minutes(5);
    while (!game) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            fail("the launch ended without starting the game:\n" + qv::read_file(output).value_or(""));
        }
        if (qv::bench::Clock::now() > deadline) fail("the launch took too long");
        const std::string out = qv::read_file(output).value_or("");
        if (out.find("\nnull\n") != std::string::npos) {
            game = game_child(pid);
            if (!game) fail("the game's Java process was not found");
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    CliLaunch run;
    run.seconds = static_cast<double>(game->start_ticks - cli_stat->start_ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    const std::string out = qv::read_file(output).value_or("");
    const std::string marker = "[QV]   Launching: ";
    if (size_t at = out.find(marker); at != std::string::npos)
        run.java = out.substr(at + marker.size(), out.find('\n', at) - at - marker.size());

    if (!qv::write_file_atomic(qv::active_game_dir() / "stop-game", "0")) fail("cannot stop the game");
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("the tool ended with a failure");
    return run;
}


// The distinct Java executables of the search's roots on this machine, with
// the first line of their version banner.
std::vector<std::string> installed_javas() {
    std::vector<std::string> found, seen;
    std::vector<fs::path> candidates;
    if (const char* home = std::getenv("JAVA_HOME"); home && *home) candidates.push_back(fs::path(home) / "bin/java");
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/usr/lib/jvm", ec)) candidates.push_back(e.path() / "bin/java");
    candidates.push_back("/usr/bin/java");
    for (const auto& c : candidates) {
        const fs::path real = fs::weakly_canonical(c, ec);
        if (ec || !fs::exists(real) || std::find(seen.begin(), seen.end(), real.string()) != seen.end()) continue;
        seen.push_back(real.string());
        auto r = qv::run_process(real.string(), {"-version"});
        std::string banner = r ? r->err.substr(0, r->err.find('\n')) : "no answer";
        found.push_back(real.string() + " (" + banner + ")");
    }
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    using qv::bench::arg_or;
    std::vector<char*> positional = {argv[0]};
    bool plain = false, trace = false;
    std::optional<std::string> record;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--plain") plain = true;
        else if (a == "--trace") trace = true;
        else if (a == "--record" && i + 1 < argc) record = argv[++i];
        else if (a == "--help" || a == "-h") {
            std::printf("cli_launch_bench [assets=4000] [libraries=60] [rounds=5] [quorvane-cli] [--plain] [--trace] "
                        "[--record NOTE]\n");
            return 0;
        } else positional.push_back(argv[i]);
    }
    argc = static_cast<int>(positional.size());
    argv = positional.data();
    const size_t assets = arg_or(argc, argv, 1, 4000);
    const size_t libraries = arg_or(argc, argv, 2, 60);
    const int rounds = static_cast<int>(arg_or(argc, argv, 3, 5));
    const std::string cli = argc > 4 ? argv[4] : QUORVANE_CLI_PATH;
    if (trace) ::setenv("QUORVANE_TRACE_STARTUP", "1", 1);

    const fs::path scratch = fs::temp_directory_path() / ("qv-cli-bench-" + std::to_string(::getpid()));
    const std::string game_class = compile_game(scratch);
    fs::remove_all(scratch);

    qv::test::GameFixtureOptions options = qv::bench::BenchVersion::options(assets, libraries, 256 * 1024);
    options.main_class = "BenchGame";
    options.client_entries = {{"BenchGame.class", game_class}};
    options.real_host_names = !plain;
    qv::bench::BenchVersion version(std::move(options));
    const auto& [home, server, game, endpoints, data] = version;

    // The tool reads the service addresses from the file QUORVANE_ENDPOINTS names.
    const fs::path work = home.root() / "bench";
    fs::create_directories(work);
    {
        qv::Endpoints e = qv::default_endpoints();
        game.point_endpoints(e);
        nlohmann::json overrides = {{"version_manifest_base", e.version_manifest_base},
                                    {"game_files_base", e.game_files_base},
                                    {"asset_objects_base", e.asset_objects_base},
                                    {"libraries_base", e.libraries_base},
                                    {"fabric_meta_base", e.fabric_meta_base},
                                    {"fabric_maven_base", e.fabric_maven_base}};
        if (!e.ca_file.empty()) overrides["ca_file"] = e.ca_file;
        if (!e.resolve.empty()) overrides["resolve"] = e.resolve;
        std::ofstream(work / "endpoints.json") << overrides.dump();
        version.home.set("QUORVANE_ENDPOINTS", (work / "endpoints.json").string());
    }

    const qv::StoredAccount account = qv::bench::bench_account();
    const std::string args = R"({"accountId":")" + account.id + R"(","versionId":")" + game.version_id() + R"("})";
    fs::create_directories(work / "curl-out");
    const std::string curl_cmd = qv::bench::curl_layout_command(game, work);
    auto clear_game_files = [&] {
        for (const char* dir : {"versions", "libraries", "assets", "natives"}) fs::remove_all(data / dir);
    };

    const std::vector<std::string> javas = installed_javas();
    const std::string manifest_path = "/mc/game/version_manifest_v2.json";
    std::vector<double> cold, curl, warm, tools, tools_manifest;
    std::string java;
    size_t manifest_fetches = 0;
    for (int i = 0; i < rounds; ++i) {
        clear_game_files();
        cold.push_back(launch_with_cli(cli, args, work / "cold-output.txt").seconds);

        fs::remove_all(work / "curl-out");
        fs::create_directories(work / "curl-out");
        curl.push_back(run_shell(curl_cmd));

        const size_t fetched_before = server.request_count("GET", manifest_path);
        const CliLaunch w = launch_with_cli(cli, args, work / "warm-output.txt");
        manifest_fetches += server.request_count("GET", manifest_path) - fetched_before;
        warm.push_back(w.seconds);
        java = w.java;
        if (java.empty()) fail("the launch named no Java");
        tools.push_back(run_shell(qv::bench::warm_tools_command(game, data, work, java)));
        tools_manifest.push_back(run_shell(qv::bench::warm_tools_command(game, data, work, java, true)));
    }

    const double c = median(cold), cb = median(curl), w = median(warm), wb = median(tools),
                 wm = median(tools_manifest);
    std::printf("quorvane-cli launch of %zu asset names (%zu objects), %zu libraries of 256 KiB; Java %s; median of %d "
                "interleaved rounds\n",
                game.asset_names(), game.distinct_asset_objects(), libraries + 4, java.c_str(), rounds);
    std::printf("cold: tool start to Java start %7.3f s; curl one by one %7.3f s; ratio %5.2fx (goal: at most 1.20x)\n",
                c, cb, c / cb);
    std::printf("warm: tool start to Java start %7.3f s; sha1sum+stat+-version %7.3f s; ratio %5.2fx (goal: at most "
                "1.10x)\n",
                w, wb, w / wb);
    std::printf("      with one curl fetch of the manifest first %7.3f s; ratio %5.2fx\n", wm, w / wm);
    std::printf("world: %s; manifest fetched %.1f times a warm launch; Javas on the search's roots:\n",
                plain ? "plain HTTP" : "TLS", static_cast<double>(manifest_fetches) / rounds);
    for (const auto& j : javas) std::printf("  %s\n", j.c_str());
    if (javas.size() < 2) std::printf("  (fewer than two Javas: the search's probes cost less here than on players' machines)\n");
    if (trace)
        for (const char* name : {"cold-output.txt", "warm-output.txt"}) {
            std::printf("phases of the last %s launch (ms since the tool's start):\n", name[0] == 'c' ? "cold" : "warm");
            std::istringstream lines(qv::read_file(work / name).value_or(""));
            for (std::string l; std::getline(lines, l);)
                if (l.starts_with("[trace]")) std::printf("  %s\n", l.c_str() + 8);
        }

    qv::bench::Baseline baseline(plain ? "cli_launch_plain" : "cli_launch", QUORVANE_BENCH_BASELINE);
    std::printf("against the kept figures (%s):\n", baseline.path().c_str());
    baseline.compare("cold_s", c);
    baseline.compare("cold_over_curl", c / cb);
    baseline.compare("warm_s", w);
    baseline.compare("warm_over_tools", w / wb);
    baseline.compare("warm_over_tools_and_manifest", w / wm);
    if (record && !baseline.record(*record)) fail("cannot write " + baseline.path().string());
    if (baseline.regressions() > 0)
        std::printf("%d figure(s) more than 15 %% worse than kept\n", baseline.regressions());
    return 0;
}
