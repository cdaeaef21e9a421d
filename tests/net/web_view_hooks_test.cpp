/*
 * Checks the helpers that carry a caller's own network settings into a web view: judging a
 * certificate chain against one CA file, reading that file's certificates as DER, and turning
 * resolve and connect-to entries into Chromium host rules. Certificates are issued at run time by
 * the shared test CA and by a second, unrelated one, so a chain can be wrong in its issuer alone.
 * Refusals come back as the error side of an expected value.
 */
#include "net/web_view_hooks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "kit/test_ca.h"

namespace qv {
namespace {

using test::TestCa;

// The memory BIO reads straight from pem without copying, so pem has to outlive it. The parsed
// certificate does not depend on the BIO, which can be freed before encoding.
std::string pem_to_der(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    unsigned char* der = nullptr;
    // With der null, i2d_X509 allocates the buffer itself and returns its length; such a buffer
    // has to be released with OPENSSL_free.
    int len = i2d_X509(cert, &der);
    std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(len));
    OPENSSL_free(der);
    X509_free(cert);
    return out;
}

TEST(WebViewHooks, ChainIsAcceptedOnlyFromTheExtraCaForTheRightHost) {
    const TestCa& ca = TestCa::shared();
    const TestCa other;
    const std::string leaf = ca.issue({"api.example-service.test"}).cert_pem;
    // Same host name as the leaf above, so its refusal can come only from the issuer.
    const std::string stranger = other.issue({"api.example-service.test"}).cert_pem;
    const std::string self_signed_ca = other.cert_pem();
    struct Case {
        const char* what;
        std::vector<std::string> chain;
        std::string host;
        std::filesystem::path ca_file;
        bool accepted;
    } cases[] = {
        {"PEM leaf, its name", {leaf}, "api.example-service.test", ca.cert_file(), true},
        {"DER leaf, its name", {pem_to_der(leaf)}, "api.example-service.test", ca.cert_file(), true},
        {"the loopback address in the SAN", {leaf}, "127.0.0.1", ca.cert_file(), true},
        {"the host's case does not matter", {leaf}, "API.Example-Service.test", ca.cert_file(), true},
        {"the CA sent along changes nothing", {leaf, ca.cert_pem()}, "localhost", ca.cert_file(), true},
        {"another CA's certificate", {stranger}, "api.example-service.test", ca.cert_file(), false},
        {"another CA sent along as the chain", {stranger, self_signed_ca}, "api.example-service.test",
         ca.cert_file(), false},
        {"a self-signed CA as the leaf", {self_signed_ca}, "api.example-service.test", ca.cert_file(), false},
        {"a name not in the certificate", {leaf}, "other.example-service.test", ca.cert_file(), false},
        {"a sub-domain of the name", {leaf}, "x.api.example-service.test", ca.cert_file(), false},
        {"another address", {leaf}, "127.0.0.2", ca.cert_file(), false},
        {"no ca_file", {leaf}, "api.example-service.test", "", false},
        {"a ca_file that is missing", {leaf}, "api.example-service.test", "/nonexistent/ca.pem", false},
        {"no certificate", {}, "api.example-service.test", ca.cert_file(), false},
        {"bytes that are no certificate", {"garbage"}, "api.example-service.test", ca.cert_file(), false},
        {"no host", {leaf}, "", ca.cert_file(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto verdict = verify_chain_with_ca_file(c.chain, c.host, c.ca_file);
        EXPECT_EQ(verdict.has_value(), c.accepted) << (verdict ? "" : verdict.error());
        if (!verdict) {
            EXPECT_FALSE(verdict.error().empty());
        }
    }
}

TEST(WebViewHooks, CaFileCertificatesAreEveryCertificateOfTheFileAsDer) {
    const TestCa& ca = TestCa::shared();
    const TestCa other;
    const auto dir = std::filesystem::temp_directory_path() / "qv-ca-file-certificates";
    std::filesystem::create_directories(dir);
    // The temporary stream is destroyed at the end of its statement, so the file is flushed and
    // closed before its path is handed back for reading.
    const auto write = [&](const char* name, const std::string& text) {
        const auto path = dir / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    };

    auto one = ca_file_certificates(ca.cert_file());
    ASSERT_TRUE(one.has_value()) << one.error();
    EXPECT_EQ(*one, std::vector<std::string>{pem_to_der(ca.cert_pem())});

    auto two = ca_file_certificates(write("two.pem", ca.cert_pem() + other.cert_pem()));
    ASSERT_TRUE(two.has_value()) << two.error();
    EXPECT_EQ(two->size(), 2u);

    // A file that yields no certificate is an error, not an empty list, and the message has to
    // name the path.
    for (const auto& path : {write("empty.pem", ""), write("garbage.pem", "not a certificate\n"),
                             dir / "missing.pem"}) {
        SCOPED_TRACE(path.string());
        auto none = ca_file_certificates(path);
        ASSERT_FALSE(none.has_value());
        EXPECT_NE(none.error().find(path.string()), std::string::npos);
    }
    std::filesystem::remove_all(dir);
}

TEST(WebViewHooks, ResolveAndConnectToBecomeHostResolverRules) {
    EXPECT_EQ(host_resolver_rules({}, {}), "");
    // Resolve entries come out first, then connect-to entries, in the order given. A leading plus
    // is dropped, a leading minus gives no rule, and of several addresses the first is taken. An
    // IPv6 address such as ::1 gains brackets. An empty target host keeps the entry's own name, so
    // 443::9001 leads to same.example.net:9001.
    EXPECT_EQ(host_resolver_rules({"api.example-service.test:8443:127.0.0.1",
                                   "+cdn.example.net:443:127.0.0.1,127.0.0.2",
                                   "-gone.example.net:443",
                                   "v6.example.net:443:::1"},
                                  {"share.example.net:443:127.0.0.1:9000",
                                   "same.example.net:443::9001"}),
              "MAP api.example-service.test:8443 127.0.0.1, "
              "MAP cdn.example.net:443 127.0.0.1, "
              "MAP v6.example.net:443 [::1], "
              "MAP share.example.net:443 127.0.0.1:9000, "
              "MAP same.example.net:443 same.example.net:9001");
}

TEST(WebViewHooks, RulesJoinTheChromiumFlagsOnce) {
    const std::string rules = "MAP a.test:443 127.0.0.1";
    // The rule contains a space, so its value is quoted to stay one switch. Without earlier flags
    // there is no leading space.
    EXPECT_EQ(with_host_resolver_rules("", rules), "--host-resolver-rules=\"MAP a.test:443 127.0.0.1\"");
    EXPECT_EQ(with_host_resolver_rules("--ignore-gpu-blocklist", rules),
              "--ignore-gpu-blocklist --host-resolver-rules=\"MAP a.test:443 127.0.0.1\"");
    // A restart inherits the flags it set itself; a caller's own switch wins.
    const std::string once = with_host_resolver_rules("--x", rules);
    EXPECT_EQ(with_host_resolver_rules(once, rules), once);
    EXPECT_EQ(with_host_resolver_rules("--x", ""), "--x");
}

}  // namespace
}  // namespace qv
