/*
 * Checks how the download folder is found: first the parser for user-dirs.dirs on plain text, then
 * the lookup that reads the file from the config folder and falls back to Downloads in the home
 * folder.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "kit/temp_home.h"
#include "platform/paths.h"

namespace qv::paths {
namespace {

TEST(UserDirs, ReadsTheFolderAsTheShellWould) {
    // Only text is handled here, so this folder need not exist.
    const fs::path home = "/home/me";
    struct Case {
        const char* text;
        std::optional<fs::path> dir;
    } cases[] = {
        {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "/home/me/Downloads"},
        {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"", "/home/me/Téléchargements"},
        {"XDG_DOWNLOAD_DIR=\"/data/dl/\"\n", "/data/dl"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", "/home/me"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/My\\\"Files\"\n", "/home/me/My\"Files"},
        {"XDG_DOWNLOAD_DIR=$HOME/bare # note\n", "/home/me/bare"},
        // The last assignment counts.
        {"XDG_DOWNLOAD_DIR=\"$HOME/a\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\"\n", "/home/me/b"},
        // Not an assignment of the key, relative, unterminated, other keys.
        {"#XDG_DOWNLOAD_DIR=\"$HOME/x\"\n", std::nullopt},
        {"XDG_DOWNLOAD_DIRS=\"$HOME/x\"\n", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"Downloads\"\n", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"$HOMEX/x\"\n", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"$HOME/x\n", std::nullopt},
        {"XDG_DOWNLOAD_DIR", std::nullopt},
        {"", std::nullopt},
    };
    // Paths compare element by element, so a trailing slash left on "/data/dl/" would fail.
    // "$HOMEX" names another variable and must not be read as the home folder followed by an X.
    for (const auto& c : cases) EXPECT_EQ(user_dir_from(c.text, "XDG_DOWNLOAD_DIR", home), c.dir) << c.text;
}

using DownloadDir = test::HomeTest;

TEST_F(DownloadDir, FromUserDirsElseDownloadsInHome) {
    // Asked before the file exists to get the fallback. The later call must see the new file, so
    // the first answer may not be kept.
    EXPECT_EQ(download_dir(), home().home() / "Downloads");
    fs::create_directories(home().config_home());
    { std::ofstream(home().config_home() / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Saved\"\n"; }
    EXPECT_EQ(download_dir(), home().home() / "Saved");
}

}  // namespace
}  // namespace qv::paths
