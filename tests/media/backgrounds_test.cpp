/*
 * Exercises the library of custom backgrounds: listing, importing, deleting, clearing and reading
 * accents. Each test has its own temporary home and fills the library or a source folder with
 * put() or with generated images. The checks then look at the returned value or error text, at the
 * files on disk, and at the paths that the RecordingShell was asked to allow. Files from put()
 * hold one byte by default, so tests that expect a colour make real images instead.
 */
#include "media/backgrounds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include <sys/stat.h>

#include "app/dispatcher.h"
#include "app/settings_commands.h"
#include "kit/recording_shell.h"
#include "kit/temp_home.h"
#include "media/media_fixture.h"
#include "platform/store_file.h"
#include "settings/settings_store.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

class Backgrounds : public test::HomeTest {
protected:
    // Creates the folder if needed. The default byte is no decodable image, so a file made with it
    // can be imported but has no accent.
    fs::path put(const fs::path& dir, const std::string& name, std::string_view bytes = "x") {
        EXPECT_TRUE(create_dirs(dir));
        EXPECT_TRUE(write_file_atomic(dir / name, bytes));
        return dir / name;
    }
    // Sets the age explicitly, as files written within one test may get equal times.
    void age(const fs::path& p, int seconds_ago) {
        fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(seconds_ago));
    }
    test::RecordingShell shell;
};

TEST_F(Backgrounds, ListsLibraryFilesNewestFirstAndAllowsEach) {
    auto first = list_backgrounds(shell);
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(first->empty());
    EXPECT_TRUE(fs::is_directory(backgrounds_dir()));

    const fs::path dir = backgrounds_dir();
    // Ages 30, 10 and 20 give the order b, c, a, which differs from both the names and the order
    // of writing. Upper-case letters in an extension do not matter.
    age(put(dir, "a.PNG"), 30);
    age(put(dir, "b.jpeg"), 10);
    age(put(dir, "c.WebM"), 20);
    // A name that is only .png has no extension for std::filesystem, and sub.png below is a
    // folder, so both are left out.
    for (const char* skipped : {"d.txt", "e.m4v", "f", ".png"}) put(dir, skipped);
    fs::create_directories(dir / "sub.png");
    // Drops the grants of the first listing, so that only the second is judged.
    shell.clear();

    auto listed = list_backgrounds(shell);
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 3u);
    EXPECT_EQ((*listed)[0], (BackgroundEntry{(dir / "b.jpeg").string(), "image", "b.jpeg"}));
    EXPECT_EQ((*listed)[1], (BackgroundEntry{(dir / "c.WebM").string(), "video", "c.WebM"}));
    EXPECT_EQ((*listed)[2], (BackgroundEntry{(dir / "a.PNG").string(), "image", "a.PNG"}));
    std::vector<fs::path> files;
    for (const auto& g : shell.asset_grants())
        if (!g.is_dir) files.push_back(g.path);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<fs::path>{dir / "a.PNG", dir / "b.jpeg", dir / "c.WebM"}))
        << "only library files are allowed";
}

// A fitting extension is not enough: folder.png is refused as a folder. A path of blanks is
// trimmed to nothing and counts as not found. A name without an extension gets the short text, an
// unknown extension the one with a hint.
TEST_F(Backgrounds, ImportRefusesWhatIsNoBackground) {
    const fs::path src = home().root() / "src";
    put(src, "README");
    put(src, "notes.txt");
    put(src, "clip.m4v");
    put(src, ".png");
    fs::create_directories(src / "folder.png");
    struct Case {
        fs::path path;
        const char* error;
    } cases[] = {
        {src / "missing.png", "File not found."},
        {src / "folder.png", "Not a regular file: a folder, device or pipe cannot be a background."},
        {"   ", "File not found."},
        {src / "README", "Unsupported file type."},
        {src / ".png", "Unsupported file type."},
        {src / "notes.txt", "Unsupported file type. Use an image or video."},
        {src / "clip.m4v", "Unsupported file type. Use an image or video."},
    };
    for (const auto& c : cases) {
        auto r = import_background_from_path(shell, c.path.string());
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error(), c.error) << c.path;
    }
}

