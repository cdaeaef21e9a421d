#include "shell/login_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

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
    view->setPage(page);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);

    if (auto* screen = QGuiApplication::primaryScreen()) {
        QRect r(QPoint(0, 0), size());
        r.moveCenter(screen->availableGeometry().center());
        move(r.topLeft());
    }
    page->load(QUrl(QString::fromStdString(options.url)));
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
