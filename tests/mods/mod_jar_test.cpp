/*
 * Builds small archives in a temporary home and puts each through both jar readers:
 * is_fabric_mod_jar, which goes by a fabric or quilt metadata entry in the archive's root, and
 * read_mod_metadata, which takes the name from it or returns the caller's fallback. The two can
 * differ, since a jar with unusable metadata is still a mod. Bad input gives false or the
 * fallback, not an error.
 */
#include <gtest/gtest.h>

#include "kit/jar_builder.h"
#include "kit/temp_home.h"
#include "mods/mod_jar.h"
#include "platform/store_file.h"

namespace qv {
namespace {

class ModJar : public test::HomeTest {
protected:
    std::filesystem::path jar(const std::string& name, const std::string& bytes) {
        auto p = home().root() / name;
        // EXPECT, because a fatal ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(write_file_atomic(p, bytes));
        return p;
    }
};

TEST_F(ModJar, FabricQuiltAndNoMod) {
    struct Case {
        std::string name;
        std::string bytes;
        bool is_mod;
        std::string title;
    };
    // JSON allows blanks between tokens, so the oversized entry is valid and fails on its size
    // alone.
    const std::string big(kModMetadataMaxBytes + 1, ' ');
    // The truncated jar keeps 30 bytes, the length of a zip local header without its name, so the
    // directory at the archive's end is gone.
    const std::vector<Case> cases{
        {"fabric.jar", test::make_zip({{"fabric.mod.json", R"({"name":"  Sodium  "})"}}), true, "Sodium"},
        {"quilt.jar", test::make_zip({{"quilt.mod.json", R"({"name":"Q Mod"})"}}), true, "Q Mod"},
        // A blank fabric name falls through to the quilt one.
        {"both.jar",
         test::make_zip({{"quilt.mod.json", R"({"name":"Q Mod"})"}, {"fabric.mod.json", R"({"name":"   "})"}}), true,
         "Q Mod"},
        {"nameless.jar", test::make_zip({{"fabric.mod.json", R"({"id":"x","name":5})"}}), true, "fallback"},
        {"broken-json.jar", test::make_zip({{"fabric.mod.json", "{"}}), true, "fallback"},
        // Only the archive's root counts.
        {"nested.jar", test::make_zip({{"META-INF/fabric.mod.json", R"({"name":"N"})"}}), false, "fallback"},
        {"plain.zip", test::make_zip({{"a.txt", "x"}}), false, "fallback"},
        {"oversized.jar", test::make_zip({{"fabric.mod.json", R"({"name":"Big")" + big + "}"}}), true, "fallback"},
        {"text.jar", "this is no zip at all", false, "fallback"},
        {"empty.jar", "", false, "fallback"},
        {"truncated.jar", test::make_zip({{"fabric.mod.json", R"({"name":"T"})"}}).substr(0, 30), false, "fallback"},
    };
    for (const auto& c : cases) {
        auto p = jar(c.name, c.bytes);
        EXPECT_EQ(is_fabric_mod_jar(p), c.is_mod) << c.name;
        EXPECT_EQ(read_mod_metadata(p, "fallback"), c.title) << c.name;
    }
    EXPECT_FALSE(is_fabric_mod_jar(home().root() / "missing.jar"));
    EXPECT_FALSE(is_fabric_mod_jar(home().root()));  // a folder
    EXPECT_EQ(read_mod_metadata(home().root() / "missing.jar", "F"), "F");
}

}  // namespace
}  // namespace qv