// What a path names, through its links, must be a file with bytes in it:
// anything else is refused with the reason and nothing reaches the library.
// A pipe is refused without being opened (a read would wait for a writer).
TEST_F(Backgrounds, ImportTakesOnlyAFileWithBytesInIt) {
    const fs::path src = home().root() / "src";
    put(src, "empty.png", "");
    // An assertion, because without the pipe its cases would meet a missing file and another
    // error.
    ASSERT_EQ(::mkfifo((src / "pipe.png").c_str(), 0600), 0);
    fs::create_directories(src / "folder.jpg");
    test::make_image(src / "real.png", 8, 8, "red");
    // Links are judged by their target. /proc/self/environ reports size 0 although a read yields
    // bytes, so it counts as empty; /dev/null is a device; gone.png points at itself and can never
    // be resolved, so it counts as not found.
    const std::pair<const char*, fs::path> links[] = {
        {"environ.png", "/proc/self/environ"}, {"null.webm", "/dev/null"},  {"empty-link.jpg", src / "empty.png"},
        {"pipe-link.mp4", src / "pipe.png"},    {"folder.png", src / "folder.jpg"}, {"gone.png", src / "gone.png"},
        {"real-link.png", src / "real.png"},
    };
    for (const auto& [name, target] : links) fs::create_symlink(target, src / name);
    const std::string not_regular = "Not a regular file: a folder, device or pipe cannot be a background.";
    struct Case {
        const char* name;
        std::string error;  // empty: imported
    } cases[] = {
        {"empty.png", "The file is empty."},     {"empty-link.jpg", "The file is empty."},
        {"environ.png", "The file is empty."},   {"pipe.png", not_regular},
        {"pipe-link.mp4", not_regular},          {"folder.jpg", not_regular},
        {"folder.png", not_regular},             {"null.webm", not_regular},
        {"gone.png", "File not found."},         {"real-link.png", ""},
        {"real.png", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = import_background_from_path(shell, (src / c.name).string());
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(*read_file(r->path), *read_file(src / "real.png"));
            EXPECT_EQ(r->accent_color, "#ff0000");
            // Emptied again, so the check for an empty library below holds whatever the order of
            // the cases.
            ASSERT_TRUE(fs::remove(r->path));
            continue;
        }
        // gtest builds the message only when the assertion fails, thus only when r has a value to
        // read.
        ASSERT_FALSE(r) << r->path << " of " << fs::file_size(r->path) << " bytes";
        EXPECT_EQ(r.error(), c.error);
        std::error_code ec;
        // With an error code, is_empty returns false for a missing folder, so that case is asked
        // for separately.
        EXPECT_TRUE(fs::is_empty(backgrounds_dir(), ec) || !fs::exists(backgrounds_dir())) << "something was kept";
    }
}

TEST_F(Backgrounds, ImportStoresACleanUniqueCopyWithItsAccent) {
    const fs::path src = home().root() / "src";
    test::make_image(src / "My Photo (1).png", 32, 32, "red");
    // An hour back, so equal times further down prove that the import carries the time over.
    age(src / "My Photo (1).png", 3600);
    put(src, ".hidden.png");
    put(src, "Föhn Blick.jpg");

    auto a = import_background_from_path(shell, "  " + (src / "My Photo (1).png").string() + "\n");
    ASSERT_TRUE(a) << a.error();
    // The stored name is a number, a dash and the cleaned name: the blanks and both brackets each
    // become an underscore, giving My_Photo__1_.png. The entry still shows the original name.
    EXPECT_TRUE(std::regex_match(fs::path(a->path).filename().string(), std::regex(R"(\d+-My_Photo__1_\.png)")))
        << a->path;
    EXPECT_EQ(a->filename, "My Photo (1).png");
    EXPECT_EQ(a->media_type, "image");
    EXPECT_EQ(a->accent_color, "#ff0000");
    EXPECT_EQ(*read_file(a->path), *read_file(src / "My Photo (1).png"));
    EXPECT_EQ(fs::last_write_time(a->path), fs::last_write_time(src / "My Photo (1).png"));
    bool allowed = false;
    for (const auto& g : shell.asset_grants()) allowed |= g.path == a->path;
    EXPECT_TRUE(allowed);

    auto hidden = import_background_from_path(shell, (src / ".hidden.png").string());
    ASSERT_TRUE(hidden);
    EXPECT_TRUE(std::regex_match(fs::path(hidden->path).filename().string(), std::regex(R"(\d+-hidden\.png)")));
    EXPECT_FALSE(hidden->accent_color) << "an undecodable file is imported without a colour";
    auto foehn = import_background_from_path(shell, (src / "Föhn Blick.jpg").string());
    ASSERT_TRUE(foehn);
    // The ö takes two bytes in UTF-8 but becomes a single underscore, so cleaning works on
    // characters, not bytes.
    EXPECT_TRUE(std::regex_match(fs::path(foehn->path).filename().string(), std::regex(R"(\d+-F_hn_Blick\.jpg)")));
    EXPECT_EQ(foehn->filename, "Föhn Blick.jpg");
    // Without a colour the key is left out of the JSON rather than sent as null.
    EXPECT_EQ(json::to_compact(*foehn).find("accent_color"), std::string::npos);

    // The same millisecond twice: the counter keeps the names apart.
    const fs::path dir = backgrounds_dir();
    fs::path one = imported_background_name(dir, "x.png");
    put(dir, one.filename().string());
    fs::path two = imported_background_name(dir, "x.png");
    EXPECT_NE(one, two);
    EXPECT_TRUE(two.filename().string().ends_with("-x.png"));

    // Re-importing a library file makes a second copy.
    auto again = import_background_from_path(shell, a->path);
    ASSERT_TRUE(again);
    EXPECT_NE(again->path, a->path);
}

