/*
 * Checks how native libraries are unpacked for the game. The version's JVM arguments give a
 * layout, either flat or with subfolders, and extraction and arrangement then place files by that
 * layout. The tests build small archives in the test home, unpack them and look at the files on
 * disk. Hostile entry names and unreadable archives are covered at the end.
 */
#include "game/natives.h"

#include <gtest/gtest.h>

#include <fstream>

#include "kit/jar_builder.h"
#include "kit/temp_home.h"
#include "platform/store_file.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

class NativesTest : public test::HomeTest {
protected:
    fs::path dir() const { return home().root() / "natives" / "1.21"; }
    fs::path jar(const std::string& name, const std::vector<test::ZipEntry>& entries) {
        fs::path p = home().root() / name;
        EXPECT_TRUE(write_file_atomic(p, test::make_zip(entries)));
        return p;
    }
    // The file must exist, because the result is dereferenced without a check.
    static std::string read(const fs::path& p) { return *read_file(p); }
};

VersionDetails with_jvm_args(json::Value jvm) {
    VersionDetails v;
    v.arguments = Arguments{{}, jvm.get<std::vector<json::Value>>()};
    return v;
}

TEST(NativesLayout, FromJvmArguments) {
    EXPECT_EQ(native_path_jvm_args(VersionDetails{}), NativesLayout{});
    // The library path sets the subfolder and the other properties add work folders. These come
    // out sorted and without repeats, so "tmp" is listed once although two arguments name it. A
    // property that points at the natives folder itself adds nothing, and the number is skipped.
    auto layout = native_path_jvm_args(with_jvm_args(json::Value::parse(R"([
        "-Djava.library.path=${natives_directory}/java",
        {"rules": [{"action": "allow"}], "value": ["-Djna.tmpdir=${natives_directory}/tmp", "-Xss1M"]},
        "-Dio.netty.native.workdir=${natives_directory}/tmp",
        "-Dorg.lwjgl.system.SharedLibraryExtractPath=${natives_directory}/lwjgl",
        "-Djna.tmpdir=${natives_directory}",
        7
    ])")));
    EXPECT_EQ(layout.subfolder, "java");
    EXPECT_EQ(layout.workdirs, (std::vector<std::string>{"lwjgl", "tmp"}));
    EXPECT_TRUE(native_path_jvm_args(with_jvm_args(json::Value::parse(R"(["-Djava.library.path=${natives_directory}"])")))
                    .flat());
}

TEST_F(NativesTest, ExtractsNativeFilesSideBySide) {
    // Two files are left out of the eight entries. The META-INF file, the bare folder, the text
    // file and the symbolic link are skipped, and so is LIBX.SO, since the ending is matched in
    // lower case. Folders inside the jar are dropped, which is how two entries can share one name.
    auto j = jar("n.jar", {{"META-INF/x.so", "m"},
                           {"linux/", ""},
                           {"linux/x64/org/lwjgl/liblwjgl.so", "lwjgl"},
                           {"linux/x64/libglfw.so", "glfw1"},
                           {"other/libglfw.so", "glfw2"},  // later entry of the same name wins
                           {"LIBX.SO", "upper"},
                           {"readme.txt", "t"},
                           {"link.so", "/etc/passwd", true}});
    ASSERT_TRUE(extract_natives(j, dir(), NativesLayout{}, "org.lwjgl:lwjgl:3.3.3:natives-linux"));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir())) names.push_back(e.path().filename().string());
    // A directory iterator returns entries in no fixed order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"libglfw.so", "liblwjgl.so"}));
    EXPECT_EQ(read(dir() / "libglfw.so"), "glfw2");
    EXPECT_TRUE(natives_present(dir(), NativesLayout{}, false));
}

