/*
 * Runs the social commands by name with JSON text and checks both what they answer and what they
 * leave behind. Replies are compared as compact JSON, while effects are read through snapshot
 * functions, the recorded shell events or the log files under the test's home. The caches and the
 * relay state belong to the process and not to the app object, so the fixture resets them before
 * each test. Some tests call the log and port functions directly, to reach states that are slow or
 * awkward to set up through commands.
 */
#include <gtest/gtest.h>

#include <thread>

#include "kit/recording_shell.h"
#include "kit/run_command.h"
#include "kit/temp_home.h"
#include "platform/store_file.h"
#include "social/host_relay.h"
#include "social/social_caches.h"
#include "social/world_invite_log.h"

namespace qv {
namespace {

// The snapshot functions take no app, so a new AppContext alone would still show what an earlier
// test had stored; SetUp clears that state once the base class has done its own setup.
class SocialCommands : public test::HomeTest {
protected:
    void SetUp() override {
        HomeTest::SetUp();
        reset_social_caches_for_test();
        reset_host_relay_for_test();
    }
    CommandReply run(std::string name, std::string_view args) { return test::run_command(app, std::move(name), args); }
    // A log that can't be read gives an empty string, so a search in it fails as an ordinary
    // expectation.
    std::string log_text() { return read_file(*world_invite_log_dir() / "world-invite.log").value_or(""); }

    // Must stay above app, which is built from it: members are constructed in this order and
    // destroyed in reverse.
    test::RecordingShell shell;
    AppContext app{shell};
};

TEST_F(SocialCommands, CachesAreFilledThroughCommands) {
    // Lists left out of the data come back as empty arrays, as incoming and outgoing do here. Data
    // that isn't an object, or conversations that aren't an array, are refused.
    EXPECT_EQ(*run("set_friends_cache", R"({"data":{"friends":[{"n":1}],"blocked":["x"]}})"), "null");
    EXPECT_EQ(json::to_compact(friends_cache_snapshot()), R"({"friends":[{"n":1}],"incoming":[],"outgoing":[],"blocked":["x"]})");
    EXPECT_FALSE(run("set_friends_cache", R"({"data":5})"));
    EXPECT_FALSE(run("set_chat_conversations", R"({"conversations":{}})"));

    // Roster: ids normalised, deduplicated, sorted; bad ones dropped; a stale
    // generation of the same session ignored.
    EXPECT_EQ(*run("set_presence_roster", R"({"data":{"synced":true,"generation":2,"session":7,"uuids":[
        "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"," ffffffff-ffff-ffff-ffff-ffffffffffff ","0000-0000-0000-0000-0000-0000-0000-0001",
        "{00000000-0000-0000-0000-000000000002}","0000000000000000000000000000000","00000000-0000-0000-0000-00000000000g",
        "0000 0000000000000000000000000003"]}})"), "null");
    // Seven ids went in and two remain. Case, outer spaces and the placing of dashes don't matter,
    // so the first two are one id and the third is valid; braces, a wrong length, a non-hex letter
    // and an inner space each drop an id.
    EXPECT_EQ(presence_roster_snapshot().uuids,
              (std::vector<std::string>{"00000000-0000-0000-0000-000000000001", "ffffffff-ffff-ffff-ffff-ffffffffffff"}));
    // Generation 1 is behind the stored 2 in session 7, so the call still answers null but changes
    // nothing.
    EXPECT_EQ(*run("set_presence_roster", R"({"data":{"synced":true,"generation":1,"session":7,"uuids":[]}})"), "null");
    EXPECT_EQ(presence_roster_snapshot().generation, 2u);
    // A new session starts its own count, so generation 1 is accepted here; had it been ignored,
    // the two ids from session 7 would still show.
    EXPECT_EQ(*run("set_presence_roster", R"({"data":{"synced":false,"generation":1,"session":8,"uuids":["FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"]}})"), "null");
    EXPECT_TRUE(presence_roster_snapshot().uuids.empty());  // not synced: no ids shown

