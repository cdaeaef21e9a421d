/*
 * Exercises AssetScope on real files and links in a temporary home, then the parsing of folder
 * patterns. Grants and denials are added to a scope, and check() either returns the resolved file
 * or names the reason for refusing it. The tests fix what that decision rests on: the real
 * location after links and dots are resolved, the depth of a grant, the kind of file, and denials
 * that outrank grants.
 */
#include "shell/rules/asset_scope.h"

#include <gtest/gtest.h>

#include <fstream>

#include "kit/temp_home.h"

namespace qv::shell {
namespace {

namespace fs = std::filesystem;

// Lays out two sibling folders, one meant to be granted and one not. The scope starts empty, so
// each test adds the grants it needs.
class AssetScopeTest : public test::HomeTest {
protected:
    void SetUp() override {
        HomeTest::SetUp();
        root = home().root();
        allowed = root / "allowed";
        outside = root / "outside";
        fs::create_directories(allowed / "deep" / "er");
        fs::create_directories(outside);
        touch(allowed / "a.png");
        touch(allowed / "deep" / "er" / "b.png");
        touch(outside / "secret.png");
    }
    // Creates a one-byte file. The parent folder must exist already, since a stream that fails to
    // open reports nothing here.
    static void touch(const fs::path& p) { std::ofstream(p) << "x"; }

    fs::path root, allowed, outside;
    AssetScope scope;
};

TEST_F(AssetScopeTest, RecursiveAndShallowFolders) {
    scope.allow_dir(allowed, true);
    EXPECT_TRUE(scope.check(allowed / "deep" / "er" / "b.png"));
    EXPECT_EQ(scope.check(outside / "secret.png").error(), ScopeRefusal::OutOfScope);

    // A second scope is needed because the first already holds the recursive grant, which would
    // let the deep file through.
    AssetScope shallow;
    shallow.allow_dir(allowed, false);
    EXPECT_TRUE(shallow.check(allowed / "a.png"));
    EXPECT_EQ(shallow.check(allowed / "deep" / "er" / "b.png").error(), ScopeRefusal::OutOfScope);
}

TEST_F(AssetScopeTest, EscapesAreResolvedBeforeMatching) {
    scope.allow_dir(allowed, true);
    fs::create_symlink(outside / "secret.png", allowed / "link.png");
    // A link to a folder matters as much as one to a file: the last path component of
    // linked-dir/secret.png is a regular file, and only its parent leads outside.
    fs::create_directory_symlink(outside, allowed / "linked-dir");
    EXPECT_EQ(scope.check(allowed / ".." / "outside" / "secret.png").error(), ScopeRefusal::OutOfScope);
    EXPECT_EQ(scope.check(allowed / "link.png").error(), ScopeRefusal::OutOfScope);
    EXPECT_EQ(scope.check(allowed / "linked-dir" / "secret.png").error(), ScopeRefusal::OutOfScope);
    // A prefix of the name is not a parent folder.
    fs::create_directories(root / "allowed-not");
    // The string "allowed-not" starts with "allowed", so comparing paths as plain text would
    // accept it; the match has to go by whole components.
    touch(root / "allowed-not" / "c.png");
    EXPECT_EQ(scope.check(root / "allowed-not" / "c.png").error(), ScopeRefusal::OutOfScope);
    // A link that stays inside is fine and yields the real file.
    fs::create_symlink(allowed / "a.png", allowed / "deep" / "inner.png");
    // Callers get the canonical path, not the link they asked for.
    EXPECT_EQ(scope.check(allowed / "deep" / "inner.png").value().path, fs::canonical(allowed / "a.png"));
}

// The whole root is granted, so these refusals come from the state of the path and not from its
// place.
TEST_F(AssetScopeTest, OnlyExistingRegularFiles) {
    scope.allow_dir(root, true);
    EXPECT_EQ(scope.check(allowed).error(), ScopeRefusal::NotRegularFile);
    EXPECT_EQ(scope.check(allowed / "none.png").error(), ScopeRefusal::NotFound);
    EXPECT_EQ(scope.check("allowed/a.png").error(), ScopeRefusal::NotAbsolute);
}

// The key is granted twice, through its folder and by name, and one denial still overrides both.
TEST_F(AssetScopeTest, DeniesWinOverEveryGrant) {
    const fs::path key = allowed / "data-protection.key";
    touch(key);
    fs::create_directories(allowed / "webview");
    touch(allowed / "webview" / "Local Storage");
    scope.allow_dir(allowed, true);
    scope.allow_file(key);
    scope.deny_file(key);
    scope.deny_dir(allowed / "webview");
    EXPECT_EQ(scope.check(key).error(), ScopeRefusal::Denied);
    EXPECT_EQ(scope.check(allowed / "webview" / "Local Storage").error(), ScopeRefusal::Denied);
    // Another name for the same file is the same file.
    fs::create_hard_link(key, allowed / "copy.png");
    fs::create_symlink(key, allowed / "sym.png");
    // A hard link has its own canonical path, so resolving names cannot tie copy.png to the key;
    // the denial must also recognise the file itself.
    EXPECT_EQ(scope.check(allowed / "copy.png").error(), ScopeRefusal::Denied);
    EXPECT_EQ(scope.check(allowed / "sym.png").error(), ScopeRefusal::Denied);
}

// A grant may name a folder that does not exist yet. The same scope object has to accept files
// created there later, without a second allow_dir call.
TEST_F(AssetScopeTest, GrantsMadeBeforeTheFolderExists) {
    scope.allow_dir(root / "later", true);
    scope.allow_file(outside / "secret.png");
    EXPECT_TRUE(scope.check(outside / "secret.png"));
    fs::create_directories(root / "later");
    touch(root / "later" / "v.mp4");
    EXPECT_TRUE(scope.check(root / "later" / "v.mp4"));
}

TEST(AssetScopePattern, ResolvesFolderVariables) {
    const std::map<std::string, fs::path> vars = {{"HOME", "/home/u"}, {"APPDATA", "/home/u/.local/share/KEVO"}};
    auto home = resolve_scope_pattern("$HOME/**", vars);
    ASSERT_TRUE(home);
    EXPECT_EQ(home->dir, "/home/u");
    EXPECT_TRUE(home->recursive);
    auto shallow = resolve_scope_pattern("$APPDATA/bg/*", vars);
    ASSERT_TRUE(shallow);
    EXPECT_EQ(shallow->dir, "/home/u/.local/share/KEVO/bg");
    EXPECT_FALSE(shallow->recursive);
    // The .. is dropped rather than followed: the result stays /home/u and does not widen to
    // /home.
    EXPECT_EQ(resolve_scope_pattern("$HOME/../**", vars)->dir, "/home/u");
    // Unknown variables name no folder.
    EXPECT_FALSE(resolve_scope_pattern("$LOCALAPPDATA/**", vars));
    EXPECT_FALSE(resolve_scope_pattern("relative/**", vars));
}

}  // namespace
}  // namespace qv::shell
