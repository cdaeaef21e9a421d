// quorvane-cli: runs one command through the same dispatcher as the window,
// without a window. Events are printed as JSON lines while the command runs;
// the reply (or the error) comes last.
//
//   quorvane-cli invoke <command> ['<json args>']
//   quorvane-cli --help        (the commands, from the dispatcher's table)
//
// launch_minecraft is the exception: its reply comes when the game has
// started, and the tool then stays, printing the game's events, until the
// game ends ("minecraft:exit" or "minecraft:crash"). The game's output pipes
// end with this process, so leaving earlier would take the game down with
// it. Ctrl+C or SIGTERM stops the game as kill_minecraft does, then the tool.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/dispatcher.h"
#include "app/setup.h"
#include "runtime/log_lines.h"
#include "runtime/runtime.h"
#include "runtime/startup_trace.h"
#include "launcher/game_process.h"
#include "game/launch_log.h"
#include "media/default_video_downloads.h"
#include "media/video_playback.h"
#include "port/shell.h"
#include "records/json.h"

namespace {

// What wakes the main thread, one byte each, through a pipe (a signal
// handler may write to it).
constexpr char kReplied = 'r';
constexpr char kGameEnded = 'e';
constexpr char kQuitSignal = 's';

int g_wake[2] = {-1, -1};
volatile sig_atomic_t g_signal = 0;

void wake(char why) {
    while (::write(g_wake[1], &why, 1) < 0 && errno == EINTR) {
    }
}

char wait_for_wake() {
    char why = 0;
    while (::read(g_wake[0], &why, 1) < 0 && errno == EINTR) {
    }
    return why;
}

void on_quit_signal(int sig) {
    g_signal = sig;
    wake(kQuitSignal);
}

void catch_quit_signals() {
    struct sigaction sa{};
    sa.sa_handler = on_quit_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
}

// Every line goes out whole, in one write: the game's output readers print
// beside the events.
class PrintingShell final : public qv::Shell {
public:
    void emit(std::string_view event, std::string payload_json) override {
        qv::write_stdout_line("", "{\"event\":" + qv::json::to_compact(std::string(event)) +
                                      ",\"payload\":" + payload_json + "}");
        if (event == "minecraft:exit" || event == "minecraft:crash") wake(kGameEnded);
    }
    std::expected<void, std::string> allow_asset_file(const std::filesystem::path&) override { return {}; }
    std::expected<void, std::string> allow_asset_dir(const std::filesystem::path&, bool) override { return {}; }
};

// The reply, handed over from whichever thread answers.
struct ReplySlot {
    std::mutex mutex;
    std::optional<qv::CommandReply> reply;
};

constexpr std::string_view kUsage =
    "usage: quorvane-cli invoke <command> ['<json args>']\n"
    "       quorvane-cli --help\n";

int usage() {
    std::cerr << kUsage << "'quorvane-cli --help' lists the commands.\n";
    return 2;
}

// The usage, what goes where, and every command the dispatcher knows.
int help() {
    std::string text(kUsage);
    text +=
        "\nRuns one command of the launcher without its window. The arguments are one JSON\n"
        "object (default {}). Standard output carries the events as JSON lines\n"
        "({\"event\":...,\"payload\":...}) beside the launch log's [QV] lines, and the reply\n"
        "last; an error goes to standard error with exit status 1. launch_minecraft replies\n"
        "once the game has started and stays with the game until it ends (Ctrl+C stops it).\n"
        "\ncommands:\n";
    for (std::string_view name : qv::command_names()) {
        text += "  ";
        text += name;
        text += '\n';
    }
    std::cout << text << std::flush;
    return 0;
}

int unknown_command(const std::string& command) {
    std::string text = qv::command_not_found_text(command) + "\n";
    const auto near = qv::commands_near(command);
    for (size_t i = 0; i < near.size(); ++i) {
        text += i == 0 ? "Did you mean " : i + 1 == near.size() ? " or " : ", ";
        text += near[i];
    }
    text += near.empty() ? "'quorvane-cli --help' lists the commands.\n" : "?\n";
    std::cerr << text;
    return 1;
}

std::string_view json_kind(const qv::json::Value& v) {
    if (v.is_array()) return "an array";
    if (v.is_string()) return "a string";
    if (v.is_number()) return "a number";
    if (v.is_boolean()) return "true or false";
    if (v.is_null()) return "null";
    return "some other value";
}

int run(int argc, char** argv) {
    qv::register_settings_hooks();
    if (argc == 2) {
        const std::string_view word = argv[1];
        if (word == "--help" || word == "-h" || word == "help") return help();
    }
    if (argc < 3 || argc > 4 || std::string(argv[1]) != "invoke") return usage();
    std::string command = argv[2];
    std::string args_text = argc == 4 ? argv[3] : "{}";
    auto args = qv::json::parse(args_text);
    if (!args) {
        std::cerr << "The arguments are not JSON: " << args.error() << "\n";
        return 1;
    }
    // Every command reads named arguments; anything else would reach it as
    // if no argument had been given.
    if (!args->is_object()) {
        std::cerr << "The arguments must be one JSON object, such as '{\"name\": \"value\"}' (or '{}'), "
                     "not "
                  << json_kind(*args) << ".\n";
        return 1;
    }
    if (::pipe2(g_wake, O_CLOEXEC) != 0) {
        std::perror("quorvane-cli: pipe");
        return 1;
    }
    const bool launch = command == "launch_minecraft";
    if (launch) catch_quit_signals();

    // Never destroyed: a worker, an output reader or the exit watcher may
    // still reach them while the process ends.
    auto* shell = new PrintingShell;
    auto* app = new qv::AppContext{*shell};
    auto* slot = new ReplySlot;
    bool handled = qv::invoke_handler(*app, qv::CommandCall{command, std::move(*args), "main"},
                                      [slot](qv::CommandReply r) {
                                          {
                                              std::lock_guard lock(slot->mutex);
                                              if (slot->reply) return;
                                              slot->reply = std::move(r);
                                          }
                                          wake(kReplied);
                                      });
    if (!handled) return unknown_command(command);

    // A stop asked for before the reply waits for it: the launch may be just
    // starting the game, which must not outlive us. A second one ends the
    // tool at once (the default action is back by then).
    std::optional<int> stop_signal;
    bool game_ended = false;
    for (bool replied = false; !replied;) {
        switch (wait_for_wake()) {
            case kQuitSignal:
                if (!stop_signal) {
                    stop_signal = g_signal;
                    ::signal(SIGINT, SIG_DFL);
                    ::signal(SIGTERM, SIG_DFL);
                    std::cerr << "Stopping once the launch has answered (press Ctrl+C again to leave at once).\n";
                }
                break;
            case kGameEnded: game_ended = true; break;
            case kReplied: replied = true; break;
            default: break;
        }
    }
    qv::CommandReply r = [&] {
        std::lock_guard lock(slot->mutex);
        return *slot->reply;
    }();
    // A command may have started the default-video download task (the
    // priority request does), or a video's playable copy and poster (a
    // video's source asked for): their events belong to this run and their
    // work would end with it, so the tool stays until they have ended.
    while (qv::default_video_task_running() || qv::playback_jobs_running() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!r) {
        std::cerr << r.error() << "\n";
        return 1;
    }
    qv::trace_startup("replied");
    qv::write_stdout_line("", *r);
    if (!launch) return 0;

    while (!game_ended && !stop_signal) {
        const char why = wait_for_wake();
        if (why == kQuitSignal) stop_signal = g_signal;
        if (why == kGameEnded) game_ended = true;
    }
    if (game_ended) return 0;
    // Ends the game as kill_minecraft does ("minecraft:exit" is printed).
    (void)qv::kill_minecraft(*shell);
    return 128 + *stop_signal;
}

}  // namespace

int main(int argc, char** argv) {
    qv::trace_startup("main");
    qv::write_whole_log_lines();
    qv::end_process(run(argc, argv));
}
