#include "auth/text_mask.h"

#include <gtest/gtest.h>

#include "kit/text_forms.h"

namespace qv {
namespace {

const std::string kHome = "/home/Zo\u00eb \u00dcnal";
// A refresh token with the characters that encoders rewrite.
const std::string kToken = "M.C507_BAY.0.U.-Cq*ab!Cd$Ef/gh+ij==";

TEST(TextMask, HomeFolderInEveryWrittenForm) {
    const TextMask mask({}, kHome);
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {kHome + "/.minecraft", "~/.minecraft"},
        {"jar:file:/home/Zo%C3%AB%20%C3%9Cnal/.minecraft/mods/sodium.jar!/", "jar:file:~/.minecraft/mods/sodium.jar!/"},
        {"jar:file:/home/Zo%c3%ab%20%c3%9cnal/.minecraft/mods/sodium.jar!/", "jar:file:~/.minecraft/mods/sodium.jar!/"},
        {"file:%2Fhome%2FZo%C3%AB%20%C3%9Cnal%2F.minecraft", "file:~%2F.minecraft"},
        {"dir=%2Fhome%2FZo%C3%AB+%C3%9Cnal&x=1", "dir=~&x=1"},
        {"/home/Zo\u00eb%20\u00dcnal/saves", "~/saves"},
        {R"({"path":"\/home\/Zo\u00eb \u00dcnal\/.minecraft"})", R"({"path":"~\/.minecraft"})"},
        {R"({"path":"\u002Fhome\u002FZo\u00EB\u0020\u00DCnal"})", R"({"path":"~"})"},
        // Another user whose name starts the same stays.
        {kHome + "x/keep", kHome + "x/keep"},
        {kHome + "-2/keep", kHome + "-2/keep"},
        {"/home/Zo%C3%AB%20%C3%9Cnal%61/keep", "/home/Zo%C3%AB%20%C3%9Cnal%61/keep"},
        {R"(/home/Zo\u00eb \u00dcnal\u0061/keep)", R"(/home/Zo\u00eb \u00dcnal\u0061/keep)"},
        // A broken escape is no written form of the folder.
        {"/home/Zo%C3%A /x", "/home/Zo%C3%A /x"},
    };
    for (const auto& c : cases) EXPECT_EQ(mask.apply(c.in), c.out) << c.in;

    // Characters outside the BMP come as surrogate pairs in JSON.
    const TextMask game_kid({}, "/home/\U0001F3AE kid");
    EXPECT_EQ(game_kid.apply(R"("\/home\/\ud83c\udfae kid\/x")"), R"("~\/x")");
    EXPECT_EQ(game_kid.apply("/home/%F0%9F%8E%AE+kid/x"), "~/x");
}

// Every character written in one of the forms, mixed the way partial
// encoders mix them, inside the URL a Java stack trace prints.
TEST(TextMask, HomeFolderInMixedEncodingsSweep) {
    const TextMask mask({}, kHome);
    for (unsigned seed = 0; seed < 64; ++seed) {
        const std::string written = test::mixed_written_form(kHome, seed);
        const std::string line = "at jar:file:" + written + "/.minecraft/mods/sodium.jar!/a.class";
        EXPECT_EQ(mask.apply(line), "at jar:file:~/.minecraft/mods/sodium.jar!/a.class") << line;
        const std::string other = "at " + written + "a/x";  // not the folder: "...Ünala"
        EXPECT_EQ(mask.apply(other), other);
    }
}

TEST(TextMask, StoredTokensInEveryWrittenForm) {
    const TextMask mask({kToken}, "/home/ann");
    const std::string cases[] = {
        kToken,
        "M.C507_BAY.0.U.-Cq%2Aab%21Cd%24Ef%2Fgh%2Bij%3D%3D",
        test::percent_encoded(kToken, true),
        R"(M.C507_BAY.0.U.-Cq*ab!Cd$Ef\/gh+ij==)",
        R"(M.C507_BAY.0.U.-Cq*ab!Cd$Ef/gh+ij\u003d\u003d)",
    };
    for (const auto& written : cases) {
        EXPECT_EQ(mask.apply("refresh " + written + " done"), "refresh ******** done") << written;
        EXPECT_EQ(mask.apply("grant=" + written), "grant=********") << written;
    }
    for (unsigned seed = 0; seed < 64; ++seed) {
        const std::string written = test::mixed_written_form(kToken, seed);
        EXPECT_EQ(mask.apply("[" + written + "]"), "[********]") << written;
    }
}

// Tokens the store does not hold, behind the options that carry them, in the
// forms command lines are printed.
TEST(TextMask, TokenBearingOptionsInEveryListForm) {
    const TextMask mask({}, "/home/ann");
    struct Case {
        std::string in;
        std::string out;
    };
    std::vector<Case> cases;
    for (const std::string option : {"--accessToken", "--session", "--refreshToken", "--access_token", "--password"}) {
        cases.push_back({option + " tok123 --version 1.21", option + " ******** --version 1.21"});
        cases.push_back({option + "=tok123 --version 1.21", option + "=******** --version 1.21"});
        cases.push_back({"args [--username, Ann, " + option + ", tok123, --version, 1.21]",
                         "args [--username, Ann, " + option + ", ********, --version, 1.21]"});
        cases.push_back({"args [" + option + ", tok123]", "args [" + option + ", ********]"});
        cases.push_back({R"(["--username", "Ann", ")" + option + R"(", "tok123", "--version"])",
                         R"(["--username", "Ann", ")" + option + R"(", "********", "--version"])"});
        cases.push_back({"(" + option + ",tok123)", "(" + option + ",********)"});
    }
    cases.push_back({"--session token:tok123:6a0d5f21 --uuid 6a0d5f21", "--session ******** --uuid 6a0d5f21"});
    // Not token-bearing, or no value given: nothing to mask.
    cases.push_back({"--username, Ann, --version, 1.21, --accessTokenFile, x", "--username, Ann, --version, 1.21, "
                                                                               "--accessTokenFile, x"});
    cases.push_back({"--accessToken --version 1.21", "--accessToken --version 1.21"});
    cases.push_back({"--accessToken.", "--accessToken."});
    for (const auto& c : cases) EXPECT_EQ(mask.apply(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace qv
