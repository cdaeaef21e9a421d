/*
 * Checks the files through which the program ties into a Linux desktop: the autostart entry, the
 * menu entry that handles its URL scheme, and the default handler line in mimeapps.list. Most
 * tests make a TempHome first, prepare files under it, call the registration functions and compare
 * the resulting text byte for byte. The rule behind many cases is that entries and lines belonging
 * to the user survive, and that only what carries the program's own marker or key is rewritten or
 * removed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "kit/temp_home.h"
#include "platform/autostart.h"
#include "platform/desktop_entry.h"
#include "platform/paths.h"
#include "platform/store_file.h"
#include "platform/url_scheme.h"

namespace qv {
namespace {

using qv::test::TempHome;

TEST(DesktopEntry, ExecArgumentQuoting) {
    struct Case {
        std::string in, want;
    };
    // Two layers of escaping add up. Quoting puts a backslash before a quote, backtick, dollar or
    // backslash, and the entry's string format then doubles each backslash: one backslash in the
    // path becomes two, then four. A line break needs only the second layer, so it has a single
    // backslash. A percent sign is doubled because it would start a field code.
    const std::vector<Case> cases{
        {"/opt/quorvane/quorvane", R"("/opt/quorvane/quorvane")"},
        {"/home/a b/q", R"("/home/a b/q")"},
        {"/x/$HOME`y`", R"("/x/\\$HOME\\`y\\`")"},
        {"/x/\"q\"", R"("/x/\\"q\\"")"},
        {"/x/back\\slash", R"("/x/back\\\\slash")"},
        {"/x/100%", R"("/x/100%%")"},
        {"/x/new\nline", R"("/x/new\nline")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(desktop_exec_arg(c.in), c.want);
    }
}

TEST(DesktopEntry, CurrentExeIsThisProgram) {
    auto exe = current_exe();
    ASSERT_TRUE(exe) << exe.error();
    EXPECT_TRUE(exe->is_absolute());
    // Compares the files themselves, not the spelling of their paths.
    EXPECT_TRUE(fs::equivalent(*exe, "/proc/self/exe"));
}

// The expected line is built from the running program's path, so the tests do not depend on where
// they were built. The suffix stays outside desktop_exec_arg, which would turn "%u" into a literal
// "%%u".
std::string exec_line(const char* suffix = "") {
    return "Exec=" + desktop_exec_arg(current_exe().value().native()) + suffix + "\n";
}

TEST(Autostart, EnableWritesTheEntryAndDisableRemovesIt) {
    TempHome home;
    const fs::path entry = paths::config_home() / "autostart" / "quorvane.desktop";
    EXPECT_EQ(autostart_entry_path(), entry);
    EXPECT_FALSE(autostart_enabled());
    ASSERT_TRUE(set_autostart(false));  // absent is fine

    ASSERT_TRUE(set_autostart(true));
    ASSERT_TRUE(set_autostart(true));  // again: same result
    // The last line is the marker by which later calls recognise the entry as the program's own.
    EXPECT_EQ(read_file(entry).value_or(""),
              "[Desktop Entry]\nType=Application\nName=Quorvane\n" + exec_line() +
                  "Terminal=false\nX-GNOME-Autostart-enabled=true\nX-Quorvane-Autostart=true\n");
    EXPECT_TRUE(autostart_enabled());

    ASSERT_TRUE(set_autostart(false));
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(autostart_enabled());
}

// What a desktop's "startup applications" tool leaves under our file name:
// a copy of the menu entry, edited or switched off, or a link to it.
TEST(Autostart, AnEntryOfTheUsersIsNeverReplacedNorRemoved) {
    // This text has no marker, so the cases built on it must count as the user's.
    const std::string copy = "[Desktop Entry]\nType=Application\nName=Quorvane\nExec=quorvane\n";
    struct Case {
        const char* what;
        std::string text;
        bool link;
    };
    const std::vector<Case> cases{
        {"a copy of the menu entry", copy, false},
        {"a copy switched off", copy + "X-GNOME-Autostart-enabled=false\n", false},
        {"an empty file", "", false},
        {"the marker's key with another value", copy + "X-Quorvane-Autostart=false\n", false},
        {"the marker inside a longer line", copy + "Comment=X-Quorvane-Autostart=true\n", false},
        {"a link to a marked file elsewhere", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs a home of its own: create_symlink fails if an entry from an earlier case
        // is still there.
        TempHome home;
        const fs::path entry = autostart_entry_path();
        fs::create_directories(entry.parent_path());
        std::string want = c.text;
        // The target holds a valid marker, so the link alone must be enough to leave the entry
        // untouched. The case's own text is not used here.
        if (c.link) {
            const fs::path target = home.root() / "menu.desktop";
            want = copy + "X-Quorvane-Autostart=true\n";
            std::ofstream(target) << want;
            fs::create_symlink(target, entry);
        } else {
            std::ofstream(entry) << c.text;
        }
        // Starting with off tries to remove the entry, on tries to overwrite it, and the second
        // off tries to remove it after it was switched on. Leaving the entry alone must still be
        // reported as success.
        for (bool on : {false, true, false}) {
            ASSERT_TRUE(set_autostart(on));
            ASSERT_TRUE(refresh_autostart(on));
            EXPECT_EQ(fs::is_symlink(entry), c.link);
            // Reading follows the link, so a changed target is noticed too. The fallback is not
            // empty, because the empty file case would then pass with its file deleted.
            EXPECT_EQ(read_file(entry).value_or("(gone)"), want);
        }
    }
}

TEST(Autostart, AtStartOnlyAnEntryOfOursIsRefreshedOrRemoved) {
    TempHome home;
    const fs::path entry = autostart_entry_path();
    // On, but no entry (the user deleted it): none is made.
    ASSERT_TRUE(refresh_autostart(true));
    EXPECT_FALSE(fs::exists(entry));

    // Ours with an old program path: rewritten with the running one.
    ASSERT_TRUE(set_autostart(true));
    const std::string fresh = read_file(entry).value();
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // refresh reads it. The marker line ends in CRLF here and must still be recognised.
    std::ofstream(entry) << "[Desktop Entry]\nExec=/old/quorvane\nX-Quorvane-Autostart=true\r\n";
    ASSERT_TRUE(refresh_autostart(true));
    EXPECT_EQ(read_file(entry).value_or(""), fresh);

    // Off: a leftover of ours goes.
    ASSERT_TRUE(refresh_autostart(false));
    EXPECT_FALSE(fs::exists(entry));
}

TEST(Autostart, EntrySwitchedOffByTheUserCountsAsOff) {
    TempHome home;
    ASSERT_TRUE(set_autostart(true));
    // Appending keeps the marker and the enabled key above, so Hidden=true alone has to turn the
    // answer to off.
    std::ofstream(autostart_entry_path(), std::ios::app) << "Hidden=true\n";
    EXPECT_FALSE(autostart_enabled());
}

TEST(Autostart, ErrorsAreTheSystemsWords) {
    TempHome home;
    // The entry's folder cannot be made: a file is in the way.
    std::ofstream(paths::config_home() / "autostart") << "";
    auto on = set_autostart(true);
    ASSERT_FALSE(on);
    EXPECT_NE(on.error().find("(os error "), std::string::npos) << on.error();

    // The entry is a folder: it cannot be removed as a file.
    fs::remove(paths::config_home() / "autostart");
    // The path of the entry itself becomes a folder, which works only after the blocking file is
    // removed.
    fs::create_directories(autostart_entry_path());
    auto off = set_autostart(false);
    ASSERT_FALSE(off);
    // Linux answers an unlink of a folder with EISDIR, number 21. Unlike a user's file, which is
    // skipped with success, this has to be reported.
    EXPECT_EQ(off.error(), "Is a directory (os error 21)");
}

TEST(UrlScheme, FreshRegistration) {
    TempHome home;
    auto r = register_url_scheme();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(url_scheme_entry_path(), paths::data_home() / "applications" / "quorvane.desktop");
    EXPECT_EQ(read_file(url_scheme_entry_path()).value_or(""),
              "[Desktop Entry]\nType=Application\nName=Quorvane\n" + exec_line(" %u") +
                  "MimeType=x-scheme-handler/quorvane;\nNoDisplay=true\nTerminal=false\n");
    EXPECT_EQ(read_file(paths::config_home() / "mimeapps.list").value_or(""),
              "[Default Applications]\nx-scheme-handler/quorvane=quorvane.desktop\n");
}

// Registered at every start: an entry that is as it should be is not written
// again (no write and flush to disk on the way to the window); an edited one is.
TEST(UrlScheme, AnUnchangedEntryIsLeftAloneAndAnEditedOneRewritten) {
    TempHome home;
    ASSERT_TRUE(register_url_scheme());
    const std::string entry = read_file(url_scheme_entry_path()).value_or("");
    struct stat first{}, second{};
    ASSERT_EQ(::stat(url_scheme_entry_path().c_str(), &first), 0);
    ASSERT_TRUE(register_url_scheme());
    ASSERT_EQ(::stat(url_scheme_entry_path().c_str(), &second), 0);
    // An atomic write renames a new file into place and so changes the inode; the same number
    // shows that the entry was not replaced.
    EXPECT_EQ(second.st_ino, first.st_ino);

    std::ofstream(url_scheme_entry_path()) << "[Desktop Entry]\nExec=somewhere-else %u\n";
    ASSERT_TRUE(register_url_scheme());
    EXPECT_EQ(read_file(url_scheme_entry_path()).value_or(""), entry);
}

TEST(UrlScheme, ExistingMimeappsListKeepsOtherLinesAndReplacesOurs) {
    TempHome home;
    // The scheme's key stands in two groups. Only the line under Default Applications may change,
    // in its place and despite the spaces around its equals sign; the one under Added Associations
    // is the user's.
    const std::string before =
        "# my associations\n"
        "[Added Associations]\n"
        "x-scheme-handler/quorvane=old-launcher.desktop;\n"
        "\n"
        "[Default Applications]\n"
        "text/html=firefox.desktop\n"
        "x-scheme-handler/quorvane = old-launcher.desktop\n"
        "image/png=eog.desktop\n"
        "\n"
        "[Removed Associations]\n"
        "video/mp4=vlc.desktop;\n";
    std::ofstream(paths::config_home() / "mimeapps.list") << before;
    auto r = register_url_scheme();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_file(paths::config_home() / "mimeapps.list").value_or(""),
              "# my associations\n"
              "[Added Associations]\n"
              "x-scheme-handler/quorvane=old-launcher.desktop;\n"
              "\n"
              "[Default Applications]\n"
              "text/html=firefox.desktop\n"
              "x-scheme-handler/quorvane=quorvane.desktop\n"
              "image/png=eog.desktop\n"
              "\n"
              "[Removed Associations]\n"
              "video/mp4=vlc.desktop;\n");
}

// Works on text alone, without files. A missing final line break is added before a new group is
// appended after a blank line. In an existing group the line goes behind the last line that is not
// blank, so the blank lines before the next group stay where they are. The added line ends in a
// plain line feed, even among CRLF lines.
TEST(UrlScheme, DefaultHandlerPlacement) {
    struct Case {
        const char* name;
        std::string before, after;
    };
    const std::string ours = "x-scheme-handler/quorvane=quorvane.desktop\n";
    const std::vector<Case> cases{
        {"empty", "", "[Default Applications]\n" + ours},
        {"other group only, no final line break", "[Added Associations]\na/b=c.desktop",
         "[Added Associations]\na/b=c.desktop\n\n[Default Applications]\n" + ours},
        {"added at the end of the group",
         "[Default Applications]\na/b=c.desktop\n\n\n[Added Associations]\nd/e=f.desktop\n",
         "[Default Applications]\na/b=c.desktop\n" + ours + "\n\n[Added Associations]\nd/e=f.desktop\n"},
        {"already set: unchanged", "[Default Applications]\n" + ours, "[Default Applications]\n" + ours},
        {"a similar key is not ours",
         "[Default Applications]\nx-scheme-handler/quorvane-beta=b.desktop\n",
         "[Default Applications]\nx-scheme-handler/quorvane-beta=b.desktop\n" + ours},
        {"duplicate groups: first gets it, the rest lose theirs",
         "[Default Applications]\na/b=c.desktop\n[Default Applications]\nx-scheme-handler/quorvane=x.desktop\n",
         "[Default Applications]\na/b=c.desktop\n" + ours + "[Default Applications]\n"},
        {"CRLF lines kept", "[Default Applications]\r\na/b=c.desktop\r\n",
         "[Default Applications]\r\na/b=c.desktop\r\n" + ours},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(with_default_scheme_handler(c.before, "quorvane", "quorvane.desktop"), c.after);
    }
}

TEST(UrlScheme, SymlinkedMimeappsListIsUpdatedWhereItLives) {
    TempHome home;
    // The list lives outside the config folder, as with a managed set of dotfiles. Renaming a new
    // file over the link would cut it off from there, so the write has to go to the link's target.
    const fs::path real = home.root() / "dotfiles" / "mimeapps.list";
    fs::create_directories(real.parent_path());
    std::ofstream(real) << "[Default Applications]\na/b=c.desktop\n";
    fs::create_symlink(real, paths::config_home() / "mimeapps.list");
    ASSERT_TRUE(register_url_scheme());
    EXPECT_TRUE(fs::is_symlink(paths::config_home() / "mimeapps.list"));
    EXPECT_EQ(read_file(real).value_or(""), "[Default Applications]\na/b=c.desktop\n" +
                                                std::string("x-scheme-handler/quorvane=quorvane.desktop\n"));
}

TEST(UrlScheme, FailureNamesTheFile) {
    TempHome home;
    std::ofstream(paths::data_home() / "applications") << "";
    auto r = register_url_scheme();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with((paths::data_home() / "applications").string() + ": ")) << r.error();
    // The entry is written first. When that fails, the list must not name a handler that does not
    // exist.
    EXPECT_FALSE(fs::exists(paths::config_home() / "mimeapps.list"));
}

}  // namespace
}  // namespace qv