    // Chat: one conversation's messages replaced, others kept; pages newest first.
    ASSERT_TRUE(run("set_chat_history", R"({"conversationId":"a","messages":[{"conversation_id":"a","id":"1"},{"conversation_id":"a","id":"2"},{"conversation_id":"a","id":"3"}]})"));
    // The message without a conversation_id must not turn up on b's page below.
    ASSERT_TRUE(run("set_chat_history", R"({"conversationId":"b","messages":[{"conversation_id":"b","id":"x"},{"id":"orphan"}]})"));
    ASSERT_TRUE(run("set_chat_history", R"({"conversationId":"a","messages":[{"conversation_id":"a","id":"4"},{"conversation_id":"a","id":"5"}]})"));
    auto ids = [](const std::vector<json::Value>& page) {
        std::string s;
        for (const auto& m : page) s += m["id"].get<std::string>();
        return s;
    };
    // The second argument is the id to page back from, itself excluded: with 4 and 5 stored, "5"
    // gives 4 and "4" gives nothing. An unknown id starts from the newest, and a limit of 0 still
    // gives one message.
    EXPECT_EQ(ids(chat_history_page("a", std::nullopt, 80)), "54");
    EXPECT_EQ(ids(chat_history_page("a", "5", 80)), "4");
    EXPECT_EQ(ids(chat_history_page("a", "4", 80)), "");
    EXPECT_EQ(ids(chat_history_page("a", "nope", 0)), "5");
    EXPECT_EQ(ids(chat_history_page("b", std::nullopt, 80)), "x");
}

TEST_F(SocialCommands, NotificationsAreShapedCappedAndDrainedOnce) {
    // Kind and message are trimmed and a blank sender is left out, but a username that isn't blank
    // keeps its spaces.
    auto r = run("push_mod_notification", R"({"kind":" world-invite ","message":" hi ","from":"   ","username":" bob ",
        "joinPort":25565,"ready":true,"inviteId":"inv7"})");
    ASSERT_TRUE(r) << r.error();
    auto n = *json::parse(*r);
    EXPECT_EQ(n["type"], "world-invite");
    EXPECT_EQ(n["message"], "hi");
    EXPECT_FALSE(n.contains("from"));
    EXPECT_EQ(n["username"], " bob ");
    EXPECT_EQ(n["join_port"], 25565);
    EXPECT_TRUE(std::string(n["id"]).starts_with("inv7-"));
    EXPECT_EQ(std::string(n["id"]), "inv7-" + std::to_string(n["created_at"].get<uint64_t>()));
    // Key order as written: id, type, message, ..., created_at last.
    EXPECT_TRUE(r->starts_with(R"({"id":"inv7-)"));
    // 70000 doesn't fit a 16-bit port number.
    EXPECT_FALSE(run("push_mod_notification", R"({"kind":"k","message":"m","joinPort":70000})"));

    // With the first push this makes 52 accepted notifications against a cap of 50, so the two
    // oldest are dropped.
    for (int i = 0; i < 51; ++i)
        ASSERT_TRUE(run("push_mod_notification", R"({"kind":"k)" + std::to_string(i) + R"(","message":"m","inviteId":""})"));
    auto drained = drain_mod_notifications();
    ASSERT_EQ(drained.size(), 50u);
    EXPECT_EQ(drained.front().type, "k1");  // the first push and k0 went
    // An empty inviteId counts as none, and the id is then built from the kind.
    EXPECT_TRUE(drained.front().id.starts_with("k1-"));
    EXPECT_TRUE(drain_mod_notifications().empty());
}

TEST_F(SocialCommands, WorldInviteLogKeepsEachEntryOnOneLine) {
    ASSERT_EQ(*run("append_world_invite_log", R"({"level":" warn ","message":"  two\r\nlines ","detail":"a\r\nb\nc"})"), "null");
    ASSERT_TRUE(run("append_world_invite_log", R"({"level":"  ","message":"m"})"));
    ASSERT_TRUE(run("append_world_invite_log", R"({"level":"straße","message":"m","detail":"   "})"));
    std::string log = log_text();
    std::vector<std::string> lines;
    // Only text ended by a newline is collected, so the count of three also shows that each entry
    // was terminated.
    for (size_t p = 0, e; (e = log.find('\n', p)) != std::string::npos; p = e + 1) lines.push_back(log.substr(p, e - p));
    ASSERT_EQ(lines.size(), 3u);
    // A CRLF pair counts as one break, and the detail is joined with the same separator that
    // replaces breaks.
    EXPECT_TRUE(lines[0].ends_with("] [WARN] two | lines | a | b | c")) << lines[0];
    EXPECT_TRUE(lines[1].ends_with("] [INFO] m")) << lines[1];
    // Uppercasing follows Unicode, where ß becomes two letters; the blank detail adds no
    // separator.
    EXPECT_TRUE(lines[2].ends_with("] [STRASSE] m")) << lines[2];

    auto path = run("write_world_invite_last_error", R"({"stage":" ice ","error":" timed out ","state":""})");
    ASSERT_TRUE(path);
    const auto file = *world_invite_log_dir() / "world-invite-last-error.txt";
    EXPECT_EQ(*path, json::to_compact(file.string()));
    auto text = read_file(file);
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->starts_with("KEVO world-invite last error\nat_ms: "));
    EXPECT_TRUE(text->ends_with("\nstage: ice\nerror: timed out\n-- state --\n\n")) << *text;
    // The same failure also goes to the running log, as a single ERROR line.
    EXPECT_NE(log_text().find("] [ERROR] FAILURE @ ice | timed out\n"), std::string::npos);
    EXPECT_EQ(*run("get_world_invite_log_path", "{}"), json::to_compact((*world_invite_log_dir() / "world-invite.log").string()));
}

