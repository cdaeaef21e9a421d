/*
 * Runs video source strings through open_video_source and compares what comes back: file contents,
 * decoded embedded bytes or a refusal text. The fixture builds a folder granted in an AssetScope,
 * a file outside it, a link between the two, and a small embedded table holding a real compressed
 * stream. Each case then goes through open(), which passes the scope and table on and lets
 * outcome() flatten the result into one string. That way a single table can cover granted files,
 * built-in videos and refusals.
 */
#include "shell/rules/asset_open.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <fstream>

#include "kit/temp_home.h"
#include "platform/process.h"
#include "shell/rules/embedded_assets.h"

namespace qv::shell {
namespace {

namespace fs = std::filesystem;

// Takes over the descriptor and closes it after reading to the end. A read error also ends the
// loop, so a failed read shows up as short or empty text in the comparison.
std::string read_all(int fd) {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return out;
}

// What a source gives: the bytes behind it, or the refusal's text.
std::string outcome(std::expected<VideoInput, std::string> r) {
    if (!r) return "refused: " + r.error();
    // The descriptor is read only when no bytes are present, so embedded and on-disk videos get
    // different prefixes and a case can tell which way it was served.
    if (r->bytes) return "bytes: " + *r->bytes;
    return "file: " + read_all(r->fd);
}

class VideoSourceTest : public test::HomeTest {
protected:
    void SetUp() override {
        // The base setup has to come first, as home() is used on the next line.
        HomeTest::SetUp();
        const fs::path root = home().root();
        // The space and the accented letter make the percent-encoding in asset() matter.
        videos = root / "Mes vidéos";
        fs::create_directories(videos);
        fs::create_directories(root / "outside");
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before anything reads it.
        std::ofstream(videos / "ocean clip.mp4") << "ocean";
        std::ofstream(root / "outside" / "secret.mp4") << "secret";
        fs::create_symlink(root / "outside" / "secret.mp4", videos / "link.mp4");
        scope.allow_dir(videos, true);
        // A real brotli stream for the one embedded video.
        const fs::path plain = root / "embedded.mp4";
        std::ofstream(plain) << "built-in video";
        auto r = run_process("brotli", {"-f", "-k", "-o", (root / "embedded.br").string(), plain.string()});
        // A fatal failure here keeps the test body from running, so a missing brotli tool is
        // reported as such and not as a row of wrong outcomes.
        ASSERT_TRUE(r && r->status.success());
        std::ifstream in(root / "embedded.br", std::ios::binary);
        stream.assign(std::istreambuf_iterator<char>(in), {});
        // The entries point into stream's buffer, so stream must not change after this. Both share
        // one stream, and 14 is the decoded length of "built-in video".
        table = {{
            {"/index.html", reinterpret_cast<const unsigned char*>(stream.data()), stream.size(), 14},
            {"/videos/Default.mp4", reinterpret_cast<const unsigned char*>(stream.data()), stream.size(), 14},
        }};
    }
    std::string open(const std::string& src) { return outcome(open_video_source(scope, table, src)); }
    std::string asset(const fs::path& p) { return "asset://localhost/" + percent(p.string()); }
    // Encodes slashes as well, so a whole path becomes one URL segment. Bytes are taken as
    // unsigned, which keeps isalnum defined and gives two hex digits each: "é" becomes %C3%A9.
    static std::string percent(const std::string& s) {
        std::string out;
        for (unsigned char c : s) {
            if (std::isalnum(c) || c == '.' || c == '-' || c == '_') out.push_back(static_cast<char>(c));
            else {
                char hex[4];
                std::snprintf(hex, sizeof hex, "%%%02X", c);
                out += hex;
            }
        }
        return out;
    }

    fs::path videos;
    AssetScope scope;
    std::string stream;
    std::array<EmbeddedFile, 2> table{};
};

// The page at /index.html is in the table yet refused, because only keys under /videos/ count as
// video sources. /videos/route is reported as not found and does not fall back to the page, as a
// front-end route would.
TEST_F(VideoSourceTest, OpensOnlyTheScopesFilesAndTheBuiltInVideos) {
    const fs::path secret = home().root() / "outside" / "secret.mp4";
    const std::vector<std::pair<std::string, std::string>> cases = {
        // Files of the scope, as the page's URLs name them.
        {asset(videos / "ocean clip.mp4"), "file: ocean"},
        {asset(videos / "ocean clip.mp4") + "?t=3#x", "file: ocean"},
        {"asset://localhost" + (videos / "ocean clip.mp4").string(), "file: ocean"},
        {asset(videos / "missing.mp4"), "refused: Video file not found"},
        // Outside it, through a link, or a name with a NUL in it.
        {asset(secret), "refused: This video file may not be read"},
        {asset(videos / "link.mp4"), "refused: This video file may not be read"},
        {asset(videos / ".." / "outside" / "secret.mp4"), "refused: This video file may not be read"},
        {"asset://localhost/" + percent(videos.string()) + "%2Fx%00.mp4", "refused: This video file may not be read"},
        {"asset://localhostevil/" + percent(secret.string()), "refused: This video source cannot be played by the window"},
        // The built-in videos, by path or app URL; nothing else of the front end.
        {"/videos/Default.mp4", "bytes: built-in video"},
        {"app://localhost/videos/Default.mp4?v=1", "bytes: built-in video"},
        {"/videos/Other.mp4", "refused: Video file not found"},
        {"/videos/route", "refused: Video file not found"},
        {"/videos/../index.html", "refused: Video file not found"},
        {"/index.html", "refused: This video source cannot be played by the window"},
        // Anything else is for the page's own player, if any.
        {secret.string(), "refused: This video source cannot be played by the window"},
        {"file://" + secret.string(), "refused: This video source cannot be played by the window"},
        {"https://example.com/v.mp4", "refused: This video source cannot be played by the window"},
        {"", "refused: This video source cannot be played by the window"},
    };
    for (const auto& [src, want] : cases) EXPECT_EQ(open(src), want) << src;
}

}  // namespace
}  // namespace qv::shell
