/*
 * Checks the decision, made before the toolkit starts, whether a missing display would stop it.
 * missing_display_text takes the platform choice, both display variables and a function that tries
 * an X display, so the table needs no real server. It gives one line of text when no permitted
 * platform can work, and nothing when the start may go on. The last test runs the real X check
 * against a display number nobody serves.
 */
#include "platform/display_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace qv {
namespace {

TEST(DisplayCheck, EndsOnlyWhenEveryPlatformTheToolkitMayChooseLacksItsDisplay) {
    struct Case {
        const char* platform;
        const char* display;
        const char* wayland;
        bool x_opens;
        const char* says;  // a part of the line, or null when the start goes on
    };
    // An empty variable counts as unset. With no platform named, either kind of display will do,
    // and a set WAYLAND_DISPLAY is accepted without being tried. In a list split by semicolons one
    // usable platform is enough, and options after a colon, as in "xcb:nograb", do not change
    // which platform is meant.
    const std::vector<Case> cases{
        {nullptr, nullptr, nullptr, true, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
        {"", "", "", true, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
        {nullptr, ":0", nullptr, true, nullptr},
        {nullptr, ":0", nullptr, false, "the X display \":0\" (DISPLAY) cannot be opened"},
        {nullptr, nullptr, "wayland-0", false, nullptr},
        {nullptr, ":0", "wayland-0", false, nullptr},
        {"xcb", nullptr, "wayland-0", true, "DISPLAY is not set"},
        {"xcb", "host:1.0", nullptr, false, "\"host:1.0\" (DISPLAY) cannot be opened"},
        {"xcb", ":1", nullptr, true, nullptr},
        {"xcb:nograb", nullptr, nullptr, true, "DISPLAY is not set"},
        {"wayland", ":0", nullptr, true, "WAYLAND_DISPLAY is not set"},
        {"wayland-egl", nullptr, "w", true, nullptr},
        {"wayland;xcb", ":0", nullptr, true, nullptr},
        {"wayland;xcb", nullptr, nullptr, true, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
        // Platforms that need no display here, alone or as a fallback.
        {"offscreen", nullptr, nullptr, false, nullptr},
        {"minimal", nullptr, nullptr, false, nullptr},
        {"eglfs", nullptr, nullptr, false, nullptr},
        {"vnc:size=800x600", nullptr, nullptr, false, nullptr},
        {"xcb;offscreen", nullptr, nullptr, false, nullptr},
    };
    for (const auto& c : cases) {
        bool tried = false;
        // Stands in for the real connection attempt and records that it was asked, and for which
        // display.
        auto opens = [&](std::string_view d) {
            tried = true;
            EXPECT_EQ(d, c.display);
            return c.x_opens;
        };
        // The last field is the platform from the command line, absent throughout this table.
        auto line = missing_display_text({c.platform, c.display, c.wayland, std::nullopt}, opens);
        // A string must not be built from a null pointer, so unset values get a word of their own.
        const std::string where = std::string(c.platform ? c.platform : "(unset)") + " / " +
                                  (c.display ? c.display : "(unset)") + " / " + (c.wayland ? c.wayland : "(unset)");
        if (c.says == nullptr) {
            EXPECT_FALSE(line) << where << ": " << line.value_or("");
            continue;
        }
        ASSERT_TRUE(line) << where;
        EXPECT_TRUE(line->starts_with("quorvane: no display was found")) << *line;
        EXPECT_NE(line->find(c.says), std::string::npos) << where << ": " << *line;
        EXPECT_EQ(line->find('\n'), std::string::npos) << *line;
        // Among the reported rows, the X display is tried only where its failure is the reason.
        // For "wayland" with DISPLAY set it must not be touched, since that platform would not use
        // it.
        EXPECT_EQ(tried, c.display != nullptr && *c.display != '\0' && c.x_opens == false) << where;
    }
}

TEST(DisplayCheck, ThePlatformArgumentWinsOverTheVariable) {
    using Args = std::vector<std::string>;
    EXPECT_EQ(platform_argument(Args{"quorvane", "-platform", "offscreen"}), "offscreen");
    EXPECT_EQ(platform_argument(Args{"quorvane", "--platform", "minimal"}), "minimal");
    EXPECT_EQ(platform_argument(Args{"quorvane", "-platform=vnc"}), "vnc");
    // A flag at the very end has no value to take.
    EXPECT_EQ(platform_argument(Args{"quorvane", "quorvane://x", "-platform"}), std::nullopt);
    EXPECT_EQ(platform_argument(Args{"-platform", "offscreen"}), std::nullopt);  // the program's own name
    EXPECT_EQ(platform_argument(Args{"quorvane"}), std::nullopt);

    const auto never = [](std::string_view) { return false; };
    // Each value alone would give the opposite answer, so the pair shows that the argument decides
    // in both directions.
    EXPECT_FALSE(missing_display_text({"xcb", nullptr, nullptr, std::string("offscreen")}, never));
    EXPECT_TRUE(missing_display_text({"offscreen", nullptr, nullptr, std::string("xcb")}, never));
}

TEST(DisplayCheck, AnXDisplayWithNoServerDoesNotOpen) {
    // Local X servers keep a socket named after their number in this folder. If X50 is there and
    // X51 is not, display 51 is used.
    int n = 50;
    while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n))) ++n;
    EXPECT_FALSE(can_open_x_display(":" + std::to_string(n)));
}

}  // namespace
}  // namespace qv
