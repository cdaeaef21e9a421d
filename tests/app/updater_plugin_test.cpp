#include "app/updater_plugin.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <mutex>

#include "updater/update_fixture.h"
#include "updater/updater.h"

namespace qv {
namespace {

class UpdaterPlugin : public test::UpdateFixture {
protected:
    CommandReply run(std::string_view op, std::string_view args) {
        std::promise<CommandReply> reply;
        auto fut = reply.get_future();
        EXPECT_TRUE(run_updater_plugin_command(
            op, call(op, args), [&](CommandReply r) { reply.set_value(std::move(r)); },
            [this](std::int64_t handler, std::string payload) {
                std::lock_guard lock(mutex_);
                messages_.push_back(std::to_string(handler) + " " + payload);
            }));
        return fut.get();
    }
    static CommandCall call(std::string_view op, std::string_view args) {
        return CommandCall{"plugin:updater|" + std::string(op), *json::parse(args)};
    }
    std::mutex mutex_;
    std::vector<std::string> messages_;
};

TEST_F(UpdaterPlugin, ChecksDownloadsWithProgressAndInstalls) {
    // The window's own commands use the configured (stable) endpoint.
    publish_manifest(false, "0.2.0", "notes", publish_package(program_entries("new")));
    auto found = run("check", "{}");
    ASSERT_TRUE(found) << found.error();
    auto update = *json::parse(*found);
    const auto rid = update["rid"].get<std::int64_t>();
    update.erase("rid");
    EXPECT_EQ(update.dump(),
              R"({"body":"notes","currentVersion":"0.1.14","date":"2026-12-01T00:00:00Z","version":"0.2.0"})");

    const std::string rid_text = std::to_string(rid);
    EXPECT_EQ(run("install", R"({"updateRid":)" + rid_text + R"(,"bytesRid":999})").error(),
              "Update.install called before Update.download");
    EXPECT_EQ(run("download", R"({"onEvent":"__CHANNEL__:7","rid":12345})").error(), "resource id 12345 is invalid");

    // A package an earlier run left behind goes with the next download.
    const auto updates = home().cache_home() / "KEVO" / "updates";
    std::filesystem::create_directories(updates);
    std::ofstream(updates / "package-1-1") << "stale";
    auto closed = run("download", R"({"rid":)" + rid_text + "}");
    ASSERT_TRUE(closed) << closed.error();
    EXPECT_FALSE(std::filesystem::exists(updates / "package-1-1"));
    EXPECT_TRUE(close_updater_resource(std::stoll(*closed)));
    EXPECT_TRUE(std::filesystem::is_empty(updates)) << "closing the package's id removes its file";
    EXPECT_EQ(run("install", R"({"updateRid":)" + rid_text + R"(,"bytesRid":)" + *closed + "}").error(),
              "Update.install called before Update.download");

    messages_.clear();
    auto bytes = run("download", R"({"onEvent":"__CHANNEL__:7","rid":)" + rid_text + "}");
    ASSERT_TRUE(bytes) << bytes.error();
    const size_t size = read(home().root() / "app.tar.gz").size();
    EXPECT_EQ(messages_,
              (std::vector<std::string>{
                  R"(7 {"index":0,"message":{"data":{"contentLength":)" + std::to_string(size) + R"(},"event":"Started"}})",
                  R"(7 {"index":1,"message":{"data":{"chunkLength":)" + std::to_string(size) + R"(},"event":"Progress"}})",
                  R"(7 {"index":2,"message":{"event":"Finished"}})", R"(7 {"end":true,"index":3})"}));

    EXPECT_EQ(run("install", R"({"updateRid":)" + rid_text + R"(,"bytesRid":)" + *bytes + "}"),
              CommandReply("null"));
    EXPECT_EQ(read(program_), "new");
    EXPECT_EQ(program_to_restart(), program_);
    bool handled = run_updater_plugin_command("download_and_install", call("download_and_install", "{}"), {}, {});
    EXPECT_FALSE(handled);
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// The ids and the channel are read as every command reads its arguments; a
// value of the wrong kind is refused before anything is fetched.
TEST_F(UpdaterPlugin, ReadsItsArgumentsStrictly) {
    publish_manifest(false, "0.2.0", "notes", publish_package(program_entries("new")));
    auto found = run("check", "{}");
    ASSERT_TRUE(found) << found.error();
    const std::string rid = std::to_string((*json::parse(*found))["rid"].get<std::int64_t>());
    struct Case {
        std::string op, args, error;
    };
    const Case cases[] = {
        {"download", "{}", "command plugin:updater|download missing required key rid"},
        {"download", R"({"rid":")" + rid + R"("})",
         "invalid args `rid` for command `plugin:updater|download`: invalid type: string \"" + rid +
             "\", expected i64"},
        {"download", R"({"rid":)" + rid + R"(,"onEvent":7})",
         "invalid args `onEvent` for command `plugin:updater|download`: invalid type: integer `7`, expected a string"},
        {"download", R"({"rid":)" + rid + R"(,"onEvent":"__CHANNEL__:x"})",
         "invalid args `onEvent` for command `plugin:updater|download`: invalid value: string \"__CHANNEL__:x\", "
         "expected a channel \"__CHANNEL__:<id>\""},
        {"download", R"({"rid":)" + rid + R"(,"onEvent":"7"})",
         "invalid args `onEvent` for command `plugin:updater|download`: invalid value: string \"7\", "
         "expected a channel \"__CHANNEL__:<id>\""},
        {"install", R"({"updateRid":)" + rid + "}", "command plugin:updater|install missing required key bytesRid"},
        {"install", R"({"updateRid":true,"bytesRid":1})",
         "invalid args `updateRid` for command `plugin:updater|install`: invalid type: boolean `true`, expected i64"},
        {"install", R"({"updateRid":)" + rid + R"(,"bytesRid":1.5})",
         "invalid args `bytesRid` for command `plugin:updater|install`: invalid type: floating point `1.5`, "
         "expected i64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op + " " + c.args);
        auto r = run(c.op, c.args);
        EXPECT_EQ(r ? "answered " + *r : r.error(), c.error);
    }
    EXPECT_EQ(server_->request_count("GET", test::kPackagePath), 0u);
    EXPECT_TRUE(messages_.empty());
}

}  // namespace
}  // namespace qv
