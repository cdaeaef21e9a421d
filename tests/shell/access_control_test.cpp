/*
 * Checks two rules: which commands a window may call, given its label and whether its page is
 * local or remote, and which addresses the opener accepts. Both checks return a result that is
 * true when allowed and otherwise carries the refusal text. The tests run tables of inputs through
 * them and compare that text in full, so rewording a message breaks them too.
 */
#include "shell/rules/access_control.h"

#include <gtest/gtest.h>

namespace qv::shell {
namespace {

TEST(AccessControl, MainWindowGetsTheListedShellCommands) {
    for (const char* key : {"plugin:window|minimize", "plugin:window|close", "plugin:window|start_dragging",
                            "plugin:window|internal_toggle_maximize", "plugin:event|listen",
                            "plugin:app|version", "plugin:updater|check", "plugin:autostart|enable",
                            "plugin:deep-link|get_current", "plugin:resources|close"})
        EXPECT_TRUE(check_command_access(key, "main", PageOrigin::Local)) << key;
}

// The first four keys share the window plugin with allowed ones such as minimize, so a grant
// covers one command, not its plugin.
TEST(AccessControl, RefusalsCarryTheKey) {
    struct Case {
        const char* key;
        const char* label;
        PageOrigin origin;
    } cases[] = {
        {"plugin:window|maximize", "main", PageOrigin::Local},
        {"plugin:window|toggle_maximize", "main", PageOrigin::Local},
        {"plugin:window|set_size", "main", PageOrigin::Local},
        {"plugin:window|show", "main", PageOrigin::Local},
        // The sign-in window and unknown labels get nothing, local or not.
        {"plugin:app|version", "microsoft-login", PageOrigin::Local},
        {"plugin:autostart|enable", "microsoft-login", PageOrigin::Local},
        {"plugin:event|listen", "other", PageOrigin::Local},
        {"plugin:app|version", "main", PageOrigin::Remote},
        // Application commands never run for a remote page.
        {"get_settings", "main", PageOrigin::Remote},
        {"get_settings", "microsoft-login", PageOrigin::Remote},
    };
    for (const auto& c : cases) {
        auto r = check_command_access(c.key, c.label, c.origin);
        // ASSERT ends the test here if a command is allowed, because a successful result has no
        // error for the next line to read.
        ASSERT_FALSE(r) << c.key << " " << c.label;
        EXPECT_EQ(r.error(), "Command " + std::string(c.key) + " not allowed by ACL");
    }
}

// A key without the plugin: prefix is not tied to the main label: some-window may call
// get_settings, while plugin:event|listen is refused for the label other.
TEST(AccessControl, ApplicationCommandsRunForLocalPagesOfAnyWindow) {
    EXPECT_TRUE(check_command_access("get_settings", "main", PageOrigin::Local));
    EXPECT_TRUE(check_command_access("get_settings", "some-window", PageOrigin::Local));
}

// Schemes match without regard to case, but in full: mailtox: and a bare mailto fail, and https
// needs both slashes.
TEST(AccessControl, OpenerTakesWebMailAndPhoneAddressesOnly) {
    for (const char* url : {"https://modrinth.com/mod/sodium", "HTTP://example.org", "mailto:support@example.org",
                            "MAILTO:a@b.c?subject=Hi", "tel:+49301234567", "Tel:0800"})
        EXPECT_TRUE(check_opener_url(url)) << url;
    for (const char* url : {"file:///etc/passwd", "quorvane://share/abc", "javascript:alert(1)", "https:/x",
                            "mailtox:a@b.c", "telnet://host", "sms:+49301234567", "mailto", ""})
        EXPECT_EQ(check_opener_url(url).error(), "Not allowed to open url " + std::string(url)) << url;
}

}  // namespace
}  // namespace qv::shell
