#include "platform/engine_flags.h"

#include <gtest/gtest.h>

#include <vector>

namespace qv {
namespace {

TEST(EngineFlags, AddsADisabledFeatureToTheOneListChromiumReads) {
    struct Case {
        std::string flags;
        std::string want;
    };
    const std::vector<Case> cases{
        {"", "--disable-features=F"},
        {"--a", "--a --disable-features=F"},
        {"--a ", "--a --disable-features=F"},
        {"--disable-features=X", "--disable-features=X,F"},
        {"--disable-features=X,Y --b", "--disable-features=X,Y,F --b"},
        {"--a --disable-features=X", "--a --disable-features=X,F"},
        {"--disable-features= --b", "--disable-features=F --b"},
        {"--disable-features --b", "--disable-features=F --b"},
        // Already there: unchanged.
        {"--disable-features=F", "--disable-features=F"},
        {"--disable-features=X,F,Y", "--disable-features=X,F,Y"},
        // A feature that only starts the same is another.
        {"--disable-features=FX", "--disable-features=FX,F"},
        // Another flag that starts the same is not the list.
        {"--disable-features-x=Y", "--disable-features-x=Y --disable-features=F"},
    };
    for (const auto& c : cases) EXPECT_EQ(with_disabled_feature(c.flags, "F"), c.want) << c.flags;
}

TEST(EngineFlags, LeanFlagsKeepTheAudioServiceInProcessAndOneZygote) {
    EXPECT_EQ(with_lean_engine_flags("--x --disable-features=Foo"),
              "--x --disable-features=Foo,AudioServiceOutOfProcess --no-unsandboxed-zygote");
    EXPECT_EQ(with_lean_engine_flags(""), "--disable-features=AudioServiceOutOfProcess --no-unsandboxed-zygote");
    // Applied twice (a restart inherits the environment): nothing doubles.
    const std::string once = with_lean_engine_flags("--x");
    EXPECT_EQ(with_lean_engine_flags(once), once);
}

// The sandbox is off exactly as the engine reads the choice: the variable
// with any value (the engine does not look at it), or the whole flag.
TEST(EngineFlags, SandboxIsOffThroughTheVariableOrTheFlag) {
    const struct {
        const char* env;
        const char* flags;
        bool off;
    } cases[] = {
        {nullptr, "", false},
        {nullptr, "--ignore-gpu-blocklist --disable-gpu", false},
        {nullptr, "--no-sandbox", true},
        {nullptr, "--disable-gpu --no-sandbox --x", true},
        {nullptr, "--no-sandboxes", false},
        {nullptr, "--disable-setuid-sandbox", false},
        {nullptr, "--no-sandbox-and-exit", false},
        {"1", "", true},
        {"0", "", true},
        {"", "", true},
        {"", "--no-sandbox", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine_sandbox_off(c.env, c.flags), c.off) << (c.env ? c.env : "(unset)") << " / " << c.flags;
}

}  // namespace
}  // namespace qv
