// The skin, cape, head and search commands through the dispatcher, against
// fake game services, session server and texture host.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>

#include "app/dispatcher.h"
#include "auth/accounts/account_store.h"
#include "auth/accounts/skin_library.h"
#include "auth/skin_fixtures.h"
#include "kit/recording_shell.h"
#include "kit/temp_home.h"
#include "platform/store_file.h"

namespace {

using qv::test::FakeRequest;
using qv::test::FakeResponse;
using qv::test_skins::make_skin;
using qv::test_skins::png_of;

// The token sign_in stores and the profile route expects; a request bearing another token, or
// none, gets a 401.
constexpr const char* kToken = "mc-token-of-steve";

// The game services' view of Steve's profile, changed by the skin and cape
// requests the way the real service changes it.
struct ProfileState {
    // Route handlers and test bodies both take this lock. SetUp fills the fields without it, since
    // no command has run yet.
    std::mutex mutex;
    // Pasted as it stands into the profile reply, so it has to be the text of a whole JSON array,
    // "[]" when there are no skins.
    std::string skins_json;  // the "skins" array
    std::string capes_json;  // the "capes" array
    std::optional<FakeResponse> change_reply;  // what skin and cape changes answer; none: 200
    // Used for uploads only; a change sent as JSON brings its own URL.
    std::string uploaded_url;  // the texture an upload turns into
};

// Fixture that joins the dispatcher to the fake services. A test signs in, may edit `state` under
// its lock, sends commands through ok() or error(), then compares the reply with the requests the
// server recorded and the library on disk.
class SkinCommands : public qv::test::HomeTest {
protected:
    void SetUp() override {
        HomeTest::SetUp();
        services.emplace();
        auto& srv = services->server;
        state.uploaded_url = services->texture_http_url("uploaded");
        // Upper case on purpose of the check: the editor state is expected to report this variant
        // as "classic".
        state.skins_json = skin_json("old", "ACTIVE", services->texture_http_url("old"), "CLASSIC");
        // Both capes are inactive, so none is worn at the start. The second has no alias, which
        // the editor state must turn into an empty string.
        state.capes_json = R"([{"id":"cape-1","state":"INACTIVE","url":"http://t/c1","alias":"Migrator"},)"
                           R"({"id":"cape-2","state":"INACTIVE","url":"http://t/c2"}])";
        services->serve_texture("old", png_of(make_skin(64, 64, {1, 2, 3, 255}, {0, 0, 0, 0})));
        services->serve_texture("uploaded", png_of(make_skin(64, 64, {4, 5, 6, 255}, {0, 0, 0, 0})));
        services->serve_texture("picked", png_of(make_skin(64, 32, {7, 8, 9, 255}, {0, 0, 0, 0})));

        srv.route("GET", "/minecraft/profile", [this](const FakeRequest& r) {
            // A missing header compares unequal as well, so it takes the same 401 path as a wrong
            // token.
            if (r.header("Authorization") != std::string("Bearer ") + kToken)
                return FakeResponse::json("{}", 401);
            std::lock_guard lock(state.mutex);
            // Built from `state` on every request, so a change made by a command or a test shows
            // in the next profile read.
            return FakeResponse::json(R"({"id":"steve-id","name":"SteveInProfile","skins":)" + state.skins_json +
                                      R"(,"capes":)" + state.capes_json + "}");
        });
        srv.route("POST", "/minecraft/profile/skins", [this](const FakeRequest& r) {
            std::lock_guard lock(state.mutex);
            // Returning before skins_json is touched keeps the old skin worn. This holds for any
            // canned reply, a successful 204 included.
            if (state.change_reply) return *state.change_reply;
            std::string url = state.uploaded_url;
            // The content type tells the two commands apart: JSON names a texture by URL, while a
            // multipart upload gets the URL prepared in `state`.
            if (r.header("Content-Type") == std::string("application/json")) {
                auto v = qv::json::parse(r.body);
                url = v ? (*v)["url"].get<std::string>() : "";
            }
            // The new skin replaces the whole array, and its variant is "slim" whatever the
            // request asked for.
            state.skins_json = skin_json("new", "ACTIVE", url, "slim");
            return FakeResponse::json("{}");
        });
        // Serves both wearing and taking off a cape, with 204 unless a reply is set. It leaves
        // capes_json alone, so tests judge cape changes by the requests sent, not by the profile.
        auto cape_change = [this](const FakeRequest&) {
            std::lock_guard lock(state.mutex);
            return state.change_reply.value_or(FakeResponse::text("", 204));
        };
        srv.route("PUT", "/minecraft/profile/capes/active", cape_change);
        srv.route("DELETE", "/minecraft/profile/capes/active", cape_change);
    }
    void TearDown() override {
        // The handlers use `state`, which is declared after `services` and would be destroyed
        // before it. Resetting here ends the server while `state` still exists.
        services.reset();
        HomeTest::TearDown();
    }

