#include "shell/web_trust.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QByteArray>
#include <QSslCertificate>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>

#include <cert.h>
#include <certdb.h>
#include <nss.h>

#include "net/endpoints.h"
#include "net/web_view_hooks.h"

namespace qv::shell {

namespace {
constexpr const char* kChromiumFlags = "QTWEBENGINE_CHROMIUM_FLAGS";
}  // namespace

void apply_host_resolver_rules() {
    const auto ep = endpoints();
    const std::string rules = host_resolver_rules(ep->resolve, ep->connect_to);
    if (rules.empty()) return;
    const char* current = std::getenv(kChromiumFlags);
    const std::string flags = with_host_resolver_rules(current ? current : "", rules);
    ::setenv(kChromiumFlags, flags.c_str(), 1);
}

void trust_extra_ca() {
    const std::string ca_file = endpoints()->ca_file;
    if (ca_file.empty()) return;
    auto certs = ca_file_certificates(ca_file);
    if (!certs) {
        std::fprintf(stderr, "[shell] the engine does not trust the extra CA: %s\n", certs.error().c_str());
        return;
    }
    // The engine's own start of NSS finds it started (NSS_Init* is idempotent)
    // and keeps these roots; without a database the engine then reads no
    // user store, which a start with an extra CA (tests, deployments) wants.
    if (NSS_NoDB_Init(nullptr) != SECSuccess) {
        std::fprintf(stderr, "[shell] the engine does not trust the extra CA: NSS did not start\n");
        return;
    }
    CERTCertTrust trust{};
    CERT_DecodeTrustString(&trust, "C,,");
    for (std::string& der : *certs) {
        SECItem item{siDERCertBuffer, reinterpret_cast<unsigned char*>(der.data()), static_cast<unsigned>(der.size())};
        // Held for the process's life: a temporary certificate is known to
        // NSS while a reference to it lives.
        CERTCertificate* cert = CERT_NewTempCertificate(CERT_GetDefaultCertDB(), &item, nullptr, PR_FALSE, PR_TRUE);
        if (cert == nullptr || CERT_ChangeCertTrust(CERT_GetDefaultCertDB(), cert, &trust) != SECSuccess)
            std::fprintf(stderr, "[shell] the engine does not trust a certificate of %s\n", ca_file.c_str());
    }
}

void honour_extra_ca(QWebEnginePage* page) {
    QObject::connect(page, &QWebEnginePage::certificateError, page, [](QWebEngineCertificateError e) {
        const std::string ca_file = endpoints()->ca_file;
        // Without the hook the engine's own refusal stands, as it always did.
        if (ca_file.empty()) {
            e.rejectCertificate();
            return;
        }
        std::vector<std::string> chain;
        for (const QSslCertificate& cert : e.certificateChain()) {
            const QByteArray der = cert.toDer();
            chain.emplace_back(der.constData(), static_cast<std::size_t>(der.size()));
        }
        const std::string host = e.url().host().toStdString();
        auto verdict = verify_chain_with_ca_file(chain, host, ca_file);
        if (verdict) {
            e.acceptCertificate();
            return;
        }
        std::fprintf(stderr, "[shell] refused the certificate of %s: %s (%s)\n", host.c_str(),
                     verdict.error().c_str(), e.description().toUtf8().constData());
        e.rejectCertificate();
    });
}

}  // namespace qv::shell
