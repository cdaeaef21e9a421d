#include "launcher/game_process.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include "platform/text_format.h"
#include <mutex>
#include <optional>
#include <thread>

#include "crash_ai/crash_classifier.h"
#include "launcher/crash_collect.h"
#include "game/launch_log.h"
#include "records/json.h"
#include "settings/settings_store.h"
#include "social/kevoui_contact.h"
#include "social/presence.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

struct Tracked {
    ChildProcess process;
    uint64_t id;  // which registration it came from; each watcher follows its own
};

std::mutex g_slot_mutex;
std::optional<Tracked> g_slot;
uint64_t g_next_id = 0;  // guarded by g_slot_mutex
std::atomic<bool> g_running{false};
std::atomic<int64_t> g_watch_interval_ms{400};


// Back to idle after the game stopped. The running flag belongs to the
// newest registration: it is changed only under the slot's lock, and only
// for the game it was set for.
void clear_running_flag_locked(uint64_t id) {
    if (id == g_next_id) g_running.exchange(false);
}
void mark_game_stopped() {
    kevoui_last_contact_ms().exchange(0);
    set_launcher_presence();
}

void watch_exit(Shell& shell, uint64_t id, fs::path game_dir, std::chrono::system_clock::time_point start) {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(g_watch_interval_ms.load()));
        std::optional<ChildProcess> ended;
        std::expected<std::optional<ExitStatus>, std::string> status;
        {
            std::lock_guard lock(g_slot_mutex);
            if (!g_slot || g_slot->id != id) return;  // killed, or cleared by a later launch
            status = g_slot->process.try_wait();
            if (status && !*status) continue;
            // Ended, or no longer watchable: a game that cannot be watched
            // would otherwise count as running for ever.
            ended.emplace(std::move(g_slot->process));
            g_slot.reset();
        }
        // Let the readers hand over the last lines before the end is told
        // (bounded: a helper the game left running may hold its pipes).
        (void)ended->wait();
        {
            // A game registered meanwhile is not this watcher's to report on.
            std::lock_guard lock(g_slot_mutex);
            if (id != g_next_id) return;
            clear_running_flag_locked(id);
        }
        mark_game_stopped();
        restore_main_window_after_game(shell);
        if (!status)
            collect_crash_report(shell, qv::format("The Minecraft process could not be monitored: {}", status.error()),
                                 game_dir, start);
        else if ((*status)->success())
            shell.emit("minecraft:exit", "null");
        else
            collect_crash_report(shell, abnormal_exit_message(**status), game_dir, start);
        return;
    }
}

}  // namespace

bool minecraft_running() { return g_running.load(); }

void set_exit_watch_interval(std::chrono::milliseconds interval) { g_watch_interval_ms.store(interval.count()); }

void set_game_presence(std::string_view version_id) {
    std::string_view id = version_id;
    while (!id.empty() && (id.front() == ' ' || id.front() == '\t' || id.front() == '\n' || id.front() == '\r'))
        id.remove_prefix(1);
    while (!id.empty() && (id.back() == ' ' || id.back() == '\t' || id.back() == '\n' || id.back() == '\r'))
        id.remove_suffix(1);
    send_presence_command(PresenceSetActivity{id.empty() ? std::string("Minecraft")
                                                         : qv::format("Minecraft ({})", id)});
}

void set_launcher_presence() { send_presence_command(PresenceSetActivity{"In Launcher"}); }

std::string abnormal_exit_message(const ExitStatus& status) {
    if (status.code)
        return qv::format("Minecraft exited unexpectedly with exit code {}. This indicates a crash.",
                           static_cast<int32_t>(*status.code));
    int sig = status.signal.value_or(0);
    const char* abbrev = sigabbrev_np(sig);
    return qv::format("Minecraft was terminated by signal {} (SIG{}). This indicates a crash.", sig,
                       abbrev ? abbrev : "?");
}

ChildProcess::LineCallback game_output_reader(Shell& shell, bool is_error_stream, uint64_t generation) {
    // The stream's carry: what a line leaves for the next one so that a
    // secret the game splits across lines is masked on both sides. A stream
    // is read by one thread, line after line.
    auto carry = std::make_shared<std::string>();
    return [&shell, is_error_stream, generation, mask = launch_text_mask(), carry](const std::string& line) {
        if (current_launch_generation() != generation) return;
        std::string text = mask->apply_line(line, *carry);
        if (is_error_stream) text.insert(0, kErrorStreamMarker);
        write_stdout_line("[MC] ", text);
        shell.emit("launch:log", json::to_compact(text));
        append_runtime_launch_log(std::move(text), generation);
    };
}

void register_game_process(Shell& shell, ChildProcess process, fs::path game_dir,
                           std::chrono::system_clock::time_point start_time) {
    uint64_t id;
    {
        std::lock_guard lock(g_slot_mutex);
        if (g_slot) (void)g_slot->process.kill();
        id = ++g_next_id;
        g_slot.emplace(Tracked{std::move(process), id});
        g_running.exchange(true);
    }
    try {
        std::thread(watch_exit, std::ref(shell), id, std::move(game_dir), start_time).detach();
    } catch (const std::system_error& e) {
        // Without a watcher nobody reports the end; the next launch's guard
        // still finds the finished process and clears it.
        write_stdout_line("[QV] ", std::string("WARNING: could not start the exit watcher: ") + e.what());
    }
}

GameSlotState check_game_slot_for_launch() {
    {
        std::lock_guard lock(g_slot_mutex);
        if (!g_slot) return GameSlotState::Empty;
        // A game that can no longer be waited for has ended as well.
        if (auto st = g_slot->process.try_wait(); st && !*st) return GameSlotState::Running;
        clear_running_flag_locked(g_slot->id);
        g_slot.reset();
    }
    mark_game_stopped();
    return GameSlotState::ClearedFinished;
}

std::expected<void, std::string> kill_minecraft(Shell& shell) {
    {
        std::lock_guard lock(g_slot_mutex);
        if (!g_slot) return {};
        std::optional<Tracked> taken = std::move(g_slot);
        g_slot.reset();
        if (auto r = taken->process.kill(); !r) return std::unexpected(r.error());
        clear_running_flag_locked(taken->id);
    }
    mark_game_stopped();
    restore_main_window_after_game(shell);
    shell.emit("minecraft:exit", "null");
    return {};
}

void restore_main_window_after_game(Shell& shell) {
    if (!load_settings().open_after_close || !shell.has_window("main")) return;
    (void)shell.window_action("main", WindowAction::Unminimize);
    (void)shell.window_action("main", WindowAction::Show);
    (void)shell.window_action("main", WindowAction::Focus);
}

}  // namespace qv