    // Builds an array of one skin by plain concatenation; nothing is escaped, so the arguments
    // must not hold quotes or backslashes.
    static std::string skin_json(std::string id, std::string st, std::string url, std::string variant) {
        return R"([{"id":")" + id + R"(","state":")" + st + R"(","url":")" + url + R"(","variant":")" + variant +
               R"("}])";
    }

    // Stores Steve's account and makes it the active one. A failed ASSERT leaves only this helper,
    // not the test that called it.
    static void sign_in() {
        qv::StoredAccount a;
        a.id = "steve-id";
        a.username = "Steve";
        a.mc_access_token = kToken;
        a.expires_at = 4102444800;
        ASSERT_TRUE(qv::upsert_account(a));
        ASSERT_TRUE(qv::set_active_account("steve-id"));
    }

    // Runs a command through the dispatcher and waits for its one answer.
    qv::CommandReply run(std::string name, std::string_view args = "{}") {
        // `args` must be valid JSON, because *v is read below whatever the check finds.
        auto v = qv::json::parse(args);
        EXPECT_TRUE(v) << args;
        // The callback holds its own reference to the promise, so an answer that arrives after the
        // wait has given up still has somewhere to go.
        auto answer = std::make_shared<std::promise<qv::CommandReply>>();
        bool handled = qv::invoke_handler(app, qv::CommandCall{std::move(name), *v, "main"},
                                          [answer](qv::CommandReply r) { answer->set_value(std::move(r)); });
        EXPECT_TRUE(handled);
        // Taking the future after the call is fine even if the command has already answered: the
        // promise keeps the value.
        auto fut = answer->get_future();
        // A command that never answers becomes a test failure with a marker error instead of
        // hanging the run.
        if (fut.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
            ADD_FAILURE() << "no answer";
            return std::unexpected("<no answer>");
        }
        return fut.get();
    }
    // The reply as JSON; fails the test on a rejection.
    qv::json::Value ok(std::string name, std::string_view args = "{}") {
        // The streamed r.error() is evaluated only when the check fails, which is the only case
        // where an error exists.
        auto r = run(std::move(name), args);
        EXPECT_TRUE(r) << r.error();
        // The test goes on after a rejection with a default value, and a reply that is not valid
        // JSON comes back as null.
        return r ? qv::json::parse(*r).value_or(nullptr) : qv::json::Value();
    }
    std::string error(std::string name, std::string_view args = "{}") {
        auto r = run(std::move(name), args);
        // The mirror of ok(): *r is read only when the command unexpectedly succeeded. The empty
        // string returned then makes the caller's comparison fail too.
        EXPECT_FALSE(r) << *r;
        return r ? "" : r.error();
    }
    // Reads the library of the account sign_in creates. An unreadable library makes value() throw,
    // which fails the test.
    static std::vector<qv::SavedSkin> library() { return qv::list_saved_skins("steve-id").value(); }
    // Leaves out GETs, so profile reads and texture downloads do not disturb the counts; the rest
    // keep the order of the server's record.
    std::vector<FakeRequest> changes() const {
        std::vector<FakeRequest> out;
        for (auto& r : services->server.requests())
            if (r.method != "GET") out.push_back(r);
        return out;
    }

    qv::test::RecordingShell shell;
    // Built on `shell`, so it has to be declared after it.
    qv::AppContext app{shell};
    std::optional<qv::test_skins::FakeServices> services;
    ProfileState state;
};

