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
    auto bytes = brotli_decode({(*file)->data, (*file)->size}, (*file)->decoded_size);
    if (!bytes) return job->fail(QWebEngineUrlRequestJob::RequestFailed);
    std::string mime = mime_for((*file)->key, std::string_view(*bytes).substr(0, 16));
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

    // asset://localhost/<percent-encoded absolute path>; an unencoded path works too.
    const QByteArray encoded = job->requestUrl().path(QUrl::FullyEncoded).toUtf8();
    auto decoded = percent_decode(std::string_view(encoded.constData(), encoded.size()).substr(
        encoded.startsWith('/') ? 1 : 0));
    if (!decoded || decoded->find('\0') != std::string::npos)
        return job->fail(QWebEngineUrlRequestJob::RequestDenied);
    std::string path = *decoded;
    if (!path.starts_with('/')) path.insert(path.begin(), '/');

    auto allowed = scope_.check(path);
    if (!allowed) {
        return job->fail(allowed.error() == ScopeRefusal::NotFound
                             ? QWebEngineUrlRequestJob::UrlNotFound
                             : QWebEngineUrlRequestJob::RequestDenied);
    }
    // The canonical path is opened without following a link, and must still be
    // the file that was checked: a swap after the check cannot redirect the read.
    const int fd = ::open(allowed->path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st{};
    if (fd < 0) return job->fail(QWebEngineUrlRequestJob::RequestDenied);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<unsigned long long>(st.st_dev) != allowed->device ||
        static_cast<unsigned long long>(st.st_ino) != allowed->inode) {
        ::close(fd);
        return job->fail(QWebEngineUrlRequestJob::RequestDenied);
    }
    auto* file = new QFile(job);
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return job->fail(QWebEngineUrlRequestJob::RequestDenied);
    }
    const QByteArray head = file->peek(16);
    const std::string mime =
        mime_for(allowed->path.string(), std::string_view(head.constData(), head.size()));
    job->reply(QByteArray::fromStdString(mime), file);
}

}  // namespace qv::shell
