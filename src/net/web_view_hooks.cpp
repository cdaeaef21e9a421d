/*
 * Checks a server's certificate chain against a CA file with OpenSSL, lists that file's
 * certificates as DER, and turns curl-style `resolve` and `connect_to` entries into a
 * --host-resolver-rules switch. The check trusts the CA file alone and does not load the system's
 * store. For the switch, host_resolver_rules() builds the rule list, which
 * with_host_resolver_rules() then appends to a string of flags. The functions keep no state of
 * their own between calls.
 */
#include "net/web_view_hooks.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>

namespace qv {

namespace {

using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;
using StorePtr = std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)>;

// Frees the certificates along with the stack, so a certificate pushed onto a StackPtr must have
// no other owner.
struct StackDeleter {
    void operator()(STACK_OF(X509)* s) const { sk_X509_pop_free(s, X509_free); }
};
using StackPtr = std::unique_ptr<STACK_OF(X509), StackDeleter>;

// One certificate, PEM text or DER bytes.
CertPtr parse_certificate(std::string_view data) {
    // The PEM marker may stand anywhere, so text before the first block is accepted. Data without
    // it is taken as DER. Either way a failed parse gives a null pointer, which the caller must
    // test.
    if (data.find("-----BEGIN") != std::string_view::npos) {
        // The BIO reads straight from `data` without copying it, so `data` has to outlive it.
        BIO* bio = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
        if (bio == nullptr) return {nullptr, X509_free};
        CertPtr cert(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr), X509_free);
        BIO_free(bio);
        return cert;
    }
    // d2i_X509 advances the pointer it is given, hence a local one.
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    return {d2i_X509(nullptr, &p, static_cast<long>(data.size())), X509_free};
}

// Lets OpenSSL's own parser decide, as the same text is later given to
// X509_VERIFY_PARAM_set1_ip_asc. It takes IPv6 without brackets, so verify() strips them first.
bool is_ip_address(const std::string& host) {
    ASN1_OCTET_STRING* ip = a2i_IPADDRESS(host.c_str());
    if (ip == nullptr) return false;
    ASN1_OCTET_STRING_free(ip);
    return true;
}

// Returns nothing on success, or the reason as text. chain[0] must be the server's own
// certificate; the rest only help to build a path and are not trusted for being sent.
std::expected<void, std::string> verify(const std::vector<std::string>& chain, std::string host,
                                        const std::filesystem::path& ca_file) {
    if (ca_file.empty()) return std::unexpected(std::string("no extra CA is configured"));
    if (chain.empty()) return std::unexpected(std::string("the server presented no certificate"));
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (host.empty()) return std::unexpected(std::string("the address names no host"));

    StorePtr store(X509_STORE_new(), X509_STORE_free);
    if (!store || X509_STORE_load_file(store.get(), ca_file.c_str()) != 1)
        return std::unexpected("the CA file " + ca_file.string() + " could not be read");

    // `store`, `leaf` and `intermediates` are declared before `ctx`, which borrows them, so they
    // are destroyed after it.
    CertPtr leaf = parse_certificate(chain.front());
    if (!leaf) return std::unexpected(std::string("the server's certificate could not be read"));
    StackPtr intermediates(sk_X509_new_null());
    if (!intermediates) return std::unexpected(std::string("out of memory"));
    for (std::size_t i = 1; i < chain.size(); ++i) {
        CertPtr cert = parse_certificate(chain[i]);
        if (!cert) return std::unexpected(std::string("a chain certificate could not be read"));
        if (sk_X509_push(intermediates.get(), cert.get()) == 0)
            return std::unexpected(std::string("out of memory"));
        // The stack owns the certificate only once the push has succeeded. Releasing earlier would
        // leak it on failure; not releasing would free it twice.
        cert.release();
    }

    StoreCtxPtr ctx(X509_STORE_CTX_new(), X509_STORE_CTX_free);
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), intermediates.get()) != 1)
        return std::unexpected(std::string("the verification could not be set up"));
    // Rejects a certificate whose extensions do not allow use by a TLS server.
    X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_SSL_SERVER);
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
    // Like the native client (libcurl's default), a CA file may hold an
    // intermediate as its anchor.
    X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
    // An IP address is matched against the certificate's IP entries and a name against its DNS
    // names, so the kind of host must be known first. The match itself is made inside
    // X509_verify_cert.
    const bool host_set = is_ip_address(host)
                              ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1
                              : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) == 1;
    if (!host_set) return std::unexpected("the host " + host + " cannot be checked");
    if (X509_verify_cert(ctx.get()) == 1) return {};
    return std::unexpected(
        std::string(X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get()))));
}