TEST_F(SkinCommands, EveryAccountCommandNeedsTheActiveAccount) {
    // Each call has its required arguments, so the refusal can only come from the missing account.
    const std::pair<const char*, const char*> calls[] = {
        {"get_skin_editor_state", "{}"},
        {"save_skin_only", R"({"url":"u","variant":"classic"})"},
        {"rename_saved_skin", R"({"skinId":"x","newLabel":"y"})"},
        {"remove_saved_skin", R"({"skinId":"x"})"},
        {"upload_skin", R"({"dataBase64":"data:image/png;base64,","variant":"classic","label":"l"})"},
        {"apply_skin", R"({"url":"u","variant":"classic"})"},
        {"apply_cape", R"({"capeId":null})"},
    };
    for (auto [name, args] : calls) EXPECT_EQ(error(name, args), "Not signed in") << name;
    // The refusal comes before any network traffic, and no library file is left behind.
    EXPECT_EQ(services->server.request_count(), 0u);
    EXPECT_FALSE(std::filesystem::exists(qv::skin_library_file_path()));

    // A bad argument is refused before anything else.
    EXPECT_EQ(error("apply_skin", R"({"variant":"classic"})"), "command apply_skin missing required key url");
}

TEST_F(SkinCommands, EditorStateKeepsTheWornSkinInTheLibrary) {
    sign_in();
    auto s = ok("get_skin_editor_state");
    EXPECT_EQ(s["account_id"], "steve-id");
    // The name comes from the stored account, not from the profile, which says "SteveInProfile".
    EXPECT_EQ(s["username"], "Steve");
    // The profile gave this address as http; the state reports its https form.
    EXPECT_EQ(s["active_skin_url"], services->texture_url("old"));
    EXPECT_EQ(s["active_skin_variant"], "classic");
    EXPECT_TRUE(s["active_cape"].is_null());
    ASSERT_EQ(s["capes"].size(), 2u);
    EXPECT_EQ(s["capes"][1]["alias"], "");
    EXPECT_EQ(s["capes"][0]["url"], "https://t/c1");
    // Merely asking for the state saved the worn skin, labelled with the player's name.
    ASSERT_EQ(s["saved_skins"].size(), 1u);
    EXPECT_EQ(s["saved_skins"][0]["label"], "Steve");
    EXPECT_TRUE(s["saved_skins"][0]["head_icon"].get<std::string>().starts_with("data:image/png;base64,"));

    // No active skin: the first is worn; an active cape is reported; an
    // undownloadable texture leaves the icon empty but the state answers.
    {
        // The inner block releases the lock before the next command; held any longer, it would
        // keep the profile handler waiting.
        std::lock_guard lock(state.mutex);
        // No texture is served under "missing", so the download for its icon fails.
        state.skins_json = skin_json("a", "inactive", services->texture_http_url("missing"), "slim");
        // "Active" here and "ACTIVE" in the set-up must both count, so the state is compared
        // without regard to case.
        state.capes_json = R"([{"id":"cape-1","state":"Active","url":"https://t/c1"}])";
    }
    s = ok("get_skin_editor_state");
    EXPECT_EQ(s["active_skin_url"], services->texture_url("missing"));
    EXPECT_EQ(s["active_cape"]["id"], "cape-1");
    // The skin saved by the first call stays, and the one now worn is appended after it.
    ASSERT_EQ(s["saved_skins"].size(), 2u);
    EXPECT_EQ(s["saved_skins"][1]["head_icon"], "");

    {
        std::lock_guard lock(state.mutex);
        state.skins_json = "[]";
    }
    EXPECT_EQ(error("get_skin_editor_state"), "No active skin found");
}

