/*
 * Builds a small certificate chain with OpenSSL: a self-signed CA, and server certificates signed
 * by its key. Constructing the CA makes the key, fills in and signs the certificate, then writes
 * both as PEM files; issue() later reuses the CA's key and certificate from State and returns text
 * without writing files. In both paths the names and extensions go in before the signature, which
 * covers them. A failed check ends the process, so callers get no error to handle.
 */
#include "kit/test_ca.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <system_error>

namespace qv::test {

namespace fs = std::filesystem;

namespace {

// ERR_get_error takes the oldest entry off OpenSSL's queue, so the message names the first
// recorded cause; zero means the queue was empty and the default text stays.
[[noreturn]] void die(const char* what) {
    unsigned long e = ERR_get_error();
    char buf[256] = "no OpenSSL error";
    if (e != 0) ERR_error_string_n(e, buf, sizeof buf);
    std::fprintf(stderr, "test CA: %s failed: %s\n", what, buf);
    std::abort();
}

void check(bool ok, const char* what) {
    if (!ok) die(what);
}

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

KeyPtr new_key() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    check(key != nullptr, "EC key generation");
    return KeyPtr(key, EVP_PKEY_free);
}

// The issuer is passed for extensions that copy from it, such as the authority key identifier; for
// the CA, cert and issuer are the same object. X509_add_ext stores a copy, so the extension made
// here still has to be freed.
void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext != nullptr, "certificate extension");
    check(X509_add_ext(cert, ext, -1) == 1, "adding a certificate extension");
    X509_EXTENSION_free(ext);
}

CertPtr new_cert(const std::string& common_name, EVP_PKEY* subject_key, long valid_seconds) {
    CertPtr cert(X509_new(), X509_free);
    check(cert != nullptr, "X509_new");
    // Versions are stored counting from zero, so 2 means X.509 v3, the version that allows
    // extensions.
    X509_set_version(cert.get(), 2);
    // A random positive 64-bit serial keeps every certificate distinct.
    unsigned char serial_bytes[8];
    check(RAND_bytes(serial_bytes, sizeof serial_bytes) == 1, "RAND_bytes");
    // Clears the top bit, e.g. 0xff becomes 0x7f, which leaves 63 random bits.
    serial_bytes[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr);
    check(bn != nullptr && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) != nullptr,
          "serial number");
    BN_free(bn);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), valid_seconds);
    check(X509_set_pubkey(cert.get(), subject_key) == 1, "X509_set_pubkey");
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Quorvane tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                               0);
    return cert;
}

std::string cert_to_pem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    check(bio != nullptr && PEM_write_bio_X509(bio, cert) == 1, "writing a certificate");
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    // The BIO owns the memory that data points to, so the text is copied out before BIO_free.
    std::string out(data, static_cast<std::size_t>(len));
    BIO_free(bio);
    return out;
}

std::string key_to_pem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    check(bio != nullptr &&
              PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "writing a key");
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(len));
    BIO_free(bio);
    return out;
}

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.good()) {
        std::fprintf(stderr, "test CA: cannot write %s\n", path.c_str());
        std::abort();
    }
}

// Lets OpenSSL's own parser decide, so IPv4 and IPv6 literals both count, while "*.example.net"
// does not.
bool is_ip_address(const std::string& name) {
    ASN1_OCTET_STRING* ip = a2i_IPADDRESS(name.c_str());
    if (ip == nullptr) return false;
    ASN1_OCTET_STRING_free(ip);
    return true;
}

}  // namespace

struct TestCa::State {
    KeyPtr key{nullptr, EVP_PKEY_free};
    CertPtr cert{nullptr, X509_free};
    std::string cert_pem;
    fs::path dir;
    fs::path cert_file;
    fs::path key_file;
};

TestCa::TestCa() : state_(std::make_unique<State>()) {
    state_->key = new_key();
    state_->cert = new_cert("Quorvane Test CA", state_->key.get(), 10L * 24 * 3600);
    X509* cert = state_->cert.get();
    // new_cert leaves the issuer unset; here it is the certificate's own subject, as a self-signed
    // certificate needs.
    X509_set_issuer_name(cert, X509_get_subject_name(cert));
    add_ext(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(cert, cert, NID_subject_key_identifier, "hash");
    // Takes its value from the issuer's subject key identifier. The CA is its own issuer, so that
    // extension goes in first.
    add_ext(cert, cert, NID_authority_key_identifier, "keyid:always");
    check(X509_sign(cert, state_->key.get(), EVP_sha256()) > 0, "signing the CA certificate");
    state_->cert_pem = cert_to_pem(cert);

    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / "quorvane-ca-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so pattern holds the real folder name
    // afterwards; the folder is open to its owner only.
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::fprintf(stderr, "test CA: cannot create a temporary folder\n");
        std::abort();
    }
    state_->dir = pattern;
    state_->cert_file = state_->dir / "ca.pem";
    state_->key_file = state_->dir / "ca.key";
    write_file(state_->cert_file, state_->cert_pem);
    write_file(state_->key_file, key_to_pem(state_->key.get()));
}

TestCa::~TestCa() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(state_->dir, ec);
}

const TestCa& TestCa::shared() {
    // Never destroyed: servers of other static objects may still use it.
    static const TestCa* ca = new TestCa();
    return *ca;
}

const std::string& TestCa::cert_pem() const { return state_->cert_pem; }
const fs::path& TestCa::cert_file() const { return state_->cert_file; }
const fs::path& TestCa::key_file() const { return state_->key_file; }

// Makes a new key on each call, so two servers share only the CA. The first name becomes the
// common name, or localhost when the list is empty. For {"localhost", "*.example.net"} the common
// name is localhost, and only DNS:*.example.net is added to the two fixed alternative names.
TlsIdentity TestCa::issue(const std::vector<std::string>& dns_names) const {
    KeyPtr key = new_key();
    std::string cn = dns_names.empty() ? "localhost" : dns_names.front();
    CertPtr cert = new_cert(cn, key.get(), 10L * 24 * 3600);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(state_->cert.get()));

    std::string san = "DNS:localhost,IP:127.0.0.1";
    for (const auto& name : dns_names) {
        if (name == "localhost" || name == "127.0.0.1") continue;
        san += (is_ip_address(name) ? ",IP:" : ",DNS:") + name;
    }
    add_ext(cert.get(), state_->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert.get(), state_->cert.get(), NID_key_usage, "critical,digitalSignature");
    add_ext(cert.get(), state_->cert.get(), NID_ext_key_usage, "serverAuth");
    add_ext(cert.get(), state_->cert.get(), NID_subject_key_identifier, "hash");
    // Read from the CA certificate's subject key identifier, which lets a client match the leaf to
    // its issuer.
    add_ext(cert.get(), state_->cert.get(), NID_authority_key_identifier, "keyid:always");
    add_ext(cert.get(), state_->cert.get(), NID_subject_alt_name, san);
    check(X509_sign(cert.get(), state_->key.get(), EVP_sha256()) > 0, "signing a leaf certificate");
    return {cert_to_pem(cert.get()), key_to_pem(key.get())};
}

}  // namespace qv::test