TEST_F(Backgrounds, DeleteClearAndAccentStayInsideTheFolder) {
    const fs::path dir = backgrounds_dir();
    const fs::path outside = put(home().root() / "elsewhere", "keep.png");
    const fs::path inside = put(dir, "a.png");
    put(dir, "notes.txt");
    fs::create_directories(dir / "sub");
    put(dir / "sub", "deep.png");

    // The last two paths begin with the library folder as text and leave it through "..", so a
    // plain prefix test would let them pass. They must give an error, not just do nothing.
    for (const fs::path& bad : {outside, dir / ".." / "elsewhere" / "keep.png", dir / "x" / ".." / ".." / "z.png"}) {
        auto r = delete_background(bad.string());
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error(), "Invalid background path.");
        EXPECT_EQ(extract_background_accent(bad.string()), std::nullopt);
    }
    EXPECT_TRUE(fs::exists(outside));
    // A missing file counts as deleted, and a subfolder is left alone without an error.
    EXPECT_TRUE(delete_background((dir / "nothing.png").string()));
    EXPECT_TRUE(delete_background((dir / "sub").string()));
    EXPECT_TRUE(fs::is_directory(dir / "sub"));
    EXPECT_EQ(extract_background_accent((dir / "sub").string()), std::nullopt);
    EXPECT_TRUE(delete_background(" " + inside.string() + " "));
    EXPECT_FALSE(fs::exists(inside));

    put(dir, "b.png");
    // Clearing removes the files directly in the folder, media or not, and does not go into
    // subfolders.
    EXPECT_TRUE(clear_custom_background());
    EXPECT_FALSE(fs::exists(dir / "b.png"));
    EXPECT_FALSE(fs::exists(dir / "notes.txt"));
    EXPECT_TRUE(fs::exists(dir / "sub" / "deep.png"));

    fs::remove_all(dir);
    EXPECT_TRUE(clear_custom_background());
    EXPECT_FALSE(fs::exists(dir)) << "clearing creates nothing";
}

TEST_F(Backgrounds, AccentOfALibraryImageMatchesTheImport) {
    const fs::path src = home().root() / "src";
    test::make_image(src / "blue.png", 40, 30, "blue");
    auto imported = import_background_from_path(shell, (src / "blue.png").string());
    ASSERT_TRUE(imported);
    EXPECT_EQ(extract_background_accent(imported->path), imported->accent_color);
    EXPECT_EQ(imported->accent_color, "#0000ff");
}

TEST_F(Backgrounds, GetSettingsAllowsOnlyTheLibrarysMedia) {
    const fs::path dir = backgrounds_dir();
    put(dir, "a.png");
    put(dir, "secret.txt");
    AppContext app{shell};
    (void)get_settings_command(app);
    bool png = false, txt = false;
    for (const auto& g : shell.asset_grants()) {
        png |= g.path == dir / "a.png";
        txt |= g.path == dir / "secret.txt";
    }
    EXPECT_TRUE(png);
    EXPECT_FALSE(txt);
}

}  // namespace
}  // namespace qv
