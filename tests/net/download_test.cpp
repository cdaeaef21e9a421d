/*
 * Runs downloads against a local fake server and checks the result, the bytes at the target, the
 * number of requests and what else is left in the target's folder. Plain downloads get up to three
 * attempts, and a verified download adds a SHA-1 check on top of them. Bodies pass through a
 * numbered part file beside the target, whose counter is shared by the whole process, so tests
 * compare it with an earlier reading.
 */
#include "net/download.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "kit/fake_server.h"
#include "kit/temp_home.h"
#include "platform/digest.h"
#include "platform/store_file.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::FakeResponse;
using test::FakeServer;
using test::Fault;

// Targets lie in a "files" folder that the fixture leaves uncreated, so a test can see whether a
// download got as far as making it.
class DownloadTest : public test::HomeTest {
protected:
    fs::path target(const std::string& name = "client.jar") const { return home().root() / "files" / name; }
    // Everything left in the target's folder but the target itself.
    std::vector<std::string> leftovers(const fs::path& t) const {
        std::vector<std::string> out;
        // With an error code the iterator doesn't throw on a missing folder; the loop then runs
        // zero times and the list is empty.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(t.parent_path(), ec))
            if (e.path() != t) out.push_back(e.path().filename().string());
        return out;
    }
    FakeServer server;
};

TEST(PartFilePath, ReplacesTheExtension) {
    const std::string pid = std::to_string(::getpid());
    struct Case {
        const char* target;
        std::string want;
    } cases[] = {
        {"/d/client.jar", "/d/client.jar.part-" + pid + "-17"},
        {"/d/LICENSE", "/d/LICENSE.download.part-" + pid + "-17"},
        {"/d/.hidden", "/d/.hidden.download.part-" + pid + "-17"},
        {"/d/a.tar.gz", "/d/a.tar.gz.part-" + pid + "-17"},
    };
    // The last extension is kept inside the new one, so "a.tar.gz" keeps ".tar" untouched. A name
    // without an extension gets ".download" first, and a leading dot alone, as in ".hidden",
    // doesn't count as an extension.
    for (const auto& c : cases) EXPECT_EQ(part_file_path(c.target, 17).string(), c.want) << c.target;
}

TEST_F(DownloadTest, StoresTheBodyWithItsUserAgentReplacingAnOldFile) {
    server.serve("/f.jar", "new bytes");
    ASSERT_TRUE(create_dirs(target().parent_path()));
    ASSERT_TRUE(write_file_atomic(target(), "old"));
    // Other tests may have advanced the counter already, so only the step of one is checked.
    const uint64_t before = part_file_counter().load();
    ASSERT_TRUE(download_with_retries(server.url("/f.jar"), target()));
    EXPECT_EQ(*read_file(target()), "new bytes");
    EXPECT_EQ(server.last_request()->header("User-Agent"), "Quorvane/1.0");
    EXPECT_EQ(part_file_counter().load(), before + 1);
    EXPECT_TRUE(leftovers(target()).empty());
}

TEST_F(DownloadTest, EmptyUrlFailsAtOnce) {
    auto r = download_with_retries("", target());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Empty URL for: " + target().string());
    // The missing folder shows that the URL is checked before anything is created on disk.
    EXPECT_FALSE(fs::exists(target().parent_path()));
}

TEST_F(DownloadTest, ThreeRefusalsKeepTheOldTarget) {
    // A successful status with no bytes still counts as a failed attempt, so an empty body can't
    // replace a file.
    server.respond("GET", "/empty", FakeResponse::text(""));
    server.respond("GET", "/teapot", FakeResponse::text("short and stout", 418));
    server.respond("GET", "/odd", FakeResponse::text("x", 599));
    struct Case {
        const char* path;
        std::string last_error;
    } cases[] = {
        {"/missing", "HTTP 404 Not Found for " + server.url("/missing")},
        {"/empty", "Server returned an empty file for " + server.url("/empty")},
        {"/odd", "HTTP 599 <unknown status code> for " + server.url("/odd")},
    };
    ASSERT_TRUE(create_dirs(target().parent_path()));
    ASSERT_TRUE(write_file_atomic(target(), "old"));
    for (const auto& c : cases) {
        const uint64_t before = part_file_counter().load();
        auto r = download_with_retries(server.url(c.path), target());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Download failed after 3 attempts (" + target().string() + "): " + c.last_error);
        // Each refusal uses up all three attempts, and the final message carries the last
        // attempt's error.
        EXPECT_EQ(server.request_count("GET", c.path), 3u);
        EXPECT_EQ(part_file_counter().load(), before);  // no body, no part file
        EXPECT_EQ(*read_file(target()), "old");
        EXPECT_TRUE(leftovers(target()).empty());
    }
}

