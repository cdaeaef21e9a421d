/*
 * Tests the steps a page's download passes: whether the window, page and URL permit it, how the
 * suggested name is turned into a plain file name, and how a free name is reserved on disk. Name
 * handling is checked as pure string work, while the reservation tests use real folders in a
 * temporary home. Reserving creates the file, so a name that has been handed out counts as taken
 * for later calls and for other threads.
 */
#include "shell/rules/downloads.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kit/temp_home.h"

namespace qv::shell {
namespace {

namespace fs = std::filesystem;

TEST(Downloads, OnlyTheMainWindowsAppPageSavesItsOwnBytes) {
    const char* page = "app://localhost/index.html";
    EXPECT_TRUE(download_allowed("main", page, "blob:app://localhost/4f1c2d3e-aaaa-bbbb"));
    EXPECT_TRUE(download_allowed("main", "app://localhost/", "app://localhost/icons/skin.png"));
    struct Case {
        const char* label;
        const char* page;
        const char* url;
    } refused[] = {
        {"microsoft-login", page, "blob:app://localhost/x"},
        {"other", page, "blob:app://localhost/x"},
        {"main", "https://login.example.com/", "blob:app://localhost/x"},
        {"main", "app://localhost.evil.test/", "blob:app://localhost.evil.test/x"},
        {"main", page, "https://textures.example.net/skin.png"},
        {"main", page, "blob:https://example.com/x"},
        {"main", page, "data:image/png;base64,AAAA"},
        {"main", page, "file:///etc/passwd"},
        {"main", page, "app://localhost.evil.test/x"},
        {"main", "", "blob:app://localhost/x"},
    };
    for (const auto& c : refused)
        EXPECT_FALSE(download_allowed(c.label, c.page, c.url)) << c.label << " " << c.page << " " << c.url;
}

TEST(Downloads, SuggestedNamesBecomePlainFileNames) {
    // Both long names rest on 300 being above kMaxDownloadNameBytes; raising the limit past that
    // would break these two rows.
    const std::string long_stem(300, 'x');
    const std::string long_name = long_stem + ".png";
    // "é" is two bytes; a cut may not split it.
    std::string accents;
    while (accents.size() < 400) accents += "é";
    // Separators are replaced before leading dots go: ../../.bashrc becomes .._.._.bashrc, then
    // _.._.bashrc. Two adjacent control bytes give a single underscore, and a name with nothing
    // left becomes "download". The byte literals are split in two because a following b would be
    // read as part of the hex escape.
    struct Case {
        std::string suggested;
        std::string saved;
    } cases[] = {
        {"Steve.png", "Steve.png"},
        {"My skin (old).png", "My skin (old).png"},
        {"../../.bashrc", "_.._.bashrc"},
        {"/etc/passwd", "_etc_passwd"},
        {"a\\b/c.png", "a_b_c.png"},
        {"line\nbreak\x01\x7f.png", "line_break_.png"},
        {".hidden.png", "hidden.png"},
        {"  ..  ", "download"},
        {"", "download"},
        {"/", "_"},
        {"trailing dots...", "trailing dots"},
        {"bad\xff" "byte.png", "bad\xef\xbf\xbd" "byte.png"},
        {long_name, std::string(kMaxDownloadNameBytes - 4, 'x') + ".png"},
        {long_stem, std::string(kMaxDownloadNameBytes, 'x')},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_download_name(c.suggested), c.saved) << c.suggested;

    const std::string cut = sanitize_download_name(accents + ".png");
    // At most, not exactly, the limit: when the room left before .png is odd, a two-byte letter
    // does not fit and one byte stays unused.
    EXPECT_LE(cut.size(), kMaxDownloadNameBytes);
    EXPECT_TRUE(cut.ends_with("é.png")) << cut;
}

// Number 0 leaves the name as it is, so an attempt counter can start there. Only the last dot
// starts the extension, and a name without one gets the number at its end.
TEST(Downloads, NumberedNamesGoBeforeTheExtension) {
    EXPECT_EQ(numbered_download_name("Steve.png", 0), "Steve.png");
    EXPECT_EQ(numbered_download_name("Steve.png", 1), "Steve (1).png");
    EXPECT_EQ(numbered_download_name("my.skin.v2.png", 12), "my.skin.v2 (12).png");
    EXPECT_EQ(numbered_download_name("README", 2), "README (2)");
}

using DownloadFiles = test::HomeTest;

TEST_F(DownloadFiles, NeverReplaceAFileAndCreateTheFolder) {
    const fs::path dir = home().home() / "Downloads" / "nested";
    auto first = reserve_download_file(dir, "Steve.png");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, dir / "Steve.png");
    { std::ofstream(*first) << "first"; }
    // A file and a dangling link already hold the next two names.
    { std::ofstream(dir / "Steve (1).png") << "mine"; }
    // The link's target does not exist, so fs::exists would call this name free. Opening it for
    // writing would create elsewhere.png through the link, which the last check rules out.
    fs::create_symlink(home().home() / "elsewhere.png", dir / "Steve (2).png");

    auto next = reserve_download_file(dir, "Steve.png");
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(*next, dir / "Steve (3).png");
    // The reserved file is already on disk and empty, which is what holds the name until the
    // content arrives.
    EXPECT_EQ(fs::file_size(*next), 0u);
    std::ifstream kept(dir / "Steve (1).png");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "mine");
    EXPECT_FALSE(fs::exists(home().home() / "elsewhere.png"));
}

TEST_F(DownloadFiles, DownloadsAtOnceGetDistinctFiles) {
    const fs::path dir = home().home() / "Downloads";
    // Sized up front so that each thread writes its own element; no lock is needed and nothing
    // reallocates.
    std::vector<std::string> got(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < got.size(); ++i)
        threads.emplace_back([&, i] {
            // The index is captured by value, as the loop changes it while threads are still
            // running.
            auto r = reserve_download_file(dir, "skin.png");
            got[i] = r ? r->filename().string() : "error: " + r.error();
        });
    for (auto& t : threads) t.join();
    const std::set<std::string> names(got.begin(), got.end());
    // Eight distinct names with skin (7).png among them mean the numbers 0 to 7 were used without
    // a gap. Repeated names or equal error texts would collapse in the set and fail here.
    EXPECT_EQ(names.size(), got.size());
    EXPECT_TRUE(names.contains("skin.png"));
    EXPECT_TRUE(names.contains("skin (7).png"));
}

TEST_F(DownloadFiles, AFolderThatCannotBeMadeIsAnError) {
    // An ordinary file sits where the folder should go, so creating the folder must fail, and the
    // message has to mention the path.
    const fs::path blocker = home().home() / "Downloads";
    { std::ofstream(blocker) << "a file, not a folder"; }
    auto r = reserve_download_file(blocker, "Steve.png");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("Downloads"), std::string::npos) << r.error();
}

}  // namespace
}  // namespace qv::shell
