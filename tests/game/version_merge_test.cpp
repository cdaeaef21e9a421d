/*
 * Pins how a child version is laid over its parent: values the child fills in win, and empty or
 * absent ones come from the parent. Libraries are reduced to one per key. The helpers tag every
 * value with its origin, so a comparison shows which side it came from.
 */
#include "game/version_merge.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// Without a path the artifact stays unset; with one, the path serves as the tag of origin.
Library lib(std::string name, std::string path = "") {
    Library l;
    l.name = std::move(name);
    if (!path.empty()) l.downloads.artifact = LibraryArtifact{path, "s", "http://x/" + path};
    return l;
}

VersionDetails version(std::string id, std::string main_class, std::vector<Library> libs) {
    VersionDetails v;
    v.id = id;
    v.type = "release";
    v.downloads.client = {"c-" + id, "http://x/" + id + ".jar"};
    v.assetIndex = {"idx-" + id, "s", "u"};
    v.mainClass = std::move(main_class);
    v.libraries = std::move(libs);
    return v;
}

std::vector<std::string> names(const VersionDetails& v) {
    std::vector<std::string> out;
    for (const auto& l : v.libraries) out.push_back(l.name + (l.downloads.artifact ? "@" + l.downloads.artifact->path : ""));
    return out;
}

TEST(MergeInheritedVersion, ChildFieldsOverParent) {
    auto parent = version("1.20.1", "net.Main", {});
    parent.javaVersion = JavaVersionRef{"java-runtime-gamma", 17};
    parent.arguments = Arguments{{json::Value("--parent")}, {json::Value("-Dp")}};
    parent.minecraftArguments = "--legacy";
    parent.inheritsFrom = "grandparent";
    auto child = version("fabric-1.20.1", "", {});
    // The child's jvm list is empty on purpose: the parent's -Dp must not slip into it.
    child.arguments = Arguments{{json::Value("--child")}, {}};
    child.inheritsFrom = "1.20.1";

    auto m = merge_inherited_version(parent, child);
    EXPECT_EQ(m.id, "fabric-1.20.1");
    EXPECT_EQ(m.downloads.client.sha1, "c-fabric-1.20.1");
    EXPECT_EQ(m.assetIndex.id, "idx-fabric-1.20.1");
    EXPECT_EQ(m.mainClass, "net.Main");  // the child's is empty
    ASSERT_TRUE(m.javaVersion);
    EXPECT_EQ(m.javaVersion->majorVersion, 17u);
    ASSERT_TRUE(m.arguments);  // taken whole, lists not joined
    EXPECT_EQ(m.arguments->game, std::vector<json::Value>{json::Value("--child")});
    EXPECT_TRUE(m.arguments->jvm.empty());
    EXPECT_EQ(m.minecraftArguments, "--legacy");
    EXPECT_FALSE(m.inheritsFrom);

    child.mainClass = "net.fabricmc.Knot";
    EXPECT_EQ(merge_inherited_version(parent, child).mainClass, "net.fabricmc.Knot");
}

TEST(MergeInheritedVersion, OneLibraryPerKeyNewerWins) {
    // The classifier is part of the key, so natives-linux does not compete with g:lib. A name
    // without colons is its own key, and the first of two equal ones stays.
    auto parent = version("p", "M", {lib("g:lib:1.0", "parent"), lib("g:old:1.0", "parent-old"),
                                     lib("g:eq:1.0", "parent-eq"), lib("g:lib:1.0:natives-linux", "pn"),
                                     lib("odd name"), lib("odd name", "second")});
    // 1.1 beats 1.0, 0.9 loses to it, and a tie keeps the parent's. Winners take the parent's
    // place in the list; new keys go to the end.
    auto child = version("c", "", {lib("g:lib:1.1", "child"), lib("g:old:0.9", "child-old"),
                                   lib("g:eq:1.0", "child-eq"), lib("g:new:2", "child-new")});
    auto m = merge_inherited_version(parent, child);
    EXPECT_EQ(names(m), (std::vector<std::string>{"g:lib:1.1@child", "g:old:1.0@parent-old", "g:eq:1.0@parent-eq",
                                                  "g:lib:1.0:natives-linux@pn", "odd name", "g:new:2@child-new"}));
}

}  // namespace
}  // namespace qv
