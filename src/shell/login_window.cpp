#include "shell/login_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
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

}  // namespace

LoginWindow::LoginWindow(const LoginWindowOptions& options, LoginWindowHandlers handlers)
    : label_(options.label), handlers_(std::move(handlers)), profile_(new QWebEngineProfile()) {
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QString::fromStdString(options.label));
    setWindowTitle(QString::fromStdString(options.title));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowStaysOnTopHint);
    setFixedSize(options.width, options.height);

    auto* view = new QWebEngineView(this);
    auto* page = new LoginPage(profile_, view, handlers_.on_navigation);
    // The sign-in pages take the deployment's extra CA as the app's page does.
    honour_extra_ca(page);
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
    // The page must go before its profile.
    for (auto* child : findChildren<QWebEngineView*>()) delete child;
    delete profile_;
    if (handlers_.on_event) handlers_.on_event(LoginWindowEvent::Destroyed);
}

void LoginWindow::closeEvent(QCloseEvent* e) {
    if (handlers_.on_event) handlers_.on_event(LoginWindowEvent::CloseRequested);
    e->accept();
}

}  // namespace qv::shell
