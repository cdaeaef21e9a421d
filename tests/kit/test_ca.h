#pragma once
// A throw-away certificate authority, made fresh at test time (nothing of it
// lives in the repository). It signs leaf certificates for the fake HTTPS
// server; a client trusts them once the CA's PEM file is its extra CA file.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qv::test {

// A server's certificate and private key, both PEM text.
struct TlsIdentity {
    std::string cert_pem{};
    std::string key_pem{};
};

class TestCa {
public:
    // Makes a new CA (EC P-256 key, self-signed, valid from an hour ago for
    // ten days) and writes "ca.pem" (certificate) and "ca.key" (key) into a
    // fresh temporary folder that the destructor removes. Aborts the test
    // binary with a message when OpenSSL fails: nothing can be tested then.
    TestCa();
    ~TestCa();
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;

    // One CA shared by the whole test binary, made on first use.
    static const TestCa& shared();

    // The CA certificate as PEM and the file that holds it (the value for the
    // endpoints' `ca_file`).
    const std::string& cert_pem() const;
    const std::filesystem::path& cert_file() const;
    const std::filesystem::path& key_file() const;

    // A leaf certificate for a server. Its subject alternative names are
    // always DNS:localhost and IP:127.0.0.1, plus every name in `dns_names`
    // (e.g. "resources.example.net"; "*.example.net" works too).
    TlsIdentity issue(const std::vector<std::string>& dns_names = {}) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace qv::test
