/*
 * Checks the throw-away home on both levels: the one that covers the whole binary, and the nested
 * ones that a test or the fixture puts on top of it. The tests compare environment variables,
 * folders on disk and the answers of the paths functions, which must follow the environment as it
 * changes. Homes nest like a stack, so an inner one has to be gone before the outer values can be
 * checked again.
 */
#include "kit/temp_home.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/paths.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Compares names only, without touching the disk or resolving links. A path equal to root gives
// "." and counts as inside, a sibling starts with "..", and an unset variable gives an empty path
// whose relative form is empty, so it fails.
bool is_inside(const fs::path& p, const fs::path& root) {
    auto rel = p.lexically_relative(root);
    return !rel.empty() && *rel.begin() != "..";
}

// This test uses no fixture and nothing else of the kit: the global home must
// still be in effect, which proves the environment's registration survived
// the link.
TEST(GlobalHome, IsInEffectForEveryTest) {
    const TempHome* home = global_home();
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(env("HOME"), home->root().string());

    // The password database does not depend on HOME, so it still names the real home folder.
    passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_NE(fs::path(env("HOME")), fs::path(pw->pw_dir));

    for (const char* var : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
        SCOPED_TRACE(var);
        EXPECT_TRUE(is_inside(env(var), home->root()));
        EXPECT_TRUE(fs::is_directory(env(var)));
    }
    struct stat st{};
    ASSERT_EQ(::stat(env("XDG_RUNTIME_DIR").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    EXPECT_TRUE(is_inside(paths::app_data_dir(), home->root()));
    EXPECT_TRUE(is_inside(paths::local_app_data_dir(), home->root()));
    EXPECT_TRUE(is_inside(paths::default_minecraft_dir(), home->root()));
    EXPECT_TRUE(env("http_proxy").empty() && env("HTTPS_PROXY").empty());
}

TEST(TempHomeTest, NestedHomeIsRemovedAndRestoresThePreviousValues) {
    const std::string outer_home = env("HOME");
    const std::string outer_runtime = env("XDG_RUNTIME_DIR");
    ::unsetenv("XDG_RUNTIME_DIR");  // an unset variable must come back unset
    // Kept outside the block because the path is needed after inner is gone.
    fs::path root;
    {
        TempHome inner;
        root = inner.root();
        EXPECT_EQ(env("HOME"), root.string());
        EXPECT_EQ(paths::data_home(), inner.data_home());
        ASSERT_TRUE(paths::runtime_dir().has_value());
        EXPECT_EQ(*paths::runtime_dir(), inner.runtime_dir());
        // Left-behind content, including a read-only folder, is removed too.
        fs::create_directories(inner.data_home() / "KEVO" / "locked");
        ::chmod((inner.data_home() / "KEVO" / "locked").c_str(), 0500);
    }
    EXPECT_FALSE(fs::exists(root));
    EXPECT_EQ(env("HOME"), outer_home);
    EXPECT_EQ(std::getenv("XDG_RUNTIME_DIR"), nullptr);
    ::setenv("XDG_RUNTIME_DIR", outer_runtime.c_str(), 1);
}

class HomeFixtureTest : public HomeTest {};

TEST_F(HomeFixtureTest, EachTestGetsItsOwnHome) {
    ASSERT_NE(global_home(), nullptr);
    EXPECT_NE(home().root(), global_home()->root());
    EXPECT_EQ(env("HOME"), home().root().string());
    EXPECT_TRUE(fs::is_empty(home().data_home()));
}

}  // namespace
}  // namespace qv::test
