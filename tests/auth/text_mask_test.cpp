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

// The home folder under a link's name and its target's, one inside the
// other ("/home/ann" in "/var/home/ann"): either is "~" as a whole, also
// where a line break splits it, and a sibling of either stays.
TEST(TextMask, EveryNameOfTheHomeFolderIsMaskedWhole) {
    const TextMask mask({}, std::vector<std::string>{"/home/zo\u00eb ann/", "/var/home/zo\u00eb ann"});
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"cwd /var/home/zo\u00eb ann/.minecraft", "cwd ~/.minecraft"},
        {"HOME=/home/zo\u00eb ann, cwd=/var/home/zo%C3%AB%20ann.", "HOME=~, cwd=~."},
        {"at /var/home/zo\n\u00eb ann/x", "at ~\n~/x"},
        {"/var/home/zo\u00eb annex/x /home/zo\u00eb ann2", "/var/home/zo\u00eb annex/x /home/zo\u00eb ann2"},
    };
    for (const auto& c : cases) EXPECT_EQ(mask.apply(c.in), c.out) << c.in;
    std::string carry;
    EXPECT_EQ(mask.apply_line("dir /var/home/zo", carry), "dir ~");
    EXPECT_EQ(mask.apply_line("\u00eb ann/saves", carry), "~/saves");
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// The forms that went out in clear while the mask read the text as written:
// each is masked where it stands, and the text around it stays.
TEST(TextMask, OrdinaryFormsOfTheHomeFolderAndTokensReadThroughTheirEscapes) {
    const std::string home = "/home/zo\u00eb ann";
    const std::string token = "M.C507_BAY.0.U.-Cq*ab!Cd$Ef/gh+ij==";
    const TextMask mask({token}, home);
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"Saved in " + home + ".", "Saved in ~."},
        {"Saved in " + home + "... then", "Saved in ~... then"},
        {"Kept " + home + ".old and " + home + "x", "Kept " + home + ".old and " + home + "x"},
        {"cd /home/zo\u00eb\\ ann/.minecraft", "cd ~/.minecraft"},
        {"dir=%252Fhome%252Fzo%25C3%25AB%2520ann", "dir=~"},
        {R"({"d":"\\\/home\\\/zo\\u00eb ann"})", R"({"d":"~"})"},
        {"/home/zoe\u0308 ann/x", "~/x"},
        {"at /home/zo\n\u00eb ann/x", "at ~\n~/x"},
        {"--accessToken\nabc123 --version 1", "--accessToken\n******** --version 1"},
        {"-accessToken abc123 -version 1", "-accessToken ******** -version 1"},
        {"accessToken: abc123 next", "accessToken: ******** next"},
        {R"([\"--accessToken\", \"abc123\"])", R"([\"--accessToken\", \"********\"])"},
        {"--accessToken%20abc123%20--version", "--accessToken%20********%20--version"},
        {"grant=M.C507_BAY.0.U.-Cq%252Aab%2521Cd%2524Ef%252Fgh%252Bij%253D%253D&x=1", "grant=********&x=1"},
        {"hex 4d2e433530375f4241592e302e552e2d43712a61622143642445662f67682b696a3d3d end", "hex ******** end"},
        {"b64 TS5DNTA3X0JBWS4wLlUuLUNxKmFiIUNkJEVmL2doK2lqPT0= end", "b64 ******** end"},
        {"in a blob QUJDTS5DNTA3X0JBWS4wLlUuLUNxKmFiIUNkJEVmL2doK2lqPT1YWVo= end", "in a blob ******** end"},
        {"at M.C507_BAY.0.U.-Cq*a\nb!Cd$Ef/gh+ij== end", "at ********\n******** end"},
        // Merely alike: a parser's "token:", a hash, a word that begins like the token.
        {"Unexpected token: } at 3", "Unexpected token: } at 3"},
        {"sha1 da39a3ee5e6b4b0d3255bfef95601890afd80709 ok", "sha1 da39a3ee5e6b4b0d3255bfef95601890afd80709 ok"},
        {"M.C507_BAYONET stays", "M.C507_BAYONET stays"},
    };
    for (const auto& c : cases) EXPECT_EQ(mask.apply(c.in), c.out) << c.in;
}

