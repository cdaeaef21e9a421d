#include "shell/login_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "shell/web_trust.h"

namespace qv::shell {

namespace {

class LoginPage : public QWebEnginePage {
public:
    LoginPage(QWebEngineProfile* profile, QObject* parent,
              std::function<bool(const std::string&)> on_navigation)
        : QWebEnginePage(profile, parent), on_navigation_(std::move(on_navigation)) {
        connect(this, &QWebEnginePage::featurePermissionRequested, this,
                [this](const QUrl& origin, Feature feature) {
                    setFeaturePermission(origin, feature, PermissionDeniedByUser);
                });
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool main_frame) override {
        if (!main_frame || !on_navigation_) return true;
        return on_navigation_(url.toString(QUrl::FullyEncoded).toStdString());
    }
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }

private:
    std::function<bool(const std::string&)> on_navigation_;
};

// Chromium's "the request was aborted": a navigation this window blocked (the
// redirect page) or one that another replaced; no failure to tell.
constexpr int kAborted = -3;

// Why the sign-in page did not load, in the player's words, or nothing when
// the failure is none to tell (an aborted load, or an HTTP status whose page
// the service sent itself).
QString load_failure_text(const QWebEngineLoadingInfo& info) {
    switch (info.errorDomain()) {
        case QWebEngineLoadingInfo::ConnectionErrorDomain:
        case QWebEngineLoadingInfo::DnsErrorDomain:
            return QStringLiteral("No connection \u2014 the sign-in page could not be reached.");
        case QWebEngineLoadingInfo::CertificateErrorDomain:
        case QWebEngineLoadingInfo::HttpErrorDomain:
        case QWebEngineLoadingInfo::FtpErrorDomain:
            return QStringLiteral("The sign-in page could not be loaded.");
        case QWebEngineLoadingInfo::InternalErrorDomain:
            return info.errorCode() == kAborted ? QString() : QStringLiteral("The sign-in page could not be loaded.");
        case QWebEngineLoadingInfo::NoErrorDomain:
        case QWebEngineLoadingInfo::HttpStatusCodeDomain:
            return {};
    }
    return {};
}

// The window's own page for a sign-in page that did not load: the reason and
// a Retry that loads the sign-in address again (as a plain link, so it takes
// the same way as the first load). The address itself is not shown.
QString load_failure_page(const QString& reason, const QString& url) {
    return QStringLiteral(
               "<!doctype html><html><head><meta charset=\"utf-8\"><title>Sign in with Microsoft</title>"
               "<style>"
               "html,body{height:100%;margin:0}"
               "body{display:flex;flex-direction:column;align-items:center;justify-content:center;gap:20px;"
               "font:15px/1.5 system-ui,sans-serif;background:#10202e;color:#e8eef4;text-align:center;padding:0 32px;"
               "box-sizing:border-box}"
               "p{margin:0;max-width:360px}"
               "a{display:inline-block;padding:9px 26px;border-radius:8px;background:#2f6fa3;color:#fff;"
               "text-decoration:none;font-weight:600}"
               "a:hover{background:#3b82bd}"
               "</style></head><body>"
               "<p class=\"sign-in-failure\">%1</p><a class=\"sign-in-retry\" href=\"%2\">Retry</a>"
               "</body></html>")
        .arg(reason.toHtmlEscaped(), url.toHtmlEscaped());
}

}  // namespace

LoginWindow::LoginWindow(const LoginWindowOptions& options, LoginWindowHandlers handlers,
                         std::function<void()> closed)
    : label_(options.label),
      handlers_(std::move(handlers)),
      closed_(std::move(closed)),
      profile_(new QWebEngineProfile()) {
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QString::fromStdString(options.label));
    setWindowTitle(QString::fromStdString(options.title));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowStaysOnTopHint);
    setFixedSize(options.width, options.height);

    auto* view = new QWebEngineView(this);
    // A closing window's page may still navigate until it is gone; the
    // attempt no longer listens then.
    auto* page = new LoginPage(profile_, view, [this](const std::string& url) {
        if (closing_) return false;
        return handlers_.on_navigation ? handlers_.on_navigation(url) : true;
    });
    // The sign-in pages take the deployment's extra CA as the app's page does.
    honour_extra_ca(page);
    // A sign-in page that cannot be loaded gets this window's own page in
    // the player's words, not the engine's error page with its codes.
    page->settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    const QString sign_in_url = QString::fromStdString(options.url);
    connect(page, &QWebEnginePage::loadingChanged, this, [this, page, sign_in_url](const QWebEngineLoadingInfo& info) {
        if (closing_ || info.status() != QWebEngineLoadingInfo::LoadFailedStatus) return;
        const QString reason = load_failure_text(info);
        if (!reason.isEmpty()) page->setHtml(load_failure_page(reason, sign_in_url));
    });
    view->setPage(page);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);

    if (auto* screen = QGuiApplication::primaryScreen()) {
        QRect r(QPoint(0, 0), size());
        r.moveCenter(screen->availableGeometry().center());
        move(r.topLeft());
    }
    page->load(QUrl(sign_in_url));
}

LoginWindow::~LoginWindow() {
    mark_closed();
    // The page must go before its profile.
    for (auto* child : findChildren<QWebEngineView*>()) delete child;
    delete profile_;
    if (handlers_.on_event) handlers_.on_event(LoginWindowEvent::Destroyed);
}

void LoginWindow::mark_closed() {
    if (closing_) return;
    closing_ = true;
    if (closed_) closed_();
}

void LoginWindow::closeEvent(QCloseEvent* e) {
    // Once asked, the label is free for the next window and asking again does nothing.
    const bool again = closing_;
    mark_closed();
    if (!again && handlers_.on_event) handlers_.on_event(LoginWindowEvent::CloseRequested);
    e->accept();
}

}  // namespace qv::shell