TEST_F(SkinCommands, UploadSendsTheFileAndSavesBothSkins) {
    sign_in();
    // The same pixels the fake host serves as "uploaded".
    const std::string png = png_of(make_skin(64, 64, {4, 5, 6, 255}, {0, 0, 0, 0}));
    auto s = ok("upload_skin", R"({"dataBase64":")" + qv::base64::encode(png) +
                                   R"(","variant":"slim","label":"My upload"})");

    auto sent = changes();
    // One POST is the only change; whatever else the command asks of the server is a GET.
    ASSERT_EQ(sent.size(), 1u);
    const FakeRequest& up = sent[0];
    EXPECT_EQ(up.method, "POST");
    EXPECT_EQ(up.path, "/minecraft/profile/skins");
    EXPECT_EQ(up.header("Authorization"), std::string("Bearer ") + kToken);
    EXPECT_FALSE(up.header("User-Agent"));
    const std::string ctype = up.header("Content-Type").value_or("");
    ASSERT_TRUE(ctype.starts_with("multipart/form-data; boundary=")) << ctype;
    // The delimiter is two dashes plus the boundary: for "boundary=X" the parts start with "--X"
    // and the body ends with "--X--". The comparison below is exact, so part order and line ends
    // count too.
    const std::string b = "--" + ctype.substr(ctype.find('=') + 1);
    EXPECT_EQ(up.body, b + "\r\nContent-Disposition: form-data; name=\"variant\"\r\n\r\nslim\r\n" + b +
                           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"skin.png\"\r\n"
                           "Content-Type: image/png\r\n\r\n" + png + "\r\n" + b + "--\r\n");

    // The replaced skin under the player's name, the new one under the label
    // with the URL the services gave it.
    auto lib = library();
    ASSERT_EQ(lib.size(), 2u);
    EXPECT_EQ(lib[0].label, "Steve");
    EXPECT_EQ(lib[0].url, services->texture_url("old"));
    EXPECT_EQ(lib[1].label, "My upload");
    EXPECT_EQ(lib[1].url, services->texture_url("uploaded"));
    EXPECT_EQ(lib[1].variant, "slim");
    EXPECT_FALSE(lib[1].head_icon.empty());
    EXPECT_EQ(s["active_skin_url"], services->texture_url("uploaded"));
    EXPECT_EQ(s["saved_skins"].size(), 2u);
}