TEST_F(DownloadTest, RetriesAfterANetworkFaultAndACutBody) {
    server.serve("/a", "payload-a");
    // The count of 1 limits the fault to the first request; the second attempt gets the full body,
    // which makes two requests in total.
    server.set_fault("GET", "/a", Fault::close_before_reply, 1);
    ASSERT_TRUE(download_with_retries(server.url("/a"), target("a.bin")));
    EXPECT_EQ(server.request_count("GET", "/a"), 2u);
    EXPECT_EQ(*read_file(target("a.bin")), "payload-a");

    server.serve("/b", std::string(4096, 'b'));
    // Without a count the fault stays in place, so every attempt receives a cut body and the whole
    // download fails.
    server.set_fault("GET", "/b", Fault::truncate_body);
    auto r = download_with_retries(server.url("/b"), target("b.bin"));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("): Download interrupted: "), std::string::npos) << r.error();
    EXPECT_FALSE(fs::exists(target("b.bin")));
    // The one file left is the result of the first half of this test, which shares the folder.
    EXPECT_EQ(leftovers(target("b.bin")), std::vector<std::string>{"a.bin"});  // no part file stays
}

TEST_F(DownloadTest, OnlyHttpAndHttpsAlsoAfterRedirects) {
    // The first address is plain http, so the refusal has to happen when the redirect is followed.
    server.respond("GET", "/to-file", FakeResponse::redirect("file:///etc/passwd"));
    auto r = download_with_retries(server.url("/to-file"), target());
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("Network error: "), std::string::npos) << r.error();
    EXPECT_FALSE(fs::exists(target()));
    EXPECT_FALSE(download_with_retries("ftp://127.0.0.1/x", target()));
}

TEST_F(DownloadTest, VerifiedDownloadNeverLeavesAMismatchAtTheTarget) {
    const std::string good = "the real jar";
    server.serve("/good", good);
    // The expected digest is computed from the same bytes the server sends, so this pass must
    // succeed at the first transfer.
    ASSERT_TRUE(download_verified(server.url("/good"), target(), sha1_hex(good)));
    EXPECT_EQ(*read_file(target()), good);

    // A server that keeps sending the wrong bytes: two transfers, then the
    // integrity text; the stale file that was there is gone as well.
    server.serve("/bad", "tampered");
    ASSERT_TRUE(write_file_atomic(target(), "stale"));
    auto r = download_verified(server.url("/bad"), target(), sha1_hex(good));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Downloaded file failed its SHA-1 integrity check twice: " + target().string());
    // A digest mismatch causes one more transfer, so two requests arrive. Each transfer succeeds
    // as a download, and the inner attempts are not used up.
    EXPECT_EQ(server.request_count("GET", "/bad"), 2u);
    EXPECT_FALSE(fs::exists(target()));
    EXPECT_TRUE(leftovers(target()).empty());

    // A first pass that fails on the network is not repeated.
    auto missing = download_verified(server.url("/missing"), target(), sha1_hex(good));
    ASSERT_FALSE(missing);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(missing.error().rfind("Download failed after 3 attempts (", 0), 0u);
    // Three requests, not six: the second pass is reserved for a finished download with the wrong
    // digest.
    EXPECT_EQ(server.request_count("GET", "/missing"), 3u);
}

}  // namespace
}  // namespace qv
