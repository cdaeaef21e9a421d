/*
 * Takes a launch request from the guard against parallel launches to a running Java process
 * registered with the launcher. The steps run in sequence and hand their results on as small
 * structs: player, folders, laid-out files, Java, arguments, started game. Only the Java search
 * runs beside them: it begins before the game files and is read after them. A step that fails
 * returns its text, which ends the pipeline, and launch_minecraft turns that text and the
 * collected log lines into a masked crash report. The one-launch flag is held for the whole
 * pipeline, so it also covers the start watch and the hand-over.
 */
#include "launcher/launch_pipeline.h"

#include <atomic>
#include <future>
#include <memory>
#include "platform/text_format.h"
#include <thread>

#include "auth/accounts/account_store.h"
#include "crash_ai/crash_classifier.h"
#include "launcher/crash_collect.h"
#include "game/game_files.h"
#include "launcher/game_process.h"
#include "launcher/lay_out_game.h"
#include "game/java_install.h"
#include "game/java_runtime.h"
#include "game/launch_args.h"
#include "game/launch_log.h"
#include "launcher/legacy_migration.h"
#include "mods/mod_jar.h"
#include "net/endpoints.h"
#include "platform/path_component.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/store_file.h"
#include "platform/utf8.h"
#include "settings/instances.h"
#include "settings/settings_store.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

// Taken by compare-and-exchange in run_launch_pipeline and given back by PreparingFlag, so two
// threads cannot both get through.
std::atomic<bool> g_preparing{false};
// Atomic because it can be set from another thread; it is read once for each start, so a change
// does not affect a watch already running.
std::atomic<int64_t> g_start_watch_ms{1500};

// The limit counts bytes, not characters, and leaves out the "…" added after a cut.
constexpr size_t kArgumentLogBytes = 120;

// Sets launch_preparing back on every way out of a launch that took it.
struct PreparingFlag {
    // Clears the flag without asking who set it, so an object of this type may exist only where
    // the flag was really taken.
    ~PreparingFlag() { g_preparing.store(false); }
};

std::expected<void, std::string> make_dir(const fs::path& dir) { return create_dirs(dir); }

}  // namespace

bool launch_preparing() { return g_preparing.load(); }

void set_start_watch_duration(std::chrono::milliseconds d) { g_start_watch_ms.store(d.count()); }

std::string launch_argument_log_text(const std::string& argument, const TextMask& mask) {
    // Masked before the cut: a cut first would leave a prefix of the home
    // folder or of a token that the mask no longer recognises.
    std::string text = mask.apply(argument);
    // A text of exactly 120 bytes stays whole. With 121 ASCII letters the first 120 remain,
    // followed by "…", which is three bytes more in UTF-8. If byte 120 falls inside a character,
    // the cut moves so that the character is not split.
    if (text.size() > kArgumentLogBytes) text = text.substr(0, utf8_cut(text, kArgumentLogBytes)) + "…";
    return text;
}

std::string startup_exit_status_text(const ExitStatus& status) {
    if (status.code) {
        // The cast keeps the bit pattern, so a code of -1 becomes 0xffffffff. With the top bit set
        // the text is hexadecimal; a code such as 3 stays decimal.
        uint32_t code = static_cast<uint32_t>(*status.code);
        if (code & 0x80000000u) return qv::format("exit code: 0x{:x}", code);
        return qv::format("exit code: {}", code);
    }
    // Without a code the process was ended by a signal; 0 stands in when its number is not known
    // either.
    return qv::format("signal: {}", status.signal.value_or(0));
}