TEST_F(NativesTest, SubfolderLayoutSortsJarsIntoTheirFolders) {
    NativesLayout layout{"java", {"tmp"}};
    ASSERT_TRUE(ensure_natives_dirs(dir(), layout));
    EXPECT_TRUE(fs::is_directory(dir() / "java"));
    EXPECT_TRUE(fs::is_directory(dir() / "tmp"));
    // Empty folders do not count as natives unless the last argument is true, in which case the
    // folders alone are enough.
    EXPECT_FALSE(natives_present(dir(), layout, false));
    EXPECT_TRUE(natives_present(dir(), layout, true));

    auto j = jar("n.jar", {{"liblwjgl.so", "l"}, {"libnetty.so", "n"}, {"libother.so", "o"}});
    // The same jar goes in under three coordinates. The lwjgl and netty folders are used although
    // the layout does not name them, and the library of neither kind lands in the layout's own
    // subfolder, java.
    ASSERT_TRUE(extract_natives(j, dir(), layout, "org.lwjgl:lwjgl:3.3.3:natives-linux"));
    ASSERT_TRUE(extract_natives(j, dir(), layout, "io.netty:netty-transport-native-epoll:4.1"));
    ASSERT_TRUE(extract_natives(j, dir(), layout, "com.example:jinput-platform:2.0.5:natives-linux"));
    EXPECT_TRUE(fs::exists(dir() / "lwjgl" / "liblwjgl.so"));
    EXPECT_TRUE(fs::exists(dir() / "netty" / "libnetty.so"));
    EXPECT_TRUE(fs::exists(dir() / "java" / "libother.so"));
    EXPECT_TRUE(natives_present(dir(), layout, false));
}

TEST_F(NativesTest, ArrangementMovesLooseFilesAndNeverOverwrites) {
    NativesLayout layout{"java", {}};
    ASSERT_TRUE(create_dirs(dir() / "lwjgl"));
    ASSERT_TRUE(write_file_atomic(dir() / "liblwjgl.so", "new"));
    // The target name is already taken, so the loose copy has to stay where it is, and the call
    // still succeeds.
    ASSERT_TRUE(write_file_atomic(dir() / "lwjgl" / "liblwjgl.so", "kept"));
    ASSERT_TRUE(write_file_atomic(dir() / "libfoo.so", "foo"));
    ASSERT_TRUE(write_file_atomic(dir() / "notes.txt", "n"));
    ASSERT_TRUE(arrange_natives_layout(dir(), layout));
    EXPECT_EQ(read(dir() / "lwjgl" / "liblwjgl.so"), "kept");
    EXPECT_EQ(read(dir() / "liblwjgl.so"), "new");  // left where it was
    // A loose library without a folder of its own moves to the layout's subfolder. The text file
    // is not a native and stays.
    EXPECT_EQ(read(dir() / "java" / "libfoo.so"), "foo");
    EXPECT_FALSE(fs::exists(dir() / "libfoo.so"));
    EXPECT_TRUE(fs::exists(dir() / "notes.txt"));
    EXPECT_TRUE(arrange_natives_layout(dir(), NativesLayout{}));  // flat: nothing to do
}

TEST_F(NativesTest, RefusesEscapesAndOversizedOrBrokenArchives) {
    // From natives/1.21, this work folder would resolve to a place directly under the test root.
    // The call fails and the folder is not created.
    EXPECT_FALSE(ensure_natives_dirs(dir(), NativesLayout{"java", {"../../outside"}}));
    EXPECT_FALSE(fs::exists(dir().parent_path().parent_path() / "outside"));

    // Both kinds of slash separate folders, so the last two entries shrink to evil.so and win.so.
    // The first has no library name to keep and is passed over without failing the whole jar.
    auto dots = jar("dots.jar", {{"../..", "x"}, {"a/../../evil.so", "e"}, {"..\\..\\win.so", "w"}});
    ASSERT_TRUE(extract_natives(dots, dir(), NativesLayout{}, "g:a:1:natives-linux"));
    EXPECT_FALSE(fs::exists(home().root() / "evil.so"));
    EXPECT_TRUE(fs::exists(dir() / "evil.so"));  // only its plain name, inside the folder
    EXPECT_TRUE(fs::exists(dir() / "win.so"));

    auto broken = home().root() / "broken.jar";
    ASSERT_TRUE(write_file_atomic(broken, "not a zip"));
    // An archive that cannot be read is reported with a message, and a jar that does not exist
    // fails too, so neither passes for a jar without natives.
    auto r = extract_natives(broken, dir(), NativesLayout{}, "g:a:1:natives-linux");
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
    EXPECT_FALSE(extract_natives(home().root() / "missing.jar", dir(), NativesLayout{}, "g:a:1"));
}

}  // namespace
}  // namespace qv