// Line by line, as the game's output comes: the end of a line that begins a
// token, the home folder or an option's value is masked, and the next line's
// rest of it as well.
TEST(TextMask, LinesOfAStreamMaskWhatALineBreakSplits) {
    const std::string home = "/home/zo\u00eb ann";
    const std::string token = "M.C507_BAY.0.U.-Cq*ab!Cd$Ef/gh+ij==";
    const TextMask mask({token}, home);
    struct Case {
        std::vector<std::string> in;
        std::vector<std::string> out;
    };
    const Case cases[] = {
        {{"refresh " + token.substr(0, 12), token.substr(12) + " done"}, {"refresh ********", "******** done"}},
        {{"refresh " + token.substr(0, 3), token.substr(3) + " done"}, {"refresh " + token.substr(0, 3), "******** done"}},
        {{"dir /home/zo", "\u00eb ann/.minecraft"}, {"dir ~", "~/.minecraft"}},
        {{"[--username, Ann, --accessToken,", "abc123, --version]"}, {"[--username, Ann, --accessToken,", "********, --version]"}},
        {{"grant=M.C507_BAY.0.U.-Cq%2", "Aab!Cd$Ef/gh+ij=="}, {"grant=********", "********"}},
        {{"plain line", "another /home/bob line", "/home/zo\u00eb annex/x"},
         {"plain line", "another /home/bob line", "/home/zo\u00eb annex/x"}},
    };
    for (const auto& c : cases) {
        std::string carry;
        std::vector<std::string> out;
        for (const auto& line : c.in) out.push_back(mask.apply_line(line, carry));
        EXPECT_EQ(out, c.out) << c.in.front();
    }
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// A value whose "&", ";", spaces, quotes, scheme-like shape or line break
// once cut the mask short: all of it goes, and the words around it stay,
// whether the text comes whole or line by line.
TEST(TextMask, AValueIsMaskedToItsEndAndNoFurther) {
    const TextMask mask({}, "/home/ann");
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"--accessToken=abcdefgh&ijklmnop", "--accessToken=********"},
        {"password=p&ssw0rd&user=ann then", "password=********&user=ann then"},
        {"token=abc;def; Path=/ x", "token=********; Path=/ x"},
        {"password: Summer2024.1 was rejected", "password: ******** was rejected"},
        {"accessToken = s3cr3t next", "accessToken = ******** next"},
        {"accessToken : s3cr3t next", "accessToken : ******** next"},
        {R"({"password" : "my s3cr3t \"pass\"", "user": "ann"})", R"({"password" : "********", "user": "ann"})"},
        {"Authorization: JWT abc.def.ghi", "Authorization: JWT ********"},
        {"Proxy-Authorization: Basic dXNlcjpwYXNz", "Proxy-Authorization: Basic ********"},
        {"X-Authorization: XBL3 x=123;tok", "X-Authorization: XBL3 ********"},
        {R"(Authorization: MSAuth1.0 usertoken="abc", type="MSA_T")", "Authorization: MSAuth1.0 ********"},
        {"curl -H 'Authorization: SSWS abc' https://x", "curl -H 'Authorization: SSWS ********' https://x"},
        {"accessToken: abc12\n3def45 then", "accessToken: ********\n******** then"},
        {"password: \"two\nwords\" then", "password: \"********\n********\" then"},
        // No credential, and what comes after a value on the next line.
        {"accessToken = null, password : none", "accessToken = null, password : none"},
        {"accessToken: abc12\nJava home at /usr", "accessToken: ********\nJava home at /usr"},
        {"accessToken: abc12\n2024-01-02 10:00 INFO", "accessToken: ********\n2024-01-02 10:00 INFO"},
        {"Authorization: Bearer abc\nAccept: application/json", "Authorization: Bearer ********\nAccept: application/json"},
        {"password: \"abc\nnext line\nlast", "password: \"********\nnext line\nlast"},
        {"if (token == null) Token::read(x)", "if (token == null) Token::read(x)"},
        // Keys in fullwidth forms, as themselves or escaped; the key stays as written.
        {"\uff50\uff41\uff53\uff53\uff57\uff4f\uff52\uff44\uff1d s3cr3t next",
         "\uff50\uff41\uff53\uff53\uff57\uff4f\uff52\uff44\uff1d ******** next"},
        {"p\uff41ssw\uff4frd: s3cr3t next", "p\uff41ssw\uff4frd: ******** next"},
        {R"({"\uff50\uff57\uff44":"s3cr3t \"q\"","n":1})", R"({"\uff50\uff57\uff44":"********","n":1})"},
        {"q=1&%EF%BD%90wd=s3cr3t&n=2", "q=1&%EF%BD%90wd=********&n=2"},
        // A bare Bearer credential; a header of a key and a password on the next line.
        {"sent Bearer Qz7kWv3xTok9.", "sent Bearer ********."},
        {"X-Api-Key: Qz7kWv3x\npasswd: p4ss", "X-Api-Key: ********\npasswd: ********"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mask.apply(c.in), c.out) << c.in;
        std::string carry, streamed;
        for (size_t start = 0; start <= c.in.size();) {
            const size_t end = std::min(c.in.find('\n', start), c.in.size());
            streamed += (start ? "\n" : "") + mask.apply_line(c.in.substr(start, end - start), carry);
            start = end + 1;
        }
        EXPECT_EQ(streamed, c.out) << "line by line: " << c.in;
    }
}

}  // namespace
}  // namespace qv