// "[::1]" for a bare IPv6 address; anything else as it is.
std::string rule_host(std::string_view host) {
    // The brackets keep the address's colons apart from the one before a port: "::1" with port
    // 8443 becomes "[::1]:8443".
    if (host.find(':') != std::string_view::npos && !host.starts_with('['))
        return "[" + std::string(host) + "]";
    return std::string(host);
}

}  // namespace

// verify() returns from many places, and failed OpenSSL calls leave entries in the thread's error
// queue. Clearing it here covers every path, so later TLS code on this thread does not mistake
// them for its own.
std::expected<void, std::string> verify_chain_with_ca_file(const std::vector<std::string>& chain,
                                                           std::string_view host,
                                                           const std::filesystem::path& ca_file) {
    auto result = verify(chain, std::string(host), ca_file);
    ERR_clear_error();
    return result;
}

std::expected<std::vector<std::string>, std::string> ca_file_certificates(const std::filesystem::path& ca_file) {
    StorePtr store(X509_STORE_new(), X509_STORE_free);
    if (!store || X509_STORE_load_file(store.get(), ca_file.c_str()) != 1) {
        ERR_clear_error();
        return std::unexpected("the CA file " + ca_file.string() + " could not be read");
    }
    std::vector<std::string> out;
    // Borrowed from the store, as are the certificates in it: neither is freed here.
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store.get());
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
        X509* cert = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
        if (cert == nullptr) continue;  // a CRL
        // A null pointer makes i2d_X509 allocate the buffer, which OPENSSL_free must release after
        // the copy.
        unsigned char* der = nullptr;
        const int n = i2d_X509(cert, &der);
        if (n <= 0) continue;
        out.emplace_back(reinterpret_cast<const char*>(der), static_cast<std::size_t>(n));
        OPENSSL_free(der);
    }
    if (out.empty()) return std::unexpected("the CA file " + ca_file.string() + " holds no certificate");
    return out;
}

std::string host_resolver_rules(const std::vector<std::string>& resolve,
                                const std::vector<std::string>& connect_to) {
    std::string rules;
    auto add = [&rules](std::string_view from, const std::string& to) {
        if (!rules.empty()) rules += ", ";
        rules += "MAP ";
        rules += from;
        rules += ' ';
        rules += to;
    };
    for (std::string_view entry : resolve) {
        // "+host:..." only sets a time-out in libcurl; "-host:port" removes
        // an entry and maps nothing.
        if (entry.starts_with('-')) continue;
        if (entry.starts_with('+')) entry.remove_prefix(1);
        const auto a = entry.find(':');
        // Without the test, npos + 1 would wrap to 0 and restart the search at the beginning.
        const auto b = a == std::string_view::npos ? a : entry.find(':', a + 1);
        if (b == std::string_view::npos || b + 1 >= entry.size()) continue;
        // Of several addresses the first is taken.
        std::string_view address = entry.substr(b + 1);
        address = address.substr(0, address.find(','));
        add(entry.substr(0, b), rule_host(address));
    }
    for (std::string_view entry : connect_to) {
        const auto a = entry.find(':');
        const auto b = a == std::string_view::npos ? a : entry.find(':', a + 1);
        // An entry with an empty source host is skipped, as there is no name to map.
        if (b == std::string_view::npos || a == 0) continue;
        std::string_view rest = entry.substr(b + 1);
        // The last colon separates the port, so a bracketed IPv6 target with a port stays whole.
        const auto c = rest.rfind(':');
        std::string_view to_host = c == std::string_view::npos ? rest : rest.substr(0, c);
        std::string_view to_port = c == std::string_view::npos ? "" : rest.substr(c + 1);
        // An empty target host keeps the source host: "a.test:443::8443" gives "MAP a.test:443
        // a.test:8443". An empty target port is left out of the rule.
        std::string to = rule_host(to_host.empty() ? entry.substr(0, a) : to_host);
        if (!to_port.empty()) to += ":" + std::string(to_port);
        add(entry.substr(0, b), to);
    }
    return rules;
}

std::string with_host_resolver_rules(std::string_view flags, std::string_view rules) {
    std::string out(flags);
    // A switch already in the flags wins as a whole; the rules are not merged into it.
    if (rules.empty() || flags.find("--host-resolver-rules") != std::string_view::npos) return out;
    if (!out.empty() && out.back() != ' ') out += ' ';
    // The quotes keep the list together as one argument, since the rules contain spaces.
    out += "--host-resolver-rules=\"";
    out += rules;
    out += '"';
    return out;
}

}  // namespace qv