TEST_F(SkinCommands, UploadRefusalsAndBadFiles) {
    sign_in();
    // A data URL is not accepted as Base64. "data" passes as four valid symbols, then the colon,
    // character code 58, fails at offset 4.
    EXPECT_EQ(error("upload_skin", R"({"dataBase64":"data:image/png;base64,AAAA","variant":"slim","label":"x"})"),
              "Invalid skin file: Invalid symbol 58, offset 4.");
    // Three symbols without the closing "=" do not make a full group of four.
    EXPECT_EQ(error("upload_skin", R"({"dataBase64":"AAA","variant":"slim","label":"x"})"),
              "Invalid skin file: Invalid padding");
    // Decoding comes first, so a bad file costs no request and does not even save the worn skin.
    EXPECT_EQ(services->server.request_count(), 0u);
    EXPECT_FALSE(std::filesystem::exists(qv::skin_library_file_path()));

    {
        std::lock_guard lock(state.mutex);
        state.change_reply = FakeResponse::json(R"({"error":"bad skin"})", 400);
    }
    EXPECT_EQ(error("upload_skin", R"({"dataBase64":"","variant":"slim","label":"x"})"),
              R"(Could not upload skin (400 Bad Request): {"error":"bad skin"})");
    // The empty file was still sent, and the skin worn before is kept.
    ASSERT_EQ(changes().size(), 1u);
    // The blank line after the part's headers is followed straight away by the line end before the
    // closing delimiter, so the file part has zero bytes.
    EXPECT_NE(changes()[0].body.find("filename=\"skin.png\"\r\nContent-Type: image/png\r\n\r\n\r\n"),
              std::string::npos);
    // The worn skin is saved ahead of the upload, so it is in the library although the upload was
    // refused.
    ASSERT_EQ(library().size(), 1u);
    EXPECT_EQ(library()[0].label, "Steve");

    // A refusal whose body breaks off is still reported by its status.
    services->server.set_fault("POST", "/minecraft/profile/skins", qv::test::Fault::truncate_body, 1);
    // The 400 set above still applies; only the body is lost, leaving nothing after the colon.
    EXPECT_EQ(error("upload_skin", R"({"dataBase64":"","variant":"slim","label":"x"})"),
              "Could not upload skin (400 Bad Request): ");

    // With no skin marked active there is nothing to keep.
    std::filesystem::remove(qv::skin_library_file_path());
    {
        std::lock_guard lock(state.mutex);
        // The editor state would take this first skin as worn, but the upload saves a previous
        // skin only if it is marked active.
        state.skins_json = skin_json("old", "inactive", services->texture_http_url("old"), "classic");
    }
    EXPECT_TRUE(error("upload_skin", R"({"dataBase64":"","variant":"slim","label":"x"})").starts_with("Could not upload skin"));
    EXPECT_FALSE(std::filesystem::exists(qv::skin_library_file_path()));
}

TEST_F(SkinCommands, ApplySkinSendsUrlThenVariantAndLabelsTheEntry) {
    sign_in();
    const std::string picked = services->texture_http_url("picked");
    // The variant comes first in the arguments, yet the body checked below starts with the URL, so
    // the order sent does not follow the order received.
    auto s = ok("apply_skin", R"({"variant":"slim","url":")" + picked +
                                  R"(","sourceUsername":"","sourceUuid":"notch-id"})");
    ASSERT_EQ(changes().size(), 1u);
    EXPECT_EQ(changes()[0].body, R"({"url":")" + picked + R"(","variant":"slim"})");
    EXPECT_EQ(changes()[0].header("Content-Type"), "application/json");

    auto lib = library();
    ASSERT_EQ(lib.size(), 3u);  // the old skin, the picked one as sent, and as the profile now names it
    EXPECT_EQ(lib[1].url, picked);  // stored as received, on http
    // An empty source name counts as given and becomes the label; only a null or absent one falls
    // back to the player's name.
    EXPECT_EQ(lib[1].label, "");
    EXPECT_EQ(lib[1].source_uuid, "notch-id");
    // Its icon was fetched from the address as received, plain http, which
    // the (TLS-only) texture host refuses; the profile's https form has one.
    EXPECT_EQ(lib[1].head_icon, "");
    EXPECT_EQ(lib[2].url, services->texture_url("picked"));
    EXPECT_FALSE(lib[2].head_icon.empty());
    EXPECT_EQ(s["active_skin_url"], services->texture_url("picked"));

    // Without a source name the label is the player's; 204 is success.
    {
        std::lock_guard lock(state.mutex);
        state.change_reply = FakeResponse::text("", 204);
    }
    // The canned 204 leaves the profile on "picked", which is already in the library, so the entry
    // for "other" stays last.
    ok("apply_skin", R"({"url":"https://t/other","variant":"classic","sourceUsername":null})");
    EXPECT_EQ(library().back().label, "Steve");

    {
        std::lock_guard lock(state.mutex);
        state.change_reply = FakeResponse::text("nope", 403);
    }
    EXPECT_EQ(error("apply_skin", R"({"url":"https://t/x","variant":"classic"})"),
              "Could not set skin (403 Forbidden): nope");
}

TEST_F(SkinCommands, ApplyCapeWearsOrTakesOff) {
    sign_in();
    ok("apply_cape", R"({"capeId":"cape-2"})");
    // An empty id is still an id and goes out as a PUT. Only null or a missing key takes the cape
    // off.
    ok("apply_cape", R"({"capeId":""})");
    ok("apply_cape", R"({"capeId":null})");
    ok("apply_cape", "{}");
    auto sent = changes();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].method, "PUT");
    EXPECT_EQ(sent[0].path, "/minecraft/profile/capes/active");
    EXPECT_EQ(sent[0].body, R"({"capeId":"cape-2"})");
    EXPECT_EQ(sent[1].body, R"({"capeId":""})");
    // The null and the absent id, in the order the commands ran.
    for (int i : {2, 3}) {
        EXPECT_EQ(sent[i].method, "DELETE");
        EXPECT_EQ(sent[i].body, "");
        EXPECT_EQ(sent[i].header("Authorization"), std::string("Bearer ") + kToken);
    }
    {
        std::lock_guard lock(state.mutex);
        state.change_reply = FakeResponse::text("no such cape", 400);
    }
    // The wording follows the direction of the change, so the same refusal reads "activate" here
    // and "disable" below.
    EXPECT_EQ(error("apply_cape", R"({"capeId":"x"})"), "Could not activate cape (400 Bad Request): no such cape");
    EXPECT_EQ(error("apply_cape", "{}"), "Could not disable cape (400 Bad Request): no such cape");
}

