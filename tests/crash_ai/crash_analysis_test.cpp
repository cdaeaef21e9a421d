// The request to the crash-analysis service, against a fake HTTPS backend
// under its configured host name.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <set>

#include "auth/accounts/account_store.h"
#include "crash_ai/crash_analysis.h"
#include "kit/fake_server.h"
#include "kit/quiet_stdout.h"
#include "kit/scoped_endpoints.h"
#include "kit/temp_home.h"
#include "kit/test_ca.h"
#include "kit/text_forms.h"
#include "game/java_fixture.h"
#include "game/launch_log.h"
#include "kit/recording_shell.h"
#include "launcher/game_process.h"
#include "platform/utf8.h"

namespace qv {
namespace {

constexpr const char* kHost = "api.quorvane.example";
constexpr const char* kPath = "/crashanalysisApi/index.php";
const std::string kKey(64, 'a');

// A game token: a signed JSON web token.
const std::string kWebToken = "eyJhbGciOiJIUzI1NiJ9.eyJ4dWlkIjoiMjUzNSJ9.Qm9ndXNTaWduYXR1cmVGb3JUZXN0cw";

// A text inside a quoted value: its quotes escaped, and in a JSON string its
// line breaks as "\n" too.
std::string quoted_content(std::string_view text, bool json) {
    std::string out;
    for (char c : text) out += c == '"' ? "\\\"" : c == '\n' && json ? "\\n" : std::string(1, c);
    return out;
}

// A path as JSON writers that escape "/" write it.
std::string json_slashes(std::string_view path) {
    std::string out;
    for (char c : path) out += c == '/' ? std::string("\\/") : std::string(1, c);
    return out;
}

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
    // Ann's account with these tokens.
    static StoredAccount store_account(std::string access_token, std::string refresh_token) {
        StoredAccount account;
        account.id = "p1";
        account.username = "Ann";
        account.mc_access_token = std::move(access_token);
        account.msa_refresh_token = std::move(refresh_token);
        EXPECT_TRUE(upsert_account(account));
        return account;
    }
    static std::string outcome(const std::expected<CrashAnalysisResult, std::string>& r) {
        return r ? json::to_compact(*r) : r.error();
    }

