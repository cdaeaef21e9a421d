/*
 * Checks the record of service addresses: its built-in defaults, its JSON form, the overlay of a
 * partial file on a base record, and the reduced JSON given to the front end. The later tests use
 * a fixture that writes a file, names it in an environment variable and reads the result through
 * endpoints(). That record is kept between calls, so a reload has to follow each change of the
 * variable.
 */
#include "net/endpoints.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "kit/temp_home.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

TEST(Endpoints, DefaultsNameEveryServiceOverHttps) {
    const Endpoints& d = default_endpoints();
    auto doc = nlohmann::ordered_json::parse(endpoints_to_json(d));
    // Walks the written JSON instead of naming fields, so a further key ending in "_base" is
    // checked without a change here. Base addresses carry no slash at the end, the same form the
    // overlay produces.
    for (const auto& [key, value] : doc.items()) {
        SCOPED_TRACE(key);
        if (key.ends_with("_base") || key == "java_download_site") {
            EXPECT_TRUE(value.get<std::string>().starts_with("https://"));
            EXPECT_FALSE(value.get<std::string>().ends_with("/"));
        }
    }
    EXPECT_TRUE(d.signaling_url.starts_with("wss://"));
    EXPECT_EQ(d.updater_public_key.size(), 152u);
    EXPECT_EQ(d.microsoft_client_id.size(), 16u);
    EXPECT_EQ(d.artwork_allowed_hosts.size(), 4u);
    EXPECT_TRUE(d.ca_file.empty());
    EXPECT_TRUE(d.resolve.empty());
    EXPECT_TRUE(d.connect_to.empty());
}

TEST(Endpoints, WrittenFormReadsBackToTheSameRecord) {
    Endpoints e = default_endpoints();
    // The defaults have no resolve entries, so one is added to test a filled list; the emptied
    // list must come back empty.
    e.resolve = {"a.example:443:127.0.0.1"};
    e.stun_urls = {};
    // Starts from a plain Endpoints{} so that a key left out of the text isn't filled in from
    // default_endpoints().
    auto back = overlay_endpoints(Endpoints{}, endpoints_to_json(e));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, e);
}

TEST(Endpoints, OverlayReplacesOnlyTheGivenKeys) {
    auto e = overlay_endpoints(default_endpoints(), R"({
        "asset_objects_base": "https://resources.example.net:4443///",
        "artwork_allowed_hosts": ["Art.Example.NET"],
        "resolve": ["resources.example.net:4443:127.0.0.1"],
        "crash_analysis_api_key": ""
    })");
    ASSERT_TRUE(e) << e.error();
    // All slashes at the end are removed, not just one: "4443///" becomes "4443". Host names in
    // the allow list are put in lower case.
    EXPECT_EQ(e->asset_objects_base, "https://resources.example.net:4443");
    EXPECT_EQ(e->artwork_allowed_hosts, std::vector<std::string>{"art.example.net"});
    EXPECT_EQ(e->resolve, std::vector<std::string>{"resources.example.net:4443:127.0.0.1"});
    EXPECT_EQ(e->game_services_base, default_endpoints().game_services_base);
    EXPECT_EQ(e->updater_public_key, default_endpoints().updater_public_key);
}

