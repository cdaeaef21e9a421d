// The request to the crash-analysis service, against a fake HTTPS backend
// under its configured host name.
#include <gtest/gtest.h>

#include "auth/accounts/account_store.h"
#include "crash_ai/crash_analysis.h"
#include "kit/fake_server.h"
#include "kit/scoped_endpoints.h"
#include "kit/temp_home.h"
#include "kit/test_ca.h"
#include "kit/text_forms.h"
#include "game/java_fixture.h"

namespace qv {
namespace {

constexpr const char* kHost = "api.quorvane.example";
constexpr const char* kPath = "/crashanalysisApi/index.php";
const std::string kKey(64, 'a');

class CrashAnalysisTest : public test::HomeTest {
protected:
    void SetUp() override {
        HomeTest::SetUp();
        roots_.emplace(home().root() / "no-java");
        endpoints_.emplace([&](Endpoints& e) {
            e.ca_file = test::TestCa::shared().cert_file().string();
            e.resolve = {server.resolve_entry(kHost)};
            e.backend_base = server.origin_for(kHost);
            e.version_manifest_base = server.origin_for(kHost);  // 404: no version is known
            e.crash_analysis_api_key = kKey;
        });
    }
    void TearDown() override {
        set_crash_analysis_timeout_for_tests(kCrashAnalysisTimeout);
        endpoints_.reset();
        roots_.reset();
        HomeTest::TearDown();
    }
    void answer(std::string body, int status = 200) {
        server.respond("POST", kPath, test::FakeResponse::json(std::move(body), status));
    }
    static std::string outcome(const std::expected<CrashAnalysisResult, std::string>& r) {
        return r ? json::to_compact(*r) : r.error();
    }