TEST_F(SocialCommands, WorldInviteLogRotatesAtTwoMebibytesUnderConcurrentAppends) {
    const auto dir = *world_invite_log_dir();
    ASSERT_TRUE(write_file_atomic(dir / "world-invite.log.1", "old rotation\n"));
    // One byte short of the limit. The size is checked before writing, so "first" still lands in
    // this file and takes it past 2 MiB, leaving the rotation to whichever thread appends next.
    ASSERT_TRUE(write_file_atomic(dir / "world-invite.log", std::string(2 * 1024 * 1024 - 1, 'x')));
    ASSERT_TRUE(append_world_invite_log("INFO", "first", std::nullopt));  // 2 MiB - 1 before: not rotated
    EXPECT_EQ(read_file(dir / "world-invite.log.1").value_or(""), "old rotation\n");
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < 100; ++i)
                (void)append_world_invite_log("INFO", "t" + std::to_string(t) + " #" + std::to_string(i), std::nullopt);
        });
    for (auto& w : writers) w.join();
    // The full file went to ".1" exactly once; the new file holds all 400 lines whole.
    auto rotated = read_file(dir / "world-invite.log.1").value_or("");
    // A second rotation would have replaced this file with one holding only thread lines. The 400
    // short lines stay far below the limit, so they can't cause one themselves.
    EXPECT_TRUE(rotated.ends_with("] [INFO] first\n"));
    auto fresh = read_file(dir / "world-invite.log").value_or("");
    // Each line must open with a bracket and carry a thread's message, which exposes entries torn
    // or mixed by parallel writes.
    size_t lines = 0;
    for (size_t p = 0, e; (e = fresh.find('\n', p)) != std::string::npos; p = e + 1, ++lines)
        EXPECT_TRUE(fresh.compare(p, 1, "[") == 0 && fresh.substr(p, e - p).find("] [INFO] t") != std::string::npos);
    EXPECT_EQ(lines, 400u);
}

TEST_F(SocialCommands, PortsPresenceAndModContact) {
    EXPECT_EQ(*run("get_host_lan_port", "{}"), "null");
    store_lan_port(25566);
    EXPECT_EQ(*run("get_host_lan_port", "{}"), R"({"port":25566})");
    // Only the text before the port number is compared, as the port isn't fixed by the test.
    auto ep = *run("get_guest_join_endpoint", "{}");
    EXPECT_TRUE(ep.starts_with(R"({"host":"127.0.0.1","port":)")) << ep;
    EXPECT_EQ(*run("get_kevoui_connected", "{}"), "false");  // no game running
    // Before the server's start: not serving, nothing to tell the player.
    EXPECT_EQ(*run("get_lan_ipc_status", "{}"),
              R"({"port":17474,"serving":false,"held":false,"error":"","holderAccount":"","holderIsOwnUser":false})");
    // Without a worker the presence commands still answer null.
    EXPECT_EQ(*run("set_discord_activity", R"({"details":"   "})"), "null");
    EXPECT_EQ(*run("clear_discord_activity", "{}"), "null");
    EXPECT_EQ(*run("set_discord_presence_hidden", R"({"hidden":true})"), "null");
    EXPECT_FALSE(run("set_discord_presence_hidden", R"({"hidden":"yes"})"));
    EXPECT_EQ(*run("stop_guest_tcp_proxy", "{}"), "null");
    // The stop is also announced to the window, with its reason, through the shell that app was
    // given.
    EXPECT_EQ(shell.events_named("guest-proxy-stopped").at(0).payload_json, R"({"reason":"stopped"})");
}

TEST_F(SocialCommands, RelayReadsArePausedPerSide) {
    for (const char* ok : {R"({"side":"host","paused":true})", R"({"side":"guest","paused":true})",
                           R"({"side":"host","paused":false})", R"({"side":"guest","paused":false})"})
        EXPECT_EQ(run("set_relay_reads_paused", ok).value_or("error"), "null") << ok;
    // In turn: an unknown side, no paused, no side, and a number, which isn't taken as a boolean.
    for (const char* bad : {R"({"side":"both","paused":true})", R"({"side":"host"})", R"({"paused":true})",
                            R"({"side":"host","paused":1})"})
        EXPECT_FALSE(run("set_relay_reads_paused", bad)) << bad;
}

}  // namespace
}  // namespace qv