TEST(Endpoints, OverlayRefusesBadFilesWithTheKeyNamed) {
    const std::pair<const char*, const char*> cases[] = {
        {"{", "not valid JSON"},
        {"[]", "not an object"},
        {R"({"backend_host": "https://x.example"})", "unknown key \"backend_host\""},
        {R"({"BackendBase": "https://x.example"})", "unknown key \"BackendBase\""},
        {R"({"backend_base": 5})", "\"backend_base\" must be a string"},
        {R"({"backend_base": "x.example"})", "\"backend_base\" must be an http"},
        {R"({"backend_base": "file:///etc"})", "\"backend_base\" must be an http"},
        {R"({"backend_base": "https://"})", "\"backend_base\" must be an http"},
        {R"({"signaling_url": "https://x.example"})", "\"signaling_url\" must be a ws"},
        {R"({"resolve": "a:1:127.0.0.1"})", "\"resolve\" must be an array"},
        {R"({"resolve": [1]})", "\"resolve\" must be an array"},
        {R"({"resolve": ["a.example:x:127.0.0.1"]})", "\"resolve\" entries"},
        {R"({"resolve": ["a.example:443"]})", "\"resolve\" entries"},
        {R"({"artwork_allowed_hosts": ["https://a.example"]})", "bare host names"},
        {R"({"stun_urls": ["a.example:3478"]})", "\"stun_urls\""},
        {R"({"ca_file": "/no/such/ca.pem"})", "\"ca_file\" names no readable file"},
    };
    for (auto [text, expected] : cases) {
        SCOPED_TRACE(text);
        auto e = overlay_endpoints(default_endpoints(), text);
        ASSERT_FALSE(e);
        EXPECT_NE(e.error().find(expected), std::string::npos) << e.error();
    }
}

TEST(Endpoints, FrontEndShareHoldsNoSecrets) {
    Endpoints e = default_endpoints();
    // A recognisable value that the search below can look for.
    e.crash_analysis_api_key = "secret-key-value";
    // The default list is empty, and the loop below reads its first entry.
    e.resolve = {"a.example:443:127.0.0.1"};
    auto doc = nlohmann::json::parse(frontend_endpoints_json(e));
    EXPECT_EQ(doc["signaling_url"], e.signaling_url);
    EXPECT_EQ(doc["stun_urls"].size(), e.stun_urls.size());
    EXPECT_EQ(doc["website_base"], e.website_base);
    // Searching the whole text catches a value under whatever key it was written.
    const std::string text = doc.dump();
    for (const auto& secret : {e.crash_analysis_api_key, e.updater_public_key, e.resolve[0]})
        EXPECT_EQ(text.find(secret), std::string::npos);
}

class EndpointsFileTest : public test::HomeTest {
protected:
    // The variable is cleared before the reload, so the kept record returns to the defaults and
    // the next test doesn't inherit this file's values. Both happen while the temporary home still
    // exists.
    void TearDown() override {
        ::unsetenv(kEndpointsEnvVar);
        (void)reload_endpoints_for_tests();
        HomeTest::TearDown();
    }

    // The folder must exist already, since opening the stream doesn't create it and a failed open
    // isn't reported here.
    fs::path write(const std::string& name, const std::string& text) {
        fs::path p = home().root() / name;
        std::ofstream(p) << text;
        return p;
    }
};

TEST_F(EndpointsFileTest, EnvironmentFileOverridesTheDefaults) {
    fs::create_directories(home().root() / "conf");
    // The header line alone is enough, because loading asks for a readable file and doesn't parse
    // the certificate.
    write("conf/ca.pem", "-----BEGIN CERTIFICATE-----\n");
    fs::path file = write("conf/endpoints.json", R"({
        "backend_base": "http://127.0.0.1:8080",
        "ca_file": "ca.pem"
    })");
    ::setenv(kEndpointsEnvVar, file.c_str(), 1);
    ASSERT_TRUE(reload_endpoints_for_tests());

    auto e = endpoints();
    EXPECT_EQ(e->backend_base, "http://127.0.0.1:8080");
    EXPECT_EQ(fs::path(e->ca_file), home().root() / "conf" / "ca.pem");  // relative to the file
    EXPECT_EQ(e->website_base, default_endpoints().website_base);
    EXPECT_EQ(endpoints(), e);  // loaded once, shared
}

TEST_F(EndpointsFileTest, BadOrMissingFileIsIgnoredAsAWhole) {
    // The address is valid and only "x" is unknown. The address must be dropped too, so a file is
    // applied completely or not at all.
    fs::path bad = write("endpoints.json", R"({"backend_base": "http://127.0.0.1:1", "x": 1})");
    for (const fs::path& file : {bad, home().root() / "absent.json"}) {
        SCOPED_TRACE(file);
        ::setenv(kEndpointsEnvVar, file.c_str(), 1);
        auto reloaded = reload_endpoints_for_tests();
        ASSERT_FALSE(reloaded);
        // The error has to name the file, whether it was refused or couldn't be found.
        EXPECT_NE(reloaded.error().find(file.string()), std::string::npos) << reloaded.error();
        EXPECT_EQ(*endpoints(), default_endpoints());
    }
}

}  // namespace
}  // namespace qv