TEST_F(SkinCommands, SavedSkinsAreSavedRenamedAndRemoved) {
    sign_in();
    auto s = ok("save_skin_only", R"({"url":"https://t/saved","variant":"CLASSIC","sourceUsername":"Alex"})");
    EXPECT_EQ(s["active_skin_url"], services->texture_url("old"));  // nothing worn changes
    // The library starts empty: the command saves its skin first, then building the reply adds the
    // worn one. Hence index 0 is the saved skin and index 1 the worn one.
    ASSERT_EQ(s["saved_skins"].size(), 2u);
    EXPECT_EQ(s["saved_skins"][0]["label"], "Alex");
    EXPECT_EQ(s["saved_skins"][0]["variant"], "classic");
    const std::string saved_id = s["saved_skins"][0]["id"];
    const std::string worn_id = s["saved_skins"][1]["id"];

    // The spaces around the label are kept, and the reply is again the full editor state.
    EXPECT_EQ(ok("rename_saved_skin", R"({"skinId":")" + saved_id + R"(","newLabel":" Alex 2 "})")["saved_skins"][0]["label"],
              " Alex 2 ");
    EXPECT_EQ(error("rename_saved_skin", R"({"skinId":"nope","newLabel":"x"})"), "Saved skin not found");

    EXPECT_EQ(error("remove_saved_skin", R"({"skinId":")" + worn_id + R"("})"),
              "Can't remove the skin you're currently wearing.");
    // The refused removal took nothing out.
    EXPECT_EQ(library().size(), 2u);
    s = ok("remove_saved_skin", R"({"skinId":")" + saved_id + R"("})");
    ASSERT_EQ(s["saved_skins"].size(), 1u);
    EXPECT_EQ(s["saved_skins"][0]["id"], worn_id);
}

TEST_F(SkinCommands, HeadsComeFromTheOwnProfileOrTheSessionServer) {
    sign_in();
    auto& srv = services->server;
    // Steve's own id is answered from his signed-in profile, so the session server sees no
    // request.
    auto head = run("get_skin_head", R"({"id":"steve-id"})");
    ASSERT_TRUE(head) << head.error();
    // The reply is a JSON string, hence the leading quote before the data URL.
    EXPECT_TRUE(head->starts_with("\"data:image/png;base64,"));
    EXPECT_EQ(srv.request_count("GET", "/session/minecraft/profile/steveid"), 0u);

    // A refused token falls back on the public profile, without a trace.
    ASSERT_TRUE(qv::update_account_store([](qv::AccountStore& s) -> std::expected<void, std::string> {
        // sign_in stored a single account, so index 0 is Steve's. The profile route answers 401 to
        // this token.
        s.accounts[0].mc_access_token = "expired";
        return {};
    }));
    // The session server is asked for the id without its hyphens.
    srv.respond("GET", "/session/minecraft/profile/steveid",
                FakeResponse::json(qv::test_skins::session_profile(
                    "steveid", R"({"textures":{"SKIN":{"url":")" + services->texture_http_url("picked") + R"("}}})")));
    EXPECT_TRUE(run("get_skin_head", R"({"id":"steve-id"})"));
    EXPECT_EQ(srv.request_count("GET", "/session/minecraft/profile/steveid"), 1u);

    // Replies to a lookup of somebody else's id, each with the error it must turn into. In the bad
    // Base64 case, symbol 37 is the percent sign at offset 0.
    struct Case {
        const char* what;
        FakeResponse reply;
        const char* expected;
    } cases[] = {
        {"no profile", FakeResponse::text("", 204), "No public skin found for this account"},
        {"server error", FakeResponse::text("", 500), "Session profile request failed: 500 Internal Server Error"},
        {"no textures", FakeResponse::json(R"({"properties":[]})"), "Session profile has no textures property"},
        {"bad base64", FakeResponse::json(R"({"properties":[{"name":"textures","value":"%"}]})"),
         "Textures base64 decode failed: Invalid symbol 37, offset 0."},
        {"no skin", FakeResponse::json(qv::test_skins::session_profile("x", R"({"textures":{"CAPE":{"url":"c"}}})")),
         "Session profile has no skin texture"},
    };
    for (auto& c : cases) {
        // Each round puts a new reply on the same path; "aa-bb-cc" is looked up as "aabbcc".
        srv.respond("GET", "/session/minecraft/profile/aabbcc", c.reply);
        EXPECT_EQ(error("get_skin_head", R"({"id":"aa-bb-cc"})"), c.expected) << c.what;
    }

    // An id is one path segment, whatever it holds.
    srv.respond("GET", "/session/minecraft/profile/..%2Fadmin%3Fx", FakeResponse::text("", 404));
    // The slash and the question mark are percent-encoded, so they cannot start a new segment or a
    // query. A 404 gives the same message as the 204 above.
    EXPECT_EQ(error("get_skin_head", R"({"id":"../admin?x"})"), "No public skin found for this account");

    // A cut-off account file must surface as its parse error, even for an id that is not the
    // player's, instead of falling back on the public profile.
    ASSERT_TRUE(qv::write_file_atomic(qv::accounts_file_path(), "{"));
    EXPECT_NE(error("get_skin_head", R"({"id":"aa-bb-cc"})").find("EOF"), std::string::npos);
}

TEST_F(SkinCommands, PlayerSearchNeedsNoAccount) {
    services->server.respond("GET", "/users/profiles/minecraft/alex", FakeResponse::json(R"({"id":"al","name":"Alex"})"));
    // A found player without a session profile is still a result, with null URLs and the "classic"
    // variant.
    services->server.respond("GET", "/session/minecraft/profile/al", FakeResponse::text("", 404));
    auto r = run("search_player", R"({"username":"alex"})");
    ASSERT_TRUE(r) << r.error();
    // The name has the spelling of the lookup's answer, not the one typed. The raw text is
    // compared, so key order matters.
    EXPECT_EQ(*r, R"({"uuid":"al","username":"Alex","skin_url":null,"skin_variant":"classic","cape_url":null})");
}

}  // namespace
