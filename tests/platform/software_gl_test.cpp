#include "platform/software_gl.h"

#include <gtest/gtest.h>

#include <vector>

namespace qv {
namespace {

TEST(SoftwareGl, TellsSoftwareFromHardwareGl) {
    struct Case {
        GlEnvironment gl;
        bool software;
    };
    const std::vector<Case> cases{
        {{false, "", ""}, true},            // no render node: no GPU driver
        {{true, "", ""}, false},            // a GPU
        {{true, "1", ""}, true},            // Mesa told to render in software
        {{true, "true", ""}, true},
        {{true, "0", ""}, false},
        {{true, "false", ""}, false},
        {{true, "", "llvmpipe"}, true},
        {{true, "", "softpipe"}, true},
        {{true, "", "iris"}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_software_gl(c.gl), c.software)
            << c.gl.has_render_node << " '" << c.gl.libgl_always_software << "' '" << c.gl.gallium_driver << "'";
}

TEST(SoftwareGl, TurnsTheGpuOffOnlyOnASoftwareGlUnlessTheFlagsChoose) {
    struct Case {
        std::string flags;
        bool software;
        std::string want;
    };
    const std::vector<Case> cases{
        {"", false, ""},
        {"--disable-background-networking", false, "--disable-background-networking"},
        {"", true, "--disable-gpu"},
        {"--disable-background-networking", true, "--disable-background-networking --disable-gpu"},
        {"--disable-background-networking ", true, "--disable-background-networking --disable-gpu"},
        // The GPU asked for despite the blocklist.
        {"--ignore-gpu-blocklist --x", true, "--ignore-gpu-blocklist --x"},
        // The flags already chose.
        {"--disable-gpu", true, "--disable-gpu"},
        {"--ignore-gpu-blocklist --disable-gpu-compositing", true, "--ignore-gpu-blocklist --disable-gpu-compositing"},
        {"--enable-gpu-rasterization", true, "--enable-gpu-rasterization"},
        // Only whole flags count: a longer flag that starts the same is another.
        {"--disable-gpu-shader-disk-cache", true, "--disable-gpu-shader-disk-cache --disable-gpu"},
        {"--ignore-gpu-blocklist-x", true, "--ignore-gpu-blocklist-x --disable-gpu"},
    };
    for (const auto& c : cases) EXPECT_EQ(with_software_gl_flags(c.flags, c.software), c.want) << c.flags;
}

TEST(SoftwareGl, TellsWhenTheWindowIsDrawnByTheCpu) {
    struct Case {
        std::string flags;
        bool software_gl;
        bool want;
    };
    const std::vector<Case> cases{
        {"", false, false},                                     // a GPU
        {"--disable-gpu", false, true},                         // turned off by hand
        {"--x --disable-gpu-compositing", false, true},
        {"--disable-gpu", true, true},                          // what a software GL gets
        {"", true, true},                                       // the blocklist keeps the GL out
        {"--ignore-gpu-blocklist", true, true},                 // GPU compositing, but on the CPU
        {"--ignore-gpu-blocklist", false, false},
        {"--disable-gpu-shader-disk-cache", false, false},      // whole flags only
    };
    for (const auto& c : cases)
        EXPECT_EQ(draws_in_software(c.flags, c.software_gl), c.want) << c.flags << " " << c.software_gl;
}

}  // namespace
}  // namespace qv