namespace {

// The launch as named steps, in the order run_launch_pipeline takes them. Each
// logs its own lines; a step that fails ends the launch with its error text.

struct LaunchPlayer {
    std::string id;
    std::string name;
    // The real access token. It goes into the game's arguments unmasked and must be masked
    // wherever they are logged.
    std::string token;
};

struct LaunchDirs {
    fs::path game_dir;
    GameFolders folders;
};

struct LaunchJava {
    // The settings as read at "[7/7]"; the arguments and the hand-over use this same copy, so a
    // change made meanwhile cannot mix two states in one launch.
    Settings settings;
    JavaSelection java;
    // The search's runs live to the end of the launch: dropping them waits
    // for the "-version" runs still going, which must not hold up the start.
    std::unique_ptr<JavaProbes> java_runs;
};

struct StartedGame {
    ChildProcess child;
    // Wall-clock time from just before the spawn, so it is never later than the process's own
    // start.
    std::chrono::system_clock::time_point start_time;
};

void launch_step_banner(const LaunchLogSink& log, const LaunchRequest& req) {
    log("╔══════════════════════════════════════════");
    log("║  KEVO – Minecraft Launch");
    log("╚══════════════════════════════════════════");
    log("  Version:    " + req.version_id);
    log("  Account-ID: " + req.account_id);
    log("  OS:         linux (unix)");
    log("  Arch:       x86_64");
}

std::expected<LaunchPlayer, std::string> launch_step_account(const LaunchLogSink& log, const std::string& account_id) {
    auto store = load_account_store();
    if (!store) return std::unexpected(store.error());
    // Points into the loaded store, which ends with this function; that is why the player gets
    // copies of the three texts.
    const StoredAccount* account = nullptr;
    for (const auto& a : store->accounts)
        if (a.id == account_id) {
            account = &a;
            break;
        }
    if (!account) return std::unexpected(std::string("Account not found. Please sign in again."));
    LaunchPlayer player{account->id, account->username, account->mc_access_token};
    log("  Player:     " + player.name);
    return player;
}

std::expected<LaunchDirs, std::string> launch_step_folders(const LaunchLogSink& log, const std::string& version_id) {
    // The version id names folders: it must be one plain path component.
    if (auto ok = check_path_component(version_id); !ok) return std::unexpected(ok.error());

    const fs::path app = paths::app_data_dir();
    const fs::path game_dir = active_game_dir();
    // Runs before the folders are created and reports nothing back, so a failed migration does not
    // stop the launch.
    migrate_legacy_isolated_instance(game_dir);
    const GameFolders folders = game_folders(app);

    log("");
    log("─── Directories ──────────────────────────");
    log("  Game directory:   " + path_text(game_dir));
    log("  Options file:     " + path_text(game_dir / "options.txt"));
    log("  QV mods:          " + path_text(app / "mods"));
    log("  Version folder:   " + path_text(folders.version_dir(version_id)));
    log("  Libraries:        " + path_text(folders.libraries));
    log("  Assets:           " + path_text(folders.assets));
    log("  Natives:          " + path_text(folders.natives_dir(version_id)));
    // Creates all seven folders up front, so the later steps can write into them; the first one
    // that cannot be created ends the launch.
    for (const fs::path& dir : {game_dir, folders.version_dir(version_id), folders.libraries, folders.asset_indexes,
                                folders.asset_objects, folders.natives_dir(version_id), app / "mods"})
        if (auto r = make_dir(dir); !r) return std::unexpected(r.error());
    return LaunchDirs{game_dir, folders};
}

// "[7/7]" up to the chosen Java: the settings, the search begun early (read
// here), else a download of the Java the version needs.
std::expected<LaunchJava, std::string> launch_step_java(const LaunchLogSink& log, uint32_t required_java,
                                                        std::future<std::unique_ptr<JavaProbes>>& java_search) {
    log.section("─── [7/7] Java & Launch ───────────────────");
    log.progress("Searching for Java...", 0.94f);
    const Settings settings = load_settings();
    log(qv::format("  RAM limit: {} GB (from settings)", settings.ram_gb));

    // Waits here if the search is still going. A future gives its value only once, so java_search
    // is empty after this line.
    std::unique_ptr<JavaProbes> java_runs = java_search.get();
    auto choice = select_launch_java(log, settings, required_java, java_runs.get());
    if (!choice) return std::unexpected(choice.error());
    JavaSelection java;
    // Either the search found a usable Java, or the choice carries the major version to download.
    // The download path has no earlier run to pass on, so log_java_details gets no third argument
    // there.
    if (choice->selection) {
        java = *choice->selection;
        // The search's own run of the chosen Java gives the version line.
        log_java_details(log, java, choice->selection_run ? &*choice->selection_run : nullptr);
    } else {
        auto installed = install_java_runtime(log, choice->download_major);
        if (!installed) return std::unexpected(installed.error());
        java = *installed;
        log_java_details(log, java);
    }
    // The runs move out together with the choice; left in this function, they would be destroyed
    // at its end and the start would wait for them.
    return LaunchJava{settings, std::move(java), std::move(java_runs)};
}

std::vector<std::string> launch_step_arguments(const LaunchLogSink& log, const std::string& version_id,
                                               const LaunchDirs& dirs, const LaidOutGame& laid,
                                               const LaunchPlayer& player, const LaunchJava& java) {
    const Settings& settings = java.settings;
    std::optional<std::string> jvm_override;
    // Arguments set for this very version. No entry leaves the override empty, which is different
    // from an entry whose text is empty.
    if (auto it = settings.version_jvm_args.find(version_id); it != settings.version_jvm_args.end())
        jvm_override = it->second;

    LaunchArgumentInputs in;
    in.game_dir = dirs.game_dir;
    in.assets_dir = dirs.folders.assets;
    in.natives_dir = laid.version.natives_dir;
    in.classpath = join_classpath(laid.libraries.classpath.jars);
    in.player_name = player.name;
    in.player_id = player.id;
    in.access_token = player.token;
    in.ram_gb = settings.ram_gb;
    // Without an active Fabric the mods folder is left out, even if the request named one.
    if (laid.fabric_active) in.mods_dir = laid.mods_dir;
    in.java_major = java.java.major;
    in.jvm_override = jvm_override;
    std::vector<std::string> notes;
    std::vector<std::string> args = build_launch_arguments(laid.version.version, in, notes);
    for (auto& n : notes) log(std::move(n));

    log(qv::format("  Arguments ({} total):", args.size()));
    // The account's token is added to the general mask for this listing. An empty token is not
    // added, as there is nothing to hide and an empty text would match everywhere.
    const TextMask mask = player.token.empty() ? *launch_text_mask() : launch_text_mask()->with_secret(player.token);
    for (size_t i = 0; i < args.size(); ++i)
        log(qv::format("    [{}] {}", i, launch_argument_log_text(args[i], mask)));
    // The unmasked arguments are returned; masking changed only the copies written to the log.
    return args;
}

// Starts Java and watches its start-up.
std::expected<StartedGame, std::string> launch_step_start(Shell& shell, const LaunchLogSink& log,
                                                          const JavaSelection& java,
                                                          const std::vector<std::string>& args,
                                                          const fs::path& game_dir, uint64_t generation) {
    log.progress("Starting Minecraft...", 0.98f);
    log("  Launching: " + java.path);
    const auto start_time = std::chrono::system_clock::now();

    ChildProcess::Options options;
    options.cwd = game_dir;
    // Both readers carry the generation of this launch's log session, which ties the output to
    // this launch and not to a later one.
    options.on_stdout = game_output_reader(shell, false, generation);
    options.on_stderr = game_output_reader(shell, true, generation);
    auto child = ChildProcess::spawn(java.path, args, std::move(options));
    if (!child)
        return std::unexpected(qv::format("Failed to start Java ('{}'):\n{}\n\nPlease install Java: {}", java.path,
                                           child.error(), endpoints()->java_download_site));

    // A Java that dies in start-up is reported as soon as it has ended; one
    // still running when the watch is over counts as started.
    const auto watch_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_start_watch_ms.load());
    // Two layers: the outer one fails if the process could not be queried, the inner one stays
    // empty while it is still running. One query comes before the loop, so even a watch of 0 ms
    // notices a process that has already ended.
    auto early_status = child->try_wait();
    while (early_status && !*early_status && std::chrono::steady_clock::now() < watch_end) {
        // Sleeps 20 ms or whatever is left of the watch, whichever is shorter: with 7 ms left it
        // sleeps 7. If the end has passed since the loop test, the value is negative and sleep_for
        // returns at once.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(20), watch_end - std::chrono::steady_clock::now()));
        early_status = child->try_wait();
    }
    // The process is not registered yet at this point, so it is killed before the launch is
    // reported as failed.
    if (!early_status) {
        (void)child->kill();
        return std::unexpected(qv::format("Minecraft started, but its Java process could not be monitored: {}",
                                           early_status.error()));
    }
    // Any end within the watch is a failure, exit code 0 included, because no game is left to hand
    // over.
    if (auto status = *early_status) {
        // Let the readers deliver the last lines before they are quoted.
        (void)child->wait();
        auto output = get_runtime_launch_logs();
        // Quotes at most the last 30 lines: of 100 lines those at index 70 to 99, of 12 lines all.
        // The test also keeps the unsigned subtraction from wrapping.
        size_t from = output.size() > 30 ? output.size() - 30 : 0;
        std::string tail;
        for (size_t i = from; i < output.size(); ++i) {
            if (i > from) tail += '\n';
            tail += output[i];
        }
        return std::unexpected(qv::format("Java exited during Minecraft startup ({}).{}",
                                           startup_exit_status_text(*status), tail.empty() ? "" : "\n\n" + tail));
    }
    return StartedGame{std::move(*child), start_time};
}

