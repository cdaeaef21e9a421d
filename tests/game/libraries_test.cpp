/*
 * Checks how a version's libraries turn into jars to fetch. Rules first decide whether a library
 * applies to the system, its name then gives a Maven path, and library_jars lists the main jar and
 * the native one with how each is to be used. Libraries are parsed from JSON text, so the record
 * parser is exercised along the way.
 */
#include "game/libraries.h"

#include <gtest/gtest.h>

#include "records/game_records.h"

namespace qv {
namespace {

// The rules go into the text as they are, so "null" tests a field that is present but null.
Library lib_with_rules(const char* rules_json) {
    std::string text = std::string(R"({"name":"g:a:1","rules":)") + rules_json + "}";
    auto lib = json::from_text<Library>(text);
    EXPECT_TRUE(lib) << lib.error();
    return *lib;
}

TEST(LibraryRules, LastApplyingRuleDecides) {
    struct Case {
        const char* rules;
        bool active;
    };
    // A rule for another system is skipped and leaves the earlier answer standing, so allow
    // followed by disallow for osx stays active. If no rule applies, the library is left out.
    // Actions are matched exactly as well: "Allow" does not allow.
    const Case cases[] = {
        {"null", true},
        {"[]", true},
        {R"([{"action":"allow"}])", true},
        {R"([{"action":"allow"},{"action":"disallow","os":{"name":"osx"}}])", true},
        {R"([{"action":"allow","os":{"name":"osx"}}])", false},
        {R"([{"action":"allow","os":{"name":"linux"}}])", true},
        {R"([{"action":"allow","os":{"name":"Linux"}}])", false},  // names match exactly
        {R"([{"action":"disallow"}])", false},
        {R"([{"action":"Allow"}])", false},
        {R"([{"action":"allow"},{"action":"disallow","os":{"name":"linux"}}])", false},
        // An os with only an architecture has no name: the rule applies.
        {R"([{"action":"allow","os":{"arch":"x86"}}])", true},
        {R"([{"action":"allow","os":{}}])", true},
    };
    for (const auto& c : cases) {
        std::vector<Library> libs{lib_with_rules(c.rules)};
        EXPECT_EQ(filter_libraries_by_rules(libs, kOsName).size(), c.active ? 1u : 0u) << c.rules;
    }
}

TEST(LibraryNames, MavenPathAndArtifact) {
    struct Case {
        const char* name;
        std::optional<std::string> path;
    };
    // Dots in the group become folders, and a fourth part is added to the file name as a
    // classifier. Fewer than three parts give no path, and a fifth part is ignored.
    const Case cases[] = {
        {"a.b:c", std::nullopt},
        {"a.b:c:1", "a/b/c/1/c-1.jar"},
        {"a.b.c:lib:2.1", "a/b/c/lib/2.1/lib-2.1.jar"},
        {"a.b:c:1:natives-linux", "a/b/c/1/c-1-natives-linux.jar"},
        {"a:b:c:d:e", "a/b/c/b-c-d.jar"},
    };
    for (const auto& c : cases) EXPECT_EQ(maven_path(c.name), c.path) << c.name;
    EXPECT_EQ(parse_library_name("g:lib:1.0"), "lib");
    // The second part is returned even when it is empty, while a name without a colon is returned
    // whole.
    EXPECT_EQ(parse_library_name("a::b"), "");
    EXPECT_EQ(parse_library_name("plain"), "plain");
}

TEST(LibraryJars, MainAndOlderNativeForms) {
    auto lib = json::from_text<Library>(R"({
        "name": "org.lwjgl.lwjgl:lwjgl-platform:2.9.4",
        "downloads": {
            "artifact": {"path": "p/main.jar", "sha1": "s", "url": ""},
            "classifiers": {
                "natives-linux": {"path": "p/nat-linux.jar", "sha1": "s", "url": "http://x/nl"},
                "natives-windows": {"path": "p/nat-win.jar", "sha1": "s", "url": "http://x/nw"}
            }
        },
        "natives": {"windows": "natives-windows"}
    })");
    ASSERT_TRUE(lib) << lib.error();
    auto jars = library_jars(*lib, kOsName);
    // The artifact has no URL: only the native jar of the older form, found
    // as "natives-linux" since the map has no "linux" entry.
    ASSERT_EQ(jars.size(), 1u);
    EXPECT_EQ(jars[0].kind, LibraryJar::Kind::LegacyNative);
    EXPECT_EQ(jars[0].artifact.path, "p/nat-linux.jar");
    EXPECT_FALSE(jars[0].classpath_name);  // not an org.lwjgl: coordinate

    auto lwjgl = json::from_text<Library>(R"({
        "name": "org.lwjgl:lwjgl:3.3.3:natives-linux",
        "downloads": {"artifact": {"path": "o/l.jar", "sha1": "s", "url": "http://x/l"}}
    })");
    ASSERT_TRUE(lwjgl);
    jars = library_jars(*lwjgl, kOsName);
    ASSERT_EQ(jars.size(), 1u);
    // The native classifier is part of the name itself, so the main artifact is the jar to
    // extract, and the full coordinate is its class path name.
    EXPECT_TRUE(jars[0].extract);
    EXPECT_EQ(jars[0].classpath_name, "org.lwjgl:lwjgl:3.3.3:natives-linux");

    auto legacy_lwjgl = json::from_text<Library>(R"({
        "name": "org.lwjgl:lwjgl:2.9",
        "downloads": {"classifiers": {"natives-linux": {"path": "o/n.jar", "sha1": "s", "url": "http://x/n"}}},
        "natives": {"linux": "natives-linux"}
    })");
    ASSERT_TRUE(legacy_lwjgl);
    jars = library_jars(*legacy_lwjgl, kOsName);
    ASSERT_EQ(jars.size(), 1u);
    // In the older form the name lacks the classifier, so it is appended: org.lwjgl:lwjgl:2.9
    // becomes org.lwjgl:lwjgl:2.9:natives-linux.
    EXPECT_EQ(jars[0].classpath_name, "org.lwjgl:lwjgl:2.9:natives-linux");
}

}  // namespace
}  // namespace qv
