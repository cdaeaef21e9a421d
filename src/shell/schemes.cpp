/*
 * Registers the two custom URL schemes and answers GET requests on them. An app request is looked
 * up in the table of embedded files, decompressed in memory and sent from a buffer, while an asset
 * request is opened through the scope and streamed from its file descriptor. Each path through a
 * handler ends in one reply or one fail on the job. The device handed to a reply is a child of the
 * job, so it lives as long as the job that reads it.
 */
#include "shell/schemes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QFile>
#include <QUrl>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "shell/rules/app_config.h"

namespace qv::shell {

void register_url_schemes() {
    // Host syntax gives the pages a real origin ("app://localhost"), so local
    // storage, module scripts and secure-context features work.
    QWebEngineUrlScheme app("app");
    app.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    app.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled |
                 QWebEngineUrlScheme::ViewSourceAllowed);
    QWebEngineUrlScheme::registerScheme(app);

    QWebEngineUrlScheme asset("asset");
    asset.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    asset.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(asset);
}

void AppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    if (job->requestMethod() != "GET") return job->fail(QWebEngineUrlRequestJob::RequestDenied);
    const QByteArray path = job->requestUrl().path(QUrl::FullyEncoded).toUtf8();
    auto file = resolve_embedded(table_, std::string_view(path.constData(), path.size()));
    if (!file) return job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    // The table holds the files compressed with Brotli; a failed decode is answered as a failed
    // request, not as a missing file.
    auto bytes = brotli_decode({(*file)->data, (*file)->size}, (*file)->decoded_size);
    if (!bytes) return job->fail(QWebEngineUrlRequestJob::RequestFailed);
    // The type is chosen from the table's key and at most the first 16 decoded bytes, so this has
    // to follow the decoding.
    std::string mime = mime_for((*file)->key, std::string_view(*bytes).substr(0, 16));
    // Only HTML is rewritten to carry the content security policy in its markup. The comparison
    // needs the bare type, so the charset is appended afterwards.
    if (mime == "text/html") {
        *bytes = with_csp_meta(*bytes, kContentSecurityPolicy);
        mime += ";charset=utf-8";
    }
    auto* buffer = new QBuffer(job);
    buffer->setData(QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size())));
    buffer->open(QIODevice::ReadOnly);
    job->reply(QByteArray::fromStdString(mime), buffer);
}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    // Only the app's own pages may read local files.
    if (job->initiator() != QUrl(kAppOrigin))
        return job->fail(QWebEngineUrlRequestJob::RequestDenied);
    if (job->requestMethod() != "GET") return job->fail(QWebEngineUrlRequestJob::RequestDenied);

    const QByteArray encoded = job->requestUrl().path(QUrl::FullyEncoded).toUtf8();
    auto opened = open_asset_file(scope_, std::string_view(encoded.constData(), encoded.size()));
    if (!opened) {
        // Only a missing file is told apart; every other refusal reaches the page as a plain
        // denial.
        return job->fail(opened.error() == ScopeRefusal::NotFound ? QWebEngineUrlRequestJob::UrlNotFound
                                                                  : QWebEngineUrlRequestJob::RequestDenied);
    }
    const int fd = opened->fd;
    auto* file = new QFile(job);
    // With AutoCloseHandle the QFile closes the descriptor once it has opened it. When the open
    // fails, the descriptor still belongs to this method and is closed by hand.
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return job->fail(QWebEngineUrlRequestJob::RequestDenied);
    }
    // Peeking leaves the read position at the start, so the reply still sends these bytes.
    const QByteArray head = file->peek(16);
    const std::string mime =
        mime_for(opened->path.string(), std::string_view(head.constData(), head.size()));
    job->reply(QByteArray::fromStdString(mime), file);
}

}  // namespace qv::shell