// The running game goes to the launcher's watch; the window steps aside when
// the player asked for it.
void launch_step_hand_over(Shell& shell, const LaunchLogSink& log, const std::string& version_id, StartedGame game,
                           const fs::path& game_dir, const Settings& settings) {
    set_game_presence(version_id);
    // Ownership of the process passes to the launcher here; game.child must not be used
    // afterwards.
    register_game_process(shell, std::move(game.child), game_dir, game.start_time);
    // The outcome of the minimize is ignored, since the game is already running and a window
    // problem must not turn it into a failed launch.
    if (settings.minimize_on_launch && shell.has_window("main"))
        (void)shell.window_action("main", WindowAction::Minimize);

    log("  Process started ✓");
    log("");
    log("═══════════════════════════════════════════");
    log("  Minecraft started successfully!");
    log("═══════════════════════════════════════════");
    log.progress("Minecraft started!", 1.0f);
}

}  // namespace

std::expected<void, std::string> run_launch_pipeline(Shell& shell, const LaunchRequest& req,
                                                     std::vector<std::string>& lines) {
    // 1-2: one launch at a time, and none while the game runs.
    bool expected = false;
    // Test and set happen in one step. A separate load and store would let two launches both see
    // false.
    if (!g_preparing.compare_exchange_strong(expected, true))
        return std::unexpected(std::string("Minecraft is already being prepared. Please wait for the current launch."));
    // Made only after the flag was won; made earlier, a refused second launch would clear the flag
    // of the first. As the first object here with a destructor of this kind it is destroyed after
    // the later locals, so the flag stays up while the Java runs are being dropped.
    PreparingFlag release;
    if (check_game_slot_for_launch() == GameSlotState::Running)
        return std::unexpected(std::string("Minecraft is already running. Close it before starting another instance."));

    const std::string& version_id = req.version_id;
    // From here on shared launch state changes. Both refusals come first, so a refused launch
    // neither replaces the last version id nor begins a new log session.
    set_last_launch_version_id(version_id);
    const uint64_t generation = begin_launch_log_session();
    const LaunchLogSink log{shell, lines};

    launch_step_banner(log, req);
    auto player = launch_step_account(log, req.account_id);
    if (!player) return std::unexpected(player.error());
    auto dirs = launch_step_folders(log, version_id);
    if (!dirs) return std::unexpected(dirs.error());

    // The Java search's "-version" runs take as long as a few hundred small
    // downloads: they go on beside the files and are read at "[7/7]".
    // (The settings are only peeked at: "[7/7]" reads them for the launch.)
    auto java_search = start_java_search(peek_settings());

    std::optional<fs::path> mods_dir;
    // No mods folder in the request means a launch without Fabric.
    if (req.mods_dir) mods_dir = fs::path(*req.mods_dir);
    auto laid = lay_out_game_files(log, dirs->folders, version_id, mods_dir, is_fabric_mod_jar);
    if (!laid) return std::unexpected(laid.error());

    // The required Java is known only from the prepared version, which is why the choice waits for
    // the game files although the search began earlier.
    auto java = launch_step_java(log, laid->version.required_java, java_search);
    if (!java) return std::unexpected(java.error());
    const std::vector<std::string> args = launch_step_arguments(log, version_id, *dirs, *laid, *player, *java);
    auto started = launch_step_start(shell, log, java->java, args, dirs->game_dir, generation);
    if (!started) return std::unexpected(started.error());
    // The last step and one that cannot fail: the launch counts as successful once the watch has
    // passed.
    launch_step_hand_over(shell, log, version_id, std::move(*started), dirs->game_dir, java->settings);
    return {};
}

CommandReply launch_minecraft(Shell& shell, const LaunchRequest& request) {
    // Owned here and filled by the pipeline, so the lines logged before a failure are still at
    // hand for the report. A launch refused by the guards leaves it empty.
    std::vector<std::string> lines;
    auto result = run_launch_pipeline(shell, request, lines);
    if (result) return std::string("null");
    const std::string& error = result.error();
    launch_log(shell, lines, "[ERROR] " + error);
    // Worked out from the version id, because a failed pipeline returns only its error text and
    // not the prepared version.
    const uint32_t required = required_java_for_version(request.version_id);
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
        // The break goes before each line but the first, so "a" and "b" give "a\nb" with none at
        // the end.
        if (i) joined += '\n';
        joined += lines[i];
    }
    CrashReport report{error, lines, classify_crash_log(joined, error, required), request.version_id};
    // Classification has used the unmasked text by now. Masking comes before the JSON, where
    // escaping could alter a text so that the mask no longer matches it.
    mask_crash_report(report, *launch_text_mask());
    return std::unexpected(crash_report_to_json(report));
}

}  // namespace qv
