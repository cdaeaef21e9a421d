/*
 * Sends command calls through the dispatcher and compares the exact reply and error texts that
 * come back. A call is built from a name and JSON text, goes into invoke_handler, and its answer
 * arrives in a callback, which the fixture's helper turns into a plain return value. That helper
 * suits commands that answer before invoke_handler returns; the test with a silent server passes
 * its own callbacks, and the tool test reads a child process instead. The settings and game
 * directory tests depend on their order of calls, since each command works on what the earlier
 * ones left behind. The suggestion test takes its names from command_names(), so a new command is
 * covered without an edit here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>

#include "app/command_args.h"
#include "app/dispatcher.h"
#include "kit/fake_server.h"
#include "kit/recording_shell.h"
#include "kit/scoped_endpoints.h"
#include "kit/temp_home.h"

namespace {

// Text that does not parse fails the test here but still yields a call, with no arguments in it,
// so nothing dereferences a failed parse.
qv::CommandCall call_of(std::string name, std::string_view args) {
    auto v = qv::json::parse(args);
    EXPECT_TRUE(v) << args;
    return qv::CommandCall{std::move(name), v ? std::optional(*v) : std::nullopt, "main"};
}

// An optional key reads as none whether it is absent or null. A required key tells the two apart:
// absent is "missing required key", null is an invalid type.
TEST(CommandArgs, ReadsEachKindWithTheShellsTexts) {
    struct Case {
        const char* args;
        const char* expected;  // "value:<x>" or the error text
    } port_cases[] = {
        {R"({})", "none"},
        {R"({"joinPort":null})", "none"},
        {R"({"joinPort":0})", "value:0"},
        {R"({"joinPort":65535})", "value:65535"},
        {R"({"joinPort":65536})",
         "invalid args `joinPort` for command `cmd`: invalid value: integer `65536`, expected u16"},
        {R"({"joinPort":-1})", "invalid args `joinPort` for command `cmd`: invalid value: integer `-1`, expected u16"},
        {R"({"joinPort":25565.0})",
         "invalid args `joinPort` for command `cmd`: invalid type: floating point `25565.0`, expected u16"},
        {R"({"joinPort":"25565"})",
         "invalid args `joinPort` for command `cmd`: invalid type: string \"25565\", expected u16"},
        {R"({"joinPort":true,"other":1})",
         "invalid args `joinPort` for command `cmd`: invalid type: boolean `true`, expected u16"},
    };
    for (const auto& c : port_cases) {
        auto call = call_of("cmd", c.args);
        // The result is nested: the outer layer holds the error, the inner one whether a value was
        // given. So !r is tested first, then *r, and **r is the number. 65535 is the largest u16
        // and gives "value:65535"; 65536 is one past it and gives the error. 25565.0 is refused
        // although it is whole, because the number is judged by its written form.
        auto r = qv::CommandArgs(call).optional<uint16_t>("joinPort");
        std::string got = !r ? r.error() : (*r ? "value:" + std::to_string(**r) : "none");
        EXPECT_EQ(got, c.expected) << c.args;
    }

    struct Case2 {
        const char* args;
        const char* expected;
    } id_cases[] = {
        {R"({"id":"a","extra":[1,2]})", "value:a"},
        {R"({})", "command cmd missing required key id"},
        {R"({"id":null})", "invalid args `id` for command `cmd`: invalid type: null, expected a string"},
        {R"({"id":7})", "invalid args `id` for command `cmd`: invalid type: integer `7`, expected a string"},
    };
    for (const auto& c : id_cases) {
        auto call = call_of("cmd", c.args);
        auto r = qv::CommandArgs(call).required<std::string>("id");
        EXPECT_EQ(r ? "value:" + *r : r.error(), c.expected) << c.args;
    }

    // A call that carries no JSON arguments at all. Only the start of the error is compared, which
    // leaves the rest of its wording free.
    qv::CommandCall raw{"cmd", std::nullopt, "main"};
    EXPECT_TRUE(qv::CommandArgs(raw).required<std::string>("id").error().starts_with(
        "invalid args `id` for command `cmd`: "));
}

class Dispatcher : public qv::test::HomeTest {
protected:
    // Must be declared before app: members are constructed in declaration order, and app is built
    // from shell.
    qv::test::RecordingShell shell;
    qv::AppContext app{shell};

    // Runs a synchronous command and returns its answer.
    qv::CommandReply run(std::string name, std::string_view args) {
        // The callback writes to these locals by reference, so the command must answer before
        // invoke_handler returns. A command that answers later from a task needs state that
        // outlives this function, as in the silent server test.
        std::optional<qv::CommandReply> reply;
        int calls = 0;
        bool handled = qv::invoke_handler(app, call_of(std::move(name), args), [&](qv::CommandReply r) {
            ++calls;
            reply = std::move(r);
        });
        EXPECT_TRUE(handled);
        // Catches a command that never answers as well as one that answers twice.
        EXPECT_EQ(calls, 1);
        return reply.value_or(std::unexpected("<no answer>"));
    }
};

TEST_F(Dispatcher, UnknownNamesAreNotHandled) {
    // Each name differs from a real one by case, a hyphen or a leading space, or is simply unknown
    // or empty: matching is exact. On false the callback has not been called, so the caller has to
    // produce the not-found text itself.
    for (const char* name : {"no_such_command", "Get_Settings", "get-settings", " get_settings", ""}) {
        bool answered = false;
        EXPECT_FALSE(qv::invoke_handler(app, call_of(name, "{}"), [&](qv::CommandReply) { answered = true; }));
        EXPECT_FALSE(answered);
    }
    EXPECT_EQ(qv::command_not_found_text("nope"), "Command nope not found");
}

TEST_F(Dispatcher, SettingsCommandsRoundTrip) {
    auto got = run("get_settings", "{}");
    ASSERT_TRUE(got) << got.error();
    EXPECT_TRUE(got->starts_with("{\"ram_gb\":"));

    EXPECT_EQ(run("save_settings", "{}").error(), "command save_settings missing required key settings");
    // A save without a field list must bring a complete object: an empty one is refused for
    // lacking ram_gb, not filled up with defaults.
    EXPECT_EQ(run("save_settings", R"({"settings":{}})").error(),
              "invalid args `settings` for command `save_settings`: missing field `ram_gb`");
    EXPECT_EQ(run("save_settings", R"({"settings":{"ram_gb":6,"kevoui_language":"EN"}})").value(), "null");
    auto after = qv::json::parse(run("get_settings", "{}").value());
    EXPECT_EQ((*after)["ram_gb"], 6);
    // Saved as "EN" and read back as "en": the language code is brought to lower case on the way.
    EXPECT_EQ((*after)["kevoui_language"], "en");

    auto info = qv::json::parse(run("get_system_info", "{}").value());
    ASSERT_TRUE(info);
    EXPECT_EQ((*info)["min_ram_gb"], 2);
    // Position 0 means the reply starts with this key. The parse above would not notice a change
    // in key order.
    EXPECT_EQ(run("get_system_info", "{}").value().find("{\"total_ram_gb\":"), 0u);
}

// A page saves the few settings it changed from a copy it read earlier.
// Whatever was written between its read and its save (a repair, another
// window, a switch to another game directory) stays.
TEST_F(Dispatcher, ASaveOfSomeFieldsKeepsWhatChangedSinceThePageRead) {
    // From here on this copy keeps the ram_gb it was read with, while the stored value moves on.
    auto page_copy = qv::json::parse(run("get_settings", "{}").value()).value();
    ASSERT_EQ(run("save_settings", R"({"settings":{"ram_gb":4}})").value(), "null");
    auto other = run("add_game_instance", R"({"name":"B","path":")" + (home().root() / "b").string() + R"("})");
    ASSERT_TRUE(other) << other.error();
    // The added directory follows the default one, hence index 1.
    const std::string other_id = (*qv::json::parse(*other))["instances"][1]["id"];

    page_copy["background_default_accent"] = "#02fd06";
    // Sends the whole stale copy together with the names of the fields to take from it. Braces at
    // the call make a JSON array, so save({"x"}) passes ["x"], while save("x") passes a bare
    // string; the refused case at the end relies on that difference.
    const auto save = [&](const qv::json::Value& fields) {
        qv::json::Value args{{"settings", page_copy}, {"fields", fields}};
        return run("save_settings", args.dump());
    };
    ASSERT_EQ(save({"background_default_accent"}).value(), "null");
    auto now = qv::json::parse(run("get_settings", "{}").value()).value();
    // The 4 comes from the save made after the page read. Had the whole copy been written, the
    // older value would be back.
    EXPECT_EQ(now["ram_gb"], 4);
    EXPECT_EQ(now["background_default_accent"], "#02fd06");

    // The copy was of the first directory: the one switched to keeps its own
    // memory and takes only the field the page changed.
    ASSERT_TRUE(run("set_active_game_instance", R"({"id":")" + other_id + R"("})"));
    // Gives the second directory a memory value of its own, 7, while the default directory keeps
    // 4; the last check of this test reads that 4 again.
    ASSERT_EQ(run("save_settings", R"({"settings":{"ram_gb":7}})").value(), "null");
    page_copy["kevoui_language"] = "en";
    ASSERT_EQ(save({"kevoui_language"}).value(), "null");
    now = qv::json::parse(run("get_settings", "{}").value()).value();
    EXPECT_EQ(now["ram_gb"], 7);
    EXPECT_EQ(now["kevoui_language"], "en");
    // The accent was saved while the default directory was active, so it must not show up here.
    EXPECT_TRUE(now["background_default_accent"].is_null());

    // A field the copy lacks goes back to its default; a field list that is
    // not one is the shell's argument error and writes nothing.
    page_copy.erase("background_default_accent");
    // The switch back matters: only the default directory has an accent set, so only there does a
    // null prove that the save reset it.
    ASSERT_TRUE(run("set_active_game_instance", R"({"id":"default"})"));
    ASSERT_EQ(save({"background_default_accent"}).value(), "null");
    EXPECT_TRUE(qv::json::parse(run("get_settings", "{}").value()).value()["background_default_accent"].is_null());
    // A value that differs from the stored 4, so that a refused save which still wrote something
    // would show as 9.
    page_copy["ram_gb"] = 9;
    EXPECT_FALSE(save("ram_gb"));
    EXPECT_EQ(qv::json::parse(run("get_settings", "{}").value()).value()["ram_gb"], 4);
}

TEST_F(Dispatcher, GameDirectoryCommands) {
    // Compared whole, so this has to run before any directory is added.
    EXPECT_EQ(run("get_game_instances", "{}").value(),
              R"({"active_id":"default","instances":[{"id":"default","name":".minecraft","path":")" +
                  (home().home() / ".minecraft").string() + R"("}]})");
    EXPECT_EQ(run("set_active_game_instance", R"({"id":"x"})").error(), "Game directory not found.");
    EXPECT_EQ(run("add_game_instance", R"({"name":"A"})").error(),
              "command add_game_instance missing required key path");
    auto added = run("add_game_instance",
                     R"({"name":"A","path":")" + (home().root() / "a").string() + R"("})");
    ASSERT_TRUE(added) << added.error();
    // A name of nothing but spaces counts as empty.
    EXPECT_EQ(run("rename_game_instance", R"({"id":"default","name":" "})").error(), "Name cannot be empty.");
    // A second directory exists by now, so the refusal is not about removing the last one left.
    EXPECT_EQ(run("remove_game_instance", R"({"id":"default"})").error(),
              "The default .minecraft directory cannot be removed.");
}

// Commands that wait on a silent server (friends' heads while the session
// server hangs, catalogue fetches) keep no other command from starting.
TEST_F(Dispatcher, CommandsWaitingOnASilentServerHoldNoOtherBack) {
    using namespace std::chrono_literals;
    qv::test::FakeServer silent;  // takes the requests and answers none until released
    silent.hold("GET", "/backend/blacklist.json");
    qv::test::ScopedEndpoints ep([&](qv::Endpoints& e) { e.backend_base = silent.origin(); });

    constexpr int kHanging = 32;
    // Shared with the callbacks by shared_ptr and not by reference: they may run on other threads,
    // and a failed ASSERT can end the test while some are still to come.
    struct Answers {
        std::mutex mutex;
        std::condition_variable changed;
        int count = 0;
    };
    auto hanging = std::make_shared<Answers>();
    for (int i = 0; i < kHanging; ++i)
        ASSERT_TRUE(qv::invoke_handler(app, call_of("fetch_mod_blacklist", "{}"), [hanging](qv::CommandReply) {
            std::lock_guard lock(hanging->mutex);
            ++hanging->count;
            hanging->changed.notify_all();
        }));
    // The calls must all be under way at the same time. If, say, only 8 could run at once, 8
    // requests would arrive, the wait would run out after 10 seconds and the message would show
    // the 8.
    EXPECT_TRUE(silent.wait_for_requests(kHanging, 10s)) << silent.request_count() << " of the calls got through";

    auto quick = std::make_shared<std::promise<qv::CommandReply>>();
    ASSERT_TRUE(qv::invoke_handler(app, call_of("list_accounts", "{}"),
                                   [quick](qv::CommandReply r) { quick->set_value(std::move(r)); }));
    // Taking the future after the call is fine: an answer set earlier is kept in the promise's
    // shared state.
    auto answer = quick->get_future();
    // Not a measure of speed: a call that is not held back answers in
    // milliseconds, one queued behind the silent calls not before they end.
    EXPECT_EQ(answer.wait_for(1s), std::future_status::ready) << "the quick call waited behind the silent ones";

    // Released before answer.get(), so that a quick call that did get stuck behind the others ends
    // as a failed check and not as a hang.
    silent.release("GET", "/backend/blacklist.json");
    EXPECT_TRUE(answer.get()) << "list_accounts failed";
    std::unique_lock lock(hanging->mutex);
    // Waits for the held calls to answer before the fixture, whose app they were given, goes away.
    EXPECT_TRUE(hanging->changed.wait_for(lock, 60s, [&] { return hanging->count == kHanging; }));
}

#ifdef QUORVANE_CLI_PATH
// The developer tool drives the same dispatcher from a shell.
TEST_F(Dispatcher, CommandLineTool) {
    // The command goes through a shell, which is why the JSON is in single quotes. Standard error
    // is merged into the output, and status receives the raw wait status, to be read with
    // WEXITSTATUS.
    auto run_cli = [](const std::string& args, int& status) {
        std::string cmd = std::string(QUORVANE_CLI_PATH) + " " + args + " 2>&1";
        std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
        std::string out;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p.get())) > 0) out.append(buf, n);
        // release() gives up ownership first, so pclose runs once and its status is kept. The
        // output was read to its end before this, so the child cannot be stuck on a full pipe.
        status = pclose(p.release());
        return out;
    };
    int status = 0;
    std::string out = run_cli("invoke get_system_info '{}'", status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(out.starts_with("{\"total_ram_gb\":")) << out;
    out = run_cli("invoke no_such_command '{}'", status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(out, "Command no_such_command not found\n'quorvane-cli --help' lists the commands.\n");
    out = run_cli("invoke set_active_game_instance '{\"id\":\"default\"}'", status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(out.find("{\"event\":\"game-instance:changed\",\"payload\":null}\n"), std::string::npos) << out;
}
#endif

// Every command is found again from the slips a hand makes in its name: a
// letter dropped, doubled, changed or swapped with its neighbour, the name
// in capitals, or its first part alone. Names far from every command get
// nothing, and no answer lists more than three.
TEST(CommandsNear, FindsEveryCommandFromTheSlipsOfAHand) {
    const auto names = qv::command_names();
    ASSERT_TRUE(std::is_sorted(names.begin(), names.end()));
    std::vector<std::string> misses;
    auto expect_found = [&](std::string_view name, const std::string& typed) {
        // The name has to be among the answers, not first: a slip can lie as near to another
        // command. Misses are collected so that one failure reports their number and an example.
        const auto near = qv::commands_near(typed);
        if (near.size() > 3) misses.push_back(typed + ": more than three");
        if (std::find(near.begin(), near.end(), name) == near.end()) misses.push_back(typed + " -> " + std::string(name));
    };
    for (std::string_view name : names) {
        const std::string n(name);
        for (size_t i = 0; i < n.size(); ++i) {
            // With get_settings and i = 0 this gives "et_settings", and the doubled form below
            // "gget_settings". At the last letter substr(i + 1) starts at the end of the string,
            // which is allowed and gives an empty text.
            expect_found(name, n.substr(0, i) + n.substr(i + 1));           // dropped
            expect_found(name, n.substr(0, i + 1) + n.substr(i));           // doubled
            std::string changed = n;
            // A letter that already is q becomes x, so the text really changes.
            changed[i] = changed[i] == 'q' ? 'x' : 'q';
            expect_found(name, changed);                                     // changed
            // The last letter has no right neighbour, and swapping two equal letters, like the tt
            // in get_settings, would leave the name as it was.
            if (i + 1 < n.size() && n[i] != n[i + 1]) {
                std::string swapped = n;
                std::swap(swapped[i], swapped[i + 1]);
                expect_found(name, swapped);                                 // swapped
            }
        }
        std::string upper = n;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        expect_found(name, upper);
    }
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(misses.empty()) << misses.size() << " slips not traced back, first: " << misses.front();

    // A first part names the commands that begin with it, shortest first.
    EXPECT_EQ(qv::commands_near("launch"), (std::vector<std::string_view>{"launch_minecraft"}));
    EXPECT_EQ(qv::commands_near("list_mod"), (std::vector<std::string_view>{"list_modpacks"}));
    // By alphabet get_skin_editor_state would lead; get_skin_head comes first because it is
    // shorter.
    EXPECT_EQ(qv::commands_near("get_skin"), (std::vector<std::string_view>{"get_skin_head", "get_skin_editor_state"}));
    // The empty text begins every name, yet it must suggest nothing.
    for (const char* far : {"", "x", "hello", "xyzzy", "make_coffee", "rm -rf /"})
        EXPECT_TRUE(qv::commands_near(far).empty()) << far;
}

}  // namespace
