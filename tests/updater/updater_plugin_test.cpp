/*
 * Plays the window's side of the updater plugin: it checks, downloads and installs by resource id,
 * as separate commands. The check returns an id for the update, the download turns that into an id
 * for the package, and the install needs both. Replies and progress events arrive through
 * callbacks, which the test class collects.
 */
#include "updater/updater_plugin.h"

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
    // Turns the callback into a plain return value. Waiting on the future also keeps the promise
    // alive until the reply has come, whichever thread delivers it.
    CommandReply run(std::string_view op, std::string_view args) {
        std::promise<CommandReply> reply;
        auto fut = reply.get_future();
        EXPECT_TRUE(run_updater_plugin_command(
            op, *json::parse(args), [&](CommandReply r) { reply.set_value(std::move(r)); },
            [this](std::int64_t handler, std::string payload) {
                std::lock_guard lock(mutex_);
                messages_.push_back(std::to_string(handler) + " " + payload);
            }));
        return fut.get();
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
    // The id is the one value that the test cannot know beforehand, so it is taken out before the
    // rest is compared as text.
    update.erase("rid");
    EXPECT_EQ(update.dump(),
              R"({"body":"notes","currentVersion":"0.1.14","date":"2026-12-01T00:00:00Z","version":"0.2.0"})");

    const std::string rid_text = std::to_string(rid);
    // 999 was never handed out by a download, so the install is refused as if none had happened.
    EXPECT_EQ(run("install", R"({"updateRid":)" + rid_text + R"(,"bytesRid":999})").error(),
              "Update.install called before Update.download");
    EXPECT_EQ(run("download", R"({"onEvent":"__CHANNEL__:7","rid":12345})").error(), "resource id 12345 is invalid");

    // A package an earlier run left behind goes with the next download.
    const auto updates = home().cache_home() / "KEVO" / "updates";
    std::filesystem::create_directories(updates);
    std::ofstream(updates / "package-1-1") << "stale";
    // Without onEvent the download still works and simply reports no progress.
    auto closed = run("download", R"({"rid":)" + rid_text + "}");
    ASSERT_TRUE(closed) << closed.error();
    EXPECT_FALSE(std::filesystem::exists(updates / "package-1-1"));
    EXPECT_TRUE(close_updater_resource(std::stoll(*closed)));
    EXPECT_TRUE(std::filesystem::is_empty(updates)) << "closing the package's id removes its file";
    // A closed id is worth no more than an unknown one, so the package has to be downloaded again.
    EXPECT_EQ(run("install", R"({"updateRid":)" + rid_text + R"(,"bytesRid":)" + *closed + "}").error(),
              "Update.install called before Update.download");

    messages_.clear();
    auto bytes = run("download", R"({"onEvent":"__CHANNEL__:7","rid":)" + rid_text + "}");
    ASSERT_TRUE(bytes) << bytes.error();
    const size_t size = read(home().root() / "app.tar.gz").size();
    // The package is small enough to arrive in one piece, so the single chunk is as long as the
    // whole. The 7 comes from "__CHANNEL__:7", and the index counts on through the closing
    // message.
    EXPECT_EQ(messages_,
              (std::vector<std::string>{
                  R"(7 {"index":0,"message":{"data":{"contentLength":)" + std::to_string(size) + R"(},"event":"Started"}})",
                  R"(7 {"index":1,"message":{"data":{"chunkLength":)" + std::to_string(size) + R"(},"event":"Progress"}})",
                  R"(7 {"index":2,"message":{"event":"Finished"}})", R"(7 {"end":true,"index":3})"}));

    EXPECT_EQ(run("install", R"({"updateRid":)" + rid_text + R"(,"bytesRid":)" + *bytes + "}"),
              CommandReply("null"));
    EXPECT_EQ(read(program_), "new");
    EXPECT_EQ(program_to_restart(), program_);
    // An unknown operation is reported as not handled; the callbacks are empty, so it must not
    // call them.
    bool handled = run_updater_plugin_command("download_and_install", json::Value::object(), {}, {});
    EXPECT_FALSE(handled);
}

}  // namespace
}  // namespace qv