    // Lines as the game prints them and as they must read once masked.
    struct MaskCase {
        std::vector<std::string> in, out;
    };
    // Every case's lines through the game's output reader, one stream line
    // by line with its carry, and through analysis requests (as many as keep
    // the log whole): what the log shows and what the service receives must
    // be each case's `out`, and the request's error text `masked_error`.
    void expect_masked_in_log_and_request(const std::vector<MaskCase>& cases, const std::string& error = "e",
                                          const std::string& masked_error = "e") {
        const uint64_t generation = begin_launch_log_session();
        test::RecordingShell shell;
        auto game_output = game_output_reader(shell, false, generation);
        {
            test::QuietStdout quiet;
            for (const auto& c : cases)
                for (const auto& line : c.in) game_output(line);
        }
        const std::vector<std::string> logged = get_runtime_launch_logs();
        ASSERT_LT(logged.size(), kRuntimeLogCapacity) << "the table outgrew the log";
        auto at = logged.begin();
        for (const auto& c : cases) {
            const auto next = at + std::min<ptrdiff_t>(std::ssize(c.out), logged.end() - at);
            EXPECT_EQ(std::vector<std::string>(at, next), c.out) << "in the log: " << c.in.front();
            at = next;
        }
        // Requests of whole cases, each within the log tail a request keeps.
        for (size_t first = 0; first < cases.size();) {
            std::vector<std::string> logs;
            std::string joined;
            size_t last = first;
            for (size_t bytes = 0; last < cases.size() && bytes < kCrashLogTailBytes / 2; ++last)
                for (size_t i = 0; i < cases[last].in.size(); ++i) {
                    logs.push_back(cases[last].in[i]);
                    joined += (joined.empty() ? "" : "\n") + cases[last].out[i];
                    bytes += cases[last].in[i].size() + 1;
                }
            ASSERT_TRUE(request_crash_analysis(error, logs, CrashContext{}));
            const auto sent = server.requests_to("POST", kPath);
            ASSERT_FALSE(sent.empty());
            const auto body = json::parse(sent.back().body);
            ASSERT_TRUE(body) << sent.back().body;
            EXPECT_EQ((*body)["error"], masked_error);
            EXPECT_EQ((*body)["logs"], joined);
            first = last;
        }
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
    const StoredAccount account = store_account("game-token.abc", "M.C507_BAY.0.U.-Cq*ab!Cd$Ef/gh+ij==");
    answer(R"({"cause":"c","fix":"f"})");

    const std::string json_root = json_slashes(root);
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

// The places a log line puts a path or a token: its start, middle and end,
// before the end of a sentence, a comma, a parenthesis and a line break.
const std::vector<std::string> kPlaces = {
    "{} [12:34:56] [main/INFO]: Loading 143 mods",
    "[12:34:56] [Render thread/WARN]: Could not read {} while loading the pack",
    "[12:34:56] [main/INFO]: Game directory: {}",
    "[12:34:56] [main/ERROR]: Failed to open {}. Retrying in 5 s",
    "[12:34:56] [main/INFO]: Paths: {}, /usr/lib/jvm",
    "\tat net.minecraft.client.main.Main.main(Main.java:215) (in {})",
    "[12:34:56] [main/INFO]: Found {}\n[12:34:57] [main/INFO]: Done",
};

using test::QuietStdout;

// Gives each line of `text` to the game's output reader, as the game's pipe would.
void print_as_game(const ChildProcess::LineCallback& game_output, std::string_view text) {
    for (size_t start = 0; start <= text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        game_output(std::string(text.substr(start, end - start)));
        start = end + 1;
    }
}

std::string placed(const std::string& place, const std::string& written) {
    std::string line = place;
    return line.replace(line.find("{}"), 2, written);
}

// The 8-byte pieces of `written` (each of its lines) that `text` still holds,
// leaving out those that also make up `allowed` (a parent folder says nothing).
std::vector<std::string> surviving_pieces(std::string_view text, std::string_view written, std::string_view allowed = {}) {
    std::set<std::string> out;
    size_t start = 0;
    while (start <= written.size()) {
        size_t end = written.find('\n', start);
        if (end == std::string_view::npos) end = written.size();
        const std::string_view part = written.substr(start, end - start);
        for (size_t k = 0; k + 8 <= part.size(); ++k) {
            const std::string_view piece = part.substr(k, 8);
            if (allowed.find(piece) == std::string_view::npos && text.find(piece) != std::string_view::npos)
                out.emplace(piece);
        }
        start = end + 1;
    }
    return {out.begin(), out.end()};
}

// Each stored token and the home folder, written through every composition
// of up to three forms (percent, JSON and shell escaping, decomposed Unicode,
// hex, Base64, a line break in the middle) and placed where log lines put
// them: no piece of any reaches the analysis request or the game's log.
TEST_F(CrashAnalysisTest, NoTokenOrHomeFolderSurvivesAnyComposedFormInTheRequestOrTheLog) {
    const std::string home_path = "/home/zo\u00eb ann";
    ::setenv("HOME", home_path.c_str(), 1);  // the test's home puts the old value back
    const StoredAccount account = store_account(kWebToken, "M.C507_BAY.0.U.-Cq*ab!Cd$Ef/gh+ij==");
    answer(R"({"cause":"c","fix":"f"})");
    const uint64_t generation = begin_launch_log_session();  // the log's mask: the tokens stored now
    test::RecordingShell shell;
    auto game_output = game_output_reader(shell, false, generation);

    size_t cases = 0;
    for (const auto& forms : test::form_compositions(3)) {
        SCOPED_TRACE(test::form_names(forms));
        // The parent folder says nothing, wherever the forms cut it.
        std::vector<const test::TextForm*> unsplit = forms;
        std::erase_if(unsplit, [](const test::TextForm* f) { return f->name == std::string_view("two-lines"); });
        const std::string parent = test::apply_forms("/home/", forms) + "\n" + test::apply_forms("/home/", unsplit);
        struct Item {
            std::string written, allowed;
        };
        std::vector<Item> items = {{test::apply_forms(home_path, forms), parent},
                                   {test::apply_forms(account.mc_access_token, forms), ""},
                                   {test::apply_forms(account.msa_refresh_token, forms), ""}};
        std::vector<std::string> logs;
        for (const auto& item : items)
            for (const auto& place : kPlaces) logs.push_back(placed(place, item.written));
        cases += logs.size();

        clear_runtime_launch_logs();
        std::expected<CrashAnalysisResult, std::string> result;
        {
            QuietStdout quiet;
            for (const auto& entry : logs) print_as_game(game_output, entry);
            // The request analyze_crash_logs sends, without gathering the
            // same context 399 times.
            result = request_crash_analysis("The game crashed", logs, CrashContext{});
        }
        ASSERT_TRUE(result) << result.error();
        std::string logged;
        for (const auto& line : get_runtime_launch_logs()) logged += line + "\n";
        auto sent = server.requests_to("POST", kPath);
        ASSERT_FALSE(sent.empty());
        auto body = json::parse(sent.back().body);
        ASSERT_TRUE(body);
        const std::string requested = (*body)["logs"].get<std::string>();
        ASSERT_FALSE(requested.starts_with("...(truncated)...")) << "the table's request outgrew the log tail";

        for (const auto& item : items) {
            EXPECT_EQ(surviving_pieces(requested, item.written, item.allowed), std::vector<std::string>{})
                << item.written << "\nin the request:\n" << requested;
            EXPECT_EQ(surviving_pieces(logged, item.written, item.allowed), std::vector<std::string>{})
                << item.written << "\nin the log:\n" << logged;
        }
        for (const std::string& plain : {home_path, account.mc_access_token, account.msa_refresh_token}) {
            EXPECT_EQ(requested.find(plain), std::string::npos);
            EXPECT_EQ(logged.find(plain), std::string::npos);
        }
    }
    EXPECT_EQ(cases, 399u * 3 * kPlaces.size());
}

// The value of a token option that no store holds, in the forms command lines
// and their printouts take, at every place of a log line: masked in the
// request and in the log, its option kept.
TEST_F(CrashAnalysisTest, TokenOptionValuesInEveryFormAreMaskedInTheRequestAndTheLog) {
    answer(R"({"cause":"c","fix":"f"})");
    const std::string value = "unSt0red.Tok-42xyz";
    const std::vector<std::string> options = {
        "--accessToken " + value,  "--accessToken\n" + value, "-accessToken " + value,
        "accessToken: " + value,   R"([\"--accessToken\", \")" + value + R"(\"])", "--accessToken%20" + value,
        "--accessToken=" + value,  "[--username, Ann, --accessToken, " + value + ", --version, 1.21]",
        R"({\"accessToken\":\")" + value + R"(\"})",
    };
    const uint64_t generation = begin_launch_log_session();
    test::RecordingShell shell;
    auto game_output = game_output_reader(shell, false, generation);
    std::vector<std::string> logs;
    for (const auto& option : options)
        for (const auto& place : kPlaces) logs.push_back(placed(place, option));

    {
        QuietStdout quiet;
        for (const auto& entry : logs) print_as_game(game_output, entry);
    }
    std::string logged;
    for (const auto& line : get_runtime_launch_logs()) logged += line + "\n";
    ASSERT_TRUE(analyze_crash_logs("The game crashed", logs));
    auto sent = server.requests_to("POST", kPath);
    ASSERT_EQ(sent.size(), 1u);
    const std::string requested = (*json::parse(sent[0].body))["logs"].get<std::string>();
    for (const std::string& text : {requested, logged}) {
        EXPECT_EQ(text.find(value.substr(0, 8)), std::string::npos) << text;
        EXPECT_EQ(text.find(value.substr(value.size() - 8)), std::string::npos) << text;
        EXPECT_NE(text.find("accessToken"), std::string::npos);
    }
}

// What merely looks like the home folder or a token stays readable: a path
// under another home, another user's folder whose name begins like ours, a
// hash, a word that begins like a stored token, a sentence's dot after a
// file name.
TEST_F(CrashAnalysisTest, TextThatMerelyResemblesASecretStaysReadable) {
    const std::string home_path = "/home/zo\u00eb ann";
    ::setenv("HOME", home_path.c_str(), 1);
    const StoredAccount account = store_account("", "M.C507_BAY.0.U.-Cq*ab!Cd$Ef/gh+ij==");
    answer(R"({"cause":"c","fix":"f"})");
    const std::vector<std::string> lines = {
        "[12:34:56] [main/INFO]: Found /home/zo\u00eb annex/.minecraft/mods/a.jar in the pack",
        "[12:34:56] [main/INFO]: Game directory: /home/bob/.minecraft",
        "[12:34:56] [main/INFO]: Saved /home/zo\u00eb ann.old/x, then /home/zo\u00eb ann2/y",
        "[12:34:56] [main/INFO]: Asset da39a3ee5e6b4b0d3255bfef95601890afd80709 verified",
        "[12:34:56] [main/INFO]: Codename M.C507_BAYONET is not a token",
        "[12:34:56] [main/INFO]: Unexpected token: } at line 3",
        "[12:34:56] [main/INFO]: Found /home/zo%C3%AB%20annex/x and \\/home\\/bob\\/y",
        // Words that name a secret with none after them.
        "[12:34:56] [main/INFO]: Please enter your password",
        "[12:34:56] [main/WARN]: Wrong password. Try again",
        "[12:34:56] [main/WARN]: No apikey configured, api key lookups are off",
        "[12:34:56] [main/ERROR]: Could not open /etc/passwd: permission denied",
        "[12:34:56] [main/INFO]: Environment: SHELL=/bin/bash PWD=/usr/games LANG=C",
        "[12:34:56] [main/INFO]: The bearer of this totem cannot die",
    };
    const uint64_t generation = begin_launch_log_session();
    test::RecordingShell shell;
    auto game_output = game_output_reader(shell, false, generation);
    {
        QuietStdout quiet;
        for (const auto& line : lines) game_output(line);
    }
    EXPECT_EQ(get_runtime_launch_logs(), lines);
    ASSERT_TRUE(analyze_crash_logs("The game crashed", lines));
    auto sent = server.requests_to("POST", kPath);
    ASSERT_EQ(sent.size(), 1u);
    std::string joined;
    for (const auto& line : lines) joined += (joined.empty() ? "" : "\n") + line;
    EXPECT_EQ((*json::parse(sent[0].body))["logs"], joined);
}

// The home folder behind a symbolic link, as on image-based systems: the
// game prints the resolved folder (its working folder always is), the link's
// name and the account's home of the password database are masked too. With
// it, the credentials of every Authorization scheme, the parts of a stored
// web token quoted alone, and the values that stand for no token, which stay.
// Each line goes through the game's output reader and the analysis request.
TEST_F(CrashAnalysisTest, AHomeBehindALinkAndTheCredentialsOfEverySchemeAreMaskedInTheLogAndTheRequest) {
    namespace fs = std::filesystem;
    const fs::path real = home().root() / "var" / "home" / "zo\u00eb ann";
    const fs::path link = home().root() / "home-ann";
    fs::create_directories(real);
    fs::create_directory_symlink(real, link);
    ::setenv("HOME", (link.string() + "/").c_str(), 1);  // the test's home puts the old value back
    const std::string r = real.string(), l = link.string();
    const std::string json_r = json_slashes(r);

    const StoredAccount account = store_account(kWebToken, "M.C507_BAY.0.U.-Cq*ab!Cd$Ef/gh+ij==");
    answer(R"({"cause":"c","fix":"f"})");

    struct Case {
        std::string in, out;
    };
    std::vector<Case> cases = {
        {"[main/INFO]: Game directory: " + r + "/.minecraft", "[main/INFO]: Game directory: ~/.minecraft"},
        {"Caused by: java.util.zip.ZipException: jar:file:" + test::percent_encoded(r, false, "/") + "/mods/a.jar!/x",
         "Caused by: java.util.zip.ZipException: jar:file:~/mods/a.jar!/x"},
        {R"({"dir":")" + json_r + R"(\/saves","n":1})", R"({"dir":"~\/saves","n":1})"},
        {"Saved in " + r + ". Then " + l + "/x", "Saved in ~. Then ~/x"},
        {"Kept " + r + "2/x and " + l + ".old", "Kept " + r + "2/x and " + l + ".old"},
        // A web token's payload and signature, each quoted alone.
        {"payload eyJ4dWlkIjoiMjUzNSJ9 read", "payload ******** read"},
        {"bad signature: Qm9ndXNTaWduYXR1cmVGb3JUZXN0cw.", "bad signature: ********."},
        {"refresh part -Cq*ab!Cd$Ef/gh+ij== used", "refresh part ******** used"},
        // Every scheme stays readable, its credential does not.
        {"Authorization: XBL3.0 x=2535405290;" + kWebToken,
         "Authorization: XBL3.0 ********"},
        {"Authorization: Bearer unstoredGameTok3n", "Authorization: Bearer ********"},
        {"authorization: basic dXNlcjpwYXNzd29yZA==", "authorization: basic ********"},
        {R"({"Authorization":"XBL3.0 x=2535405290;unstoredXstsTok3n","Accept":"application/json"})",
         R"({"Authorization":"XBL3.0 ********","Accept":"application/json"})"},
        {"headers {Authorization=XBL3.0 x=2535405290;unstoredXstsTok3n, Accept=application/json}",
         "headers {Authorization=XBL3.0 ********, Accept=application/json}"},
        {"Authorization=MSAuth1.0 t=unstoredTok3n;p=1&next=2", "Authorization=MSAuth1.0 ********&next=2"},
        {"Authorization: XBL3.0", "Authorization: XBL3.0"},
        {"x=2535405290;unstoredXstsTok3n", "********"},
        // No token to hide.
        {"accessToken: null", "accessToken: null"},
        {"--username Ann --accessToken 0 --userType legacy", "--username Ann --accessToken 0 --userType legacy"},
        {R"({"accessToken":null,"refreshToken":"","idToken":"none"})",
         R"({"accessToken":null,"refreshToken":"","idToken":"none"})"},
        {"access_token=undefined&token_type=bearer", "access_token=undefined&token_type=bearer"},
        {"accessToken: (null), password: FALSE", "accessToken: (null), password: FALSE"},
        {"accessToken: nullish-Tok3n", "accessToken: ********"},
    };
    // The account's home of the password database, where it differs.
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/' && pw->pw_dir[1])
        cases.push_back({std::string("Java home at ") + pw->pw_dir + "/.jdks/17", "Java home at ~/.jdks/17"});

    std::vector<MaskCase> lines;
    for (const auto& c : cases) lines.push_back({{c.in}, {c.out}});
    expect_masked_in_log_and_request(lines, "Failed to open " + r + "/.minecraft/options.txt",
                                     "Failed to open ~/.minecraft/options.txt");
    EXPECT_EQ(server.requests_to("POST", kPath).size(), 1u);
}

// The value of every secret key in every form a key and its value are
// written in (key=v, key: v, key = v, key : v, JSON, a quoted pair, a Java
// map), values holding "&", ";", spaces, quotes or a line break, and every
// Authorization header with every kind of scheme (known, unknown, none) and
// credential: all of the secret is masked, and the words around it, the key,
// the scheme and the values that stand for no secret stay.
TEST_F(CrashAnalysisTest, EverySecretValueIsMaskedWholeInEveryFormInTheLogAndTheRequest) {
    answer(R"({"cause":"c","fix":"f"})");
    const std::string m(kSecretMask);
    // The value as written, each shape once, and whether it holds no secret.
    struct Value {
        std::string text;
        bool spaced, secret;
    };
    const Value values[] = {
        {"Qz7kAmp&Wv3xTail", false, true},  {"Qz7kSemi;Wv3xTail", false, true}, {"Qz7k\"Wv3x'Tail", false, true},
        {"Summer2024.1", false, true},      {"Qz7kAbc9\nWv3xTail8", false, true}, {"my Qz7k pass\nWv3x", true, true},
        {"null", false, false},             {"none", false, false},             {"", false, false},
    };
    // A form: its text with "{}" for the key and the value, whether it holds
    // a value with spaces whole and writes an empty one as such, and how it
    // writes a value (as it is, its quotes escaped, as a JSON string).
    struct Form {
        std::string text;
        bool quoted, empty;
        enum { raw, quotes, json } escape;
    };
    const Form forms[] = {
        {"login {}={} then retry", false, false, Form::raw},
        {"login {}: {} then retry", false, false, Form::raw},
        {"login {} = {} then retry", false, false, Form::raw},
        {"login {} : {} then retry", false, false, Form::raw},
        {R"({"{}": "{}", "user": "Ann"})", true, true, Form::json},
        {R"(login {}="{}" then retry)", true, true, Form::quotes},
        {"config {{}={}, user=Ann}", false, true, Form::raw},
    };
    const auto split = [](const std::string& text) {
        std::vector<std::string> lines;
        for (size_t start = 0; start <= text.size();) {
            const size_t end = std::min(text.find('\n', start), text.size());
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    };
    const auto write = [](const Form& form, const std::string& key, const std::string& value) {
        return placed(placed(form.text, key),
                      form.escape == Form::raw ? value : quoted_content(value, form.escape == Form::json));
    };
    // A key as it is written: as itself, in fullwidth letters (all of them or
    // every other one), or those letters escaped as the form escapes text (a
    // JSON string's "\uXXXX", elsewhere a URL's percent-encoding).
    enum Written { plain, fullwidth, some_fullwidth, escaped };
    const auto written_key = [](const std::string& key, Written how, const Form& form) {
        std::string out;
        for (size_t i = 0; i < key.size(); ++i) {
            const bool as_is = how == plain || (how == some_fullwidth && i % 2);
            const char32_t wide = static_cast<char32_t>(key[i]) + (as_is ? 0 : 0xFEE0);
            if (how != escaped) {
                append_utf8(out, wide);
            } else if (form.escape == Form::json) {
                char unit[8];
                std::snprintf(unit, sizeof unit, "\\u%04x", unsigned(wide));
                out += unit;
            } else {
                std::string bytes;
                append_utf8(bytes, wide);
                out += test::percent_encoded(bytes);
            }
        }
        return out;
    };
    for (const Written how : {plain, fullwidth, some_fullwidth, escaped}) {
        std::vector<MaskCase> cases;
        for (const std::string name : {"accessToken", "access_token", "refreshToken", "password", "clientSecret",
                                       "id_token", "pwd", "passwd", "api_key", "apikey", "X-Api-Key"})
            for (const auto& form : forms)
                for (const auto& value : values) {
                    if ((value.spaced && !form.quoted) || (value.text.empty() && !form.empty)) continue;
                    const std::string key = written_key(name, how, form);
                    // Masked: one mask on each line the value has a piece on.
                    const bool two_lines = form.escape != Form::json && value.text.find('\n') != std::string::npos;
                    const std::string in = write(form, key, value.text);
                    const std::string out = value.secret ? write(form, key, two_lines ? m + "\n" + m : m) : in;
                    cases.push_back({split(in), split(out)});
                }
        SCOPED_TRACE("keys written " + std::to_string(how));
        expect_masked_in_log_and_request(cases);
    }
    std::vector<MaskCase> cases;
    // Headers: every name, scheme and credential, as a header line (the next
    // line stays), a JSON member, a Java map entry and a form pair.
    const Form headers[] = {
        {"{}: {}\nAccept: application/json", true, false, Form::raw},
        {R"({"{}":"{}","Accept":"*/*"})", true, false, Form::json},
        {"headers {{}={}, Accept=application/json}", true, false, Form::raw},
        {"{}={}&next=2", true, false, Form::raw},
    };
    const std::string credentials[] = {"Qz7kWv3xTok", "x=2535405290;Qz7kWv3xTok",
                                       R"(usertoken="Qz7kWv3xTok", type="MSA_T")", "t=Qz7kTok;p=Wv3x"};
    for (const std::string name : {"Authorization", "authorization", "Proxy-Authorization", "X-Authorization"})
        for (const std::string scheme : {"Bearer", "Basic", "XBL3.0", "MSAuth1.0", "JWT", "OAuth2", "SSWS", "XBL3", ""})
            for (const auto& credential : credentials)
                for (const auto& form : headers) {
                    const std::string lead = scheme.empty() ? "" : scheme + " ";
                    cases.push_back({split(write(form, name, lead + credential)), split(write(form, name, lead + m))});
                }
    // A credential after "Bearer" that no header names, wherever a line puts
    // it; the scheme stays. Prose and values that are no token stay whole.
    const std::string bearer_places[] = {
        "sent Bearer {} to the service", "curl -H 'Bearer {}' https://api.example", R"({"auth":"Bearer {}"})",
        "bearer {}, retrying", "BEARER\t{}.", "[--header, Bearer {}]", "Bearer {}",
    };
    for (const std::string& credential :
         {std::string("Qz7kWv3xTok9"), kWebToken, std::string("dXNlcjpwYXNzd29yZA=="), std::string("Qz7k-Wv3x_T.0~k+/9"),
          std::string("AbCdEfGhIjKlMnOpQrStUvWxYz"), std::string("8f14e45fceea167a5a36dedd4bea2543")})
        for (const auto& place : bearer_places)
            cases.push_back({split(placed(place, credential)), split(placed(place, m))});
    for (const std::string prose : {"the bearer of this totem cannot die", "Bearer token expired, refreshing",
                                    "Bearer null", "Bearer abc", "Bearer Qz7k9", "Bearer ThisIsNotAToken",
                                    "Bearer tokens are refreshed hourly", R"(WWW-Authenticate: Bearer realm="minecraft")",
                                    R"({"token_type":"Bearer","expires_in":86400})", "token_type=bearer&expires_in=1",
                                    "Bearer a1b2c3d4\u00e9", "Bearer abc123def456(x)"})
        cases.push_back({{prose}, {prose}});
    expect_masked_in_log_and_request(cases);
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
