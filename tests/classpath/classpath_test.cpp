/*
 * Checks how a list of jars is reduced to a classpath with one version of each library. The tests
 * build up in layers: comparing versions, deriving a library key from a name or a path, then
 * build_classpath(), which depends on both, and join_classpath(). Log lines are compared as well,
 * so their wording is part of what is fixed here. The functions work on the text of the paths, and
 * the jars need not exist.
 */
#include "classpath/classpath.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using std::strong_ordering;

TEST(CompareVersions, OrdersNumbersAsNumbersAndTagsBeforeReleases) {
    struct Case {
        const char* a;
        const char* b;
        strong_ordering want;
    };
    // Versions split into tokens that are compared in turn. In "1.10" the second token is 10,
    // which beats 9. A missing token counts like zero, so "1.0" equals "1.0.0", but a tag ranks
    // below a missing token, so "1.0-beta" comes before "1.0". Case is ignored, and "1.2a" splits
    // between digit and letter.
    const Case cases[] = {
        {"1.10", "1.9", strong_ordering::greater},
        {"1.0", "1.0.0", strong_ordering::equal},
        {"1.0-beta", "1.0", strong_ordering::less},
        {"2.x", "2.1", strong_ordering::less},
        {"1.0-RC1", "1.0-rc1", strong_ordering::equal},
        {"9.3", "9.6", strong_ordering::less},
        {"3.3.3", "3.3.1+build.4", strong_ordering::greater},
        {"1.0.1", "1.0", strong_ordering::greater},
        {"1.2a", "1.2", strong_ordering::less},
        // Beyond 64 bits a run of digits is compared as text, and a number
        // beats text.
        {"99999999999999999999", "1", strong_ordering::less},
        // No tokens on either side: plain bytes.
        {"..", "...", strong_ordering::less},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compare_versions(c.a, c.b), c.want) << c.a << " vs " << c.b;
        // The relation is antisymmetric.
        EXPECT_EQ(compare_versions(c.b, c.a), 0 <=> c.want)
            << c.b << " vs " << c.a;
    }
}

TEST(LibraryKeys, FromNamesAndFromMavenPaths) {
    // Blanks around each part are trimmed, the fourth part is the classifier and further parts are
    // ignored. The version stays out of the dedup text, so different versions share one key.
    auto k = parse_library_key(" org.ow2 :asm: 9.6 : natives-linux :extra");
    ASSERT_TRUE(k);
    EXPECT_EQ(k->dedup_text(), "org.ow2:asm:natives-linux");
    EXPECT_EQ(k->version, "9.6");
    EXPECT_FALSE(parse_library_key("g:a"));
    EXPECT_FALSE(parse_library_key("g: :1"));
    EXPECT_EQ(library_dedup_key("g:a:1:"), "g:a");
    // Text that does not parse serves as its own key.
    EXPECT_EQ(library_dedup_key("not a coordinate"), "not a coordinate");

    // The path is read from its end: file, version, artifact, and the folders up to "libraries"
    // joined with dots as the group. That folder matches in any case. What follows "lwjgl-3.3.3-"
    // in the stem is the classifier.
    auto p = library_key_from_jar_path("/data/Libraries/org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->group, "org.lwjgl");
    EXPECT_EQ(p->classifier, "natives-linux");
    EXPECT_EQ(p->version, "3.3.3");
    EXPECT_FALSE(library_key_from_jar_path("/data/libraries/lwjgl/3.3.3/lwjgl-3.3.3.jar"));  // no group
    EXPECT_FALSE(library_key_from_jar_path("/data/other/org/x/1/x-1.jar"));                 // no "libraries"
    EXPECT_FALSE(library_key_from_jar_path("/data/libraries/org/x/1/y-1.jar"));             // stem mismatch
    EXPECT_FALSE(library_key_from_jar_path("/data/libraries/org/x/1/x-1.zip"));
}

ClasspathEntry e(std::string path, std::optional<std::string> name) { return {std::move(path), std::move(name)}; }

TEST(BuildClasspath, NewestVersionWinsAtTheFirstPosition) {
    // 9.6 takes over the slot of 9.3 instead of moving to the end, so the order of the classpath
    // holds.
    auto r = build_classpath({e("/l/a.jar", "g:a:1"), e("/l/lib-9.3.jar", "g:lib:9.3"), e("/l/lib-9.6.jar", "g:lib:9.6"),
                              e("/v/1.21/1.21.jar", std::nullopt)});
    EXPECT_EQ(r.jars, (std::vector<std::filesystem::path>{"/l/a.jar", "/l/lib-9.6.jar", "/v/1.21/1.21.jar"}));
    EXPECT_EQ(r.log_lines, std::vector<std::string>{"g:lib: 9.3 → 9.6 (lib-9.6.jar)"});

    // In reverse order the kept jar stays put, and the log names the discarded file instead.
    auto older_later = build_classpath({e("/l/lib-9.6.jar", "g:lib:9.6"), e("/l/lib-9.3.jar", "g:lib:9.3")});
    EXPECT_EQ(older_later.jars, std::vector<std::filesystem::path>{"/l/lib-9.6.jar"});
    EXPECT_EQ(older_later.log_lines, std::vector<std::string>{"g:lib: behalte 9.6 , verwerfe 9.3 (lib-9.3.jar)"});
}

TEST(BuildClasspath, DuplicatesOfOneVersionAndKeylessRepeats) {
    // Nine entries shrink to five jars. Entries without any key are matched by normalized path,
    // which makes "/v//client.jar" a repeat.
    auto r = build_classpath({
        e("/l/a.jar", "g:lib:1.0"),
        e("/m/a.jar", "g:lib:1.0.0"),                    // same version, other path: noted
        e("/l/a.jar", "g:lib:1.0"),                      // the very same jar: silent
        e("/l/n.jar", "g:lib:1.0:natives-linux"),        // own key
        e("/x/libraries/g/k/2/k-2.jar", "g: :2"),        // blank part: keyed by path
        e("/x/libraries/g/k/3/k-3.jar", std::nullopt),   // same key, newer
        e("/v/client.jar", std::nullopt),
        e("/v//client.jar", std::nullopt),               // same path, spelled differently
        e("/v/*", std::nullopt),
    });
    EXPECT_EQ(r.jars, (std::vector<std::filesystem::path>{"/l/a.jar", "/l/n.jar", "/x/libraries/g/k/3/k-3.jar",
                                                          "/v/client.jar", "/v/*"}));
    EXPECT_EQ(r.log_lines, (std::vector<std::string>{"g:lib: Duplikat derselben Version 1.0.0 ignoriert",
                                                     "g:k: 2 → 3 (k-3.jar)"}));
    // The wildcard entry stays in the jar list but is left out of the joined string.
    EXPECT_EQ(join_classpath(r.jars), "/l/a.jar:/l/n.jar:/x/libraries/g/k/3/k-3.jar:/v/client.jar");
    EXPECT_EQ(join_classpath({}), "");
    EXPECT_TRUE(build_classpath({}).jars.empty());
}

}  // namespace
}  // namespace qv