    test::FakeServer server{test::TestCa::shared().issue({kHost})};
    std::optional<test::ScopedJavaRoots> roots_;
    std::optional<test::ScopedEndpoints> endpoints_;
};

TEST_F(CrashAnalysisTest, SendsContextAndMaskedLogsAndReadsTheAnswer) {
    StoredAccount account;
    account.id = "p1";
    account.username = "Ann";
    account.mc_access_token = "stored-game-token";
    ASSERT_TRUE(upsert_account(account));
    answer(R"({"cause":"Too little memory","fix":"More RAM","direct_fix":true,)"
           R"("commands":[{"op":"set_ram_gb","value":8},["clear_launch_caches"]],"reason":"ignored"})");

    const std::string home_path = home().home().string();
    auto result = analyze_crash_logs("Game crashed: --accessToken stored-game-token in " + home_path + "/.minecraft",
                                     {"token stored-game-token here",
                                                      "--accessToken abc.def --version 1.21",
                                                      "at " + home_path + "/.minecraft/mods/a.jar",
                                                      "other " + home_path + "x/keep"});
    EXPECT_EQ(outcome(result),
              R"({"cause":"Too little memory","fix":"More RAM","direct_fix":true,"commands":)"
              R"([{"op":"set_ram_gb","value":8},{"op":"clear_launch_caches","version_id":null}]})");

    auto sent = server.requests_to("POST", kPath);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("X-API-Key"), kKey);
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_FALSE(sent[0].header("User-Agent"));
    auto body = json::parse(sent[0].body);
    ASSERT_TRUE(body) << sent[0].body;
    EXPECT_EQ(sent[0].body.find(R"({"error":"Game crashed: --accessToken ******** in ~/.minecraft","logs":")"), 0u);
    EXPECT_EQ((*body)["logs"], "token ******** here\n--accessToken ******** --version 1.21\nat ~/.minecraft/mods/a.jar\n"
                               "other " + home_path + "x/keep");
    const json::Value& context = (*body)["context"];
    EXPECT_TRUE(context["minecraft_version"].is_null());
    EXPECT_EQ(context["os"], "linux");
    EXPECT_EQ(context["fix_ops_hint"].size(), 3u);
    EXPECT_EQ(context["game_instance"]["active_id"], "default");
    // Paths of the context are masked as the log is; nothing in the body names the home folder.
    EXPECT_EQ(context["game_instance"]["active_path"], "~/.minecraft");
    EXPECT_EQ(sent[0].body.find(home_path + "/"), std::string::npos) << sent[0].body;
}

// The home folder and the tokens as the game, its loader and its libraries
// print them: Java's percent-encoded jar URLs, JSON with escaped slashes and
// characters, form bodies, and the argument list a loader logs.
TEST_F(CrashAnalysisTest, MasksTheFormsInWhichTheGamePrintsHomeAndTokens) {
    const std::string root = home().root().string();
    const std::string home_path = root + "/Zo\u00eb \u00dcnal";
    ::setenv("HOME", home_path.c_str(), 1);  // the test's home puts the old value back
    StoredAccount account;
    account.id = "p1";
    account.username = "Ann";
    account.mc_access_token = "game-token.abc";
    account.msa_refresh_token = "M.C507_BAY.0.U.-Cq*ab!Cd$Ef/gh+ij==";
    ASSERT_TRUE(upsert_account(account));
    answer(R"({"cause":"c","fix":"f"})");

    std::string json_root;
    for (char c : root) json_root += c == '/' ? std::string("\\/") : std::string(1, c);
    const std::string jar = "jar:file:" + test::percent_encoded(home_path, false, "/") + "/.minecraft/mods/sodium.jar!/";
    auto result = analyze_crash_logs(
        "Failed to read " + jar,
        {"Caused by: java.util.zip.ZipException: " + jar + "net/a.class",
         "lower: file:" + test::percent_encoded(home_path, true, "/") + "/x",
         "form: dir=" + test::percent_encoded(home_path) + "&grant=" + test::percent_encoded(account.msa_refresh_token),
         R"(json: {"dir":")" + json_root + R"(\/Zo\u00eb \u00dcnal\/.minecraft","r":"M.C507_BAY.0.U.-Cq*ab!Cd$Ef\/gh+ij\u003d\u003d"})",
         "[main/INFO]: Launching wrapped minecraft with arguments [--username, Ann, --accessToken, unstored.tok, "
         "--version, 1.21]"});
    ASSERT_TRUE(result) << result.error();

    auto sent = server.requests_to("POST", kPath);
    ASSERT_EQ(sent.size(), 1u);
    auto body = json::parse(sent[0].body);
    ASSERT_TRUE(body) << sent[0].body;
    EXPECT_EQ((*body)["error"], "Failed to read jar:file:~/.minecraft/mods/sodium.jar!/");
    EXPECT_EQ((*body)["logs"],
              "Caused by: java.util.zip.ZipException: jar:file:~/.minecraft/mods/sodium.jar!/net/a.class\n"
              "lower: file:~/x\n"
              "form: dir=~&grant=********\n"
              R"(json: {"dir":"~\/.minecraft","r":"********"})"
              "\n[main/INFO]: Launching wrapped minecraft with arguments [--username, Ann, --accessToken, ********, "
              "--version, 1.21]");
    EXPECT_EQ((*body)["context"]["game_instance"]["active_path"], "~/.minecraft");
    for (const std::string piece : {"Zo\u00eb", "Zo%C3%AB", "Zo%c3%ab", "Zo\\\\u00eb", "Cq*", "Cq%2A", "unstored"})
        EXPECT_EQ(sent[0].body.find(piece), std::string::npos) << piece << " in " << sent[0].body;
}

TEST_F(CrashAnalysisTest, AnswersAndFailuresOfTheService) {
    struct Case {
        const char* body;
        int status;
        std::string outcome;
    } cases[] = {
        {"{}", 200,
         R"({"cause":"No cause could be determined.","fix":"No fix suggestion available.","direct_fix":false,"commands":[]})"},
        {R"({"cause":"","fix":null,"direct_fix":true,"commands":[]})", 200,
         R"({"cause":"","fix":"No fix suggestion available.","direct_fix":false,"commands":[]})"},
        {R"({"direct_fix":false,"commands":[["set_ram_gb",4],{"op":"clear_modpack_cache"}]})", 200,
         R"({"cause":"No cause could be determined.","fix":"No fix suggestion available.","direct_fix":false,)"
         R"("commands":[{"op":"set_ram_gb","value":4},{"op":"clear_modpack_cache"}]})"},
        {R"({"refused":true})", 200, "The analysis was declined."},
        {R"({"refused":true,"reason":"Not a crash log","cause":"x","commands":[["clear_modpack_cache"]]})", 200,
         "Not a crash log"},
        {R"({"commands":[{"op":"fly"}]})", 200,
         "Analysis service returned an unexpected response: unknown variant `fly`, expected one of "},
        {"", 200, "Analysis service returned an unexpected response: EOF while parsing a value at line 1 column 0"},
        {"{\"cause\":\"a\"} {}", 200,
         "Analysis service returned an unexpected response: trailing characters at line 1 column 15"},
        {"{}", 500, "Analysis service returned HTTP 500 Internal Server Error"},
        {"{}", 599, "Analysis service returned HTTP 599 <unknown status code>"},
    };
    for (const auto& c : cases) {
        answer(c.body, c.status);
        const std::string got = outcome(request_crash_analysis("e", {}, CrashContext{}));
        EXPECT_TRUE(got.starts_with(c.outcome)) << c.body << " -> " << got;
    }
}

TEST_F(CrashAnalysisTest, UnreachableSlowOrBrokenService) {
    answer("{}");
    server.set_fault("POST", kPath, test::Fault::close_before_reply, 1);
    EXPECT_TRUE(outcome(request_crash_analysis("e", {}, CrashContext{})).starts_with("Could not reach the analysis service: "));

    server.set_fault("POST", kPath, test::Fault::truncate_body, 1);
    answer(R"({"cause":"a long enough cause text"})");
    EXPECT_TRUE(outcome(request_crash_analysis("e", {}, CrashContext{}))
                    .starts_with("Could not read the analysis service response: "));

    set_crash_analysis_timeout_for_tests(std::chrono::milliseconds(300));
    server.set_delay("POST", kPath, std::chrono::seconds(5));
    EXPECT_TRUE(outcome(request_crash_analysis("e", {}, CrashContext{})).starts_with("Could not reach the analysis service: "));
}

// The service key goes to no other host and never in clear.
TEST_F(CrashAnalysisTest, TheKeyFollowsNoRedirectAway) {
    test::FakeServer plain;
    plain.respond("POST", kPath, test::FakeResponse::json("{}"));
    server.respond("POST", kPath, test::FakeResponse::redirect(plain.url(kPath), 307));
    EXPECT_EQ(outcome(request_crash_analysis("e", {}, CrashContext{})),
              "Could not reach the analysis service: Refused to follow a redirect from " +
                  server.origin_for(kHost) + kPath + " to " + plain.url(kPath) +
                  " for a request that carries credentials.");
    EXPECT_EQ(plain.request_count(), 0u);
}

TEST_F(CrashAnalysisTest, NoKeyNoRequest) {
    Endpoints without_key = *endpoints();
    without_key.crash_analysis_api_key.clear();
    test::ScopedEndpoints scoped(without_key);
    answer("{}");
    EXPECT_EQ(outcome(analyze_crash_logs("e", {"l"})),
              "Could not reach the analysis service: no service key is configured");
    EXPECT_EQ(server.request_count(), 0u);
}

TEST(CrashLogTail, CutsAtWholeCharacters) {
    const std::string exact(kCrashLogTailBytes, 'x');
    EXPECT_EQ(keep_log_tail(exact, kCrashLogTailBytes), exact);
    EXPECT_EQ(keep_log_tail("y" + exact, kCrashLogTailBytes), "...(truncated)...\n" + exact);
    // The cut falls inside "é" (two bytes), "€" (three) or "𝄞" (four): the
    // tail starts after that character.
    for (const std::string& ch : {std::string("\xC3\xA9"), std::string("\xE2\x82\xAC"), std::string("\xF0\x9D\x84\x9E")}) {
        const std::string text = "ab" + ch + std::string(kCrashLogTailBytes - 1, 'z');
        EXPECT_EQ(keep_log_tail(text, kCrashLogTailBytes),
                  "...(truncated)...\n" + std::string(kCrashLogTailBytes - 1, 'z'));
    }
}

}  // namespace
}  // namespace qv
