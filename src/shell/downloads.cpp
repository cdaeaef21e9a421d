/*
 * Decides for each download a profile reports whether it is cancelled or saved. The handler checks
 * the asking page and the download rules, reserves a file under a cleaned name, points the
 * download at that file and accepts it. A second handler, on the download itself, removes the
 * reserved file if the download fails while the file is still empty.
 */
#include "shell/downloads.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include <QPointer>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include "platform/paths.h"
#include "shell/rules/downloads.h"

namespace qv::shell {

namespace {

void refuse(QWebEngineDownloadRequest* download, const std::string& why) {
    std::fprintf(stderr, "[shell] download refused: %s\n", why.c_str());
    download->cancel();
}

}  // namespace

void accept_page_downloads(QWebEngineProfile* profile, QWebEnginePage* main_page, const QString& label) {
    QPointer<QWebEnginePage> page(main_page);
    QObject::connect(
        profile, &QWebEngineProfile::downloadRequested, main_page,
        [page, label](QWebEngineDownloadRequest* download) {
            const bool from_main = page && download->page() == page.data();
            const std::string url = download->url().toString().toStdString();
            // The order matters: from_main is tested first, so page->url() is not reached through
            // a null pointer.
            if (!from_main || download->isSavePageDownload() ||
                !download_allowed(label.toStdString(), page->url().toString().toStdString(), url)) {
                refuse(download, "not from the app page: " + url);
                return;
            }
            const std::filesystem::path dir = paths::download_dir();
            const std::string name = sanitize_download_name(download->suggestedFileName().toStdString());
            auto reserved = reserve_download_file(dir, name);
            if (!reserved) {
                refuse(download, reserved.error());
                return;
            }
            // The web engine writes a part file beside it and renames it over
            // the empty file reserved here.
            download->setDownloadDirectory(QString::fromStdString(dir.string()));
            // Takes the name that was reserved, not the suggested one, because the engine has to
            // write over that very file.
            download->setDownloadFileName(QString::fromStdString(reserved->filename().string()));
            // A copy for the handler below, which outlives the local reserved.
            const std::filesystem::path target = *reserved;
            QObject::connect(download, &QWebEngineDownloadRequest::stateChanged, download,
                             [target](QWebEngineDownloadRequest::DownloadState state) {
                                 if (state != QWebEngineDownloadRequest::DownloadCancelled &&
                                     state != QWebEngineDownloadRequest::DownloadInterrupted)
                                     return;
                                 // A failed download leaves no empty file behind.
                                 std::error_code ec;
                                 // A failed size query sets ec and does not return 0, so a missing
                                 // file is left alone, and so is one that already has content.
                                 if (std::filesystem::file_size(target, ec) == 0 && !ec)
                                     std::filesystem::remove(target, ec);
                             });
            download->accept();
        });
}

}  // namespace qv::shell
