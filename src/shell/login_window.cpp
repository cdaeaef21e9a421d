#include "shell/login_window.h"

#include <chrono>
#include <future>
#include <memory>

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QWidget>

namespace qv::shell {

namespace {

// Every navigation passes the guard before it loads; pop-ups are refused.
class GuardedPage : public QWebEnginePage {
public:
    GuardedPage(QWebEngineProfile* profile, QObject* parent,
                std::function<bool(const std::string&)> guard)
        : QWebEnginePage(profile, parent), guard_(std::move(guard)) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        if (!guard_) return true;
        return guard_(url.toString(QUrl::FullyEncoded).toStdString());
    }
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }

private:
    std::function<bool(const std::string&)> guard_;
};

class LoginWindow : public QWidget {
public:
    LoginWindow(const LoginWindowOptions& options, LoginWindowHandlers handlers, QWebEngineProfile* profile,
                std::function<void()> on_gone)
        : QWidget(nullptr,
                  Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint |
                      Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint),
          on_event_(std::move(handlers.on_event)),
          on_gone_(std::move(on_gone)) {
        setAttribute(Qt::WA_DeleteOnClose);
        setObjectName(QString::fromStdString(options.label));
        setWindowTitle(QString::fromStdString(options.title));
        setFixedSize(options.width, options.height);  // no resizing, no maximizing
        auto* view = new QWebEngineView(this);
        // The page belongs to the view, which goes before the profile does.
        view->setPage(new GuardedPage(profile, view, std::move(handlers.on_navigation)));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect area = screen->availableGeometry();
            move(area.center() - QPoint(options.width / 2, options.height / 2));
        }
        view->setUrl(QUrl(QString::fromStdString(options.url), QUrl::StrictMode));
    }

    ~LoginWindow() override {
        if (on_event_) on_event_(LoginWindowEvent::Destroyed);
        if (on_gone_) on_gone_();
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        if (on_event_) on_event_(LoginWindowEvent::CloseRequested);
        event->accept();  // the close itself is never prevented
    }

private:
    std::function<void(LoginWindowEvent)> on_event_;
    std::function<void()> on_gone_;
};

LoginWindow* find_window(std::string_view label) {
    const QString name = QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size()));
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* lw = dynamic_cast<LoginWindow*>(w); lw && lw->objectName() == name) return lw;
    return nullptr;
}

}  // namespace

LoginWindows::LoginWindows(QObject* gui, const std::filesystem::path& storage_dir) : gui_(gui) {
    profile_ = new QWebEngineProfile(QStringLiteral("microsoft-login"), gui_);
    profile_->setPersistentStoragePath(QString::fromStdString(storage_dir.string()));
    profile_->setCachePath(QString::fromStdString((storage_dir / "cache").string()));
}

LoginWindows::~LoginWindows() {
    std::set<std::string, std::less<>> labels;
    {
        std::lock_guard lock(mutex_);
        labels = open_labels_;
    }
    for (const auto& label : labels)
        if (LoginWindow* w = find_window(label)) delete w;
    delete profile_;
}

std::expected<void, std::string> LoginWindows::open_on_gui(const LoginWindowOptions& options,
                                                           LoginWindowHandlers handlers) {
    {
        std::lock_guard lock(mutex_);
        if (open_labels_.contains(options.label))
            return std::unexpected("a window labelled `" + options.label + "` already exists");
        open_labels_.insert(options.label);
    }
    const QUrl url(QString::fromStdString(options.url), QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))) {
        std::lock_guard lock(mutex_);
        open_labels_.erase(options.label);
        return std::unexpected("the sign-in page address is not a web address");
    }
    auto* w = new LoginWindow(options, std::move(handlers), profile_, [this, label = options.label] {
        std::lock_guard lock(mutex_);
        open_labels_.erase(label);
    });
    w->show();
    w->raise();
    w->activateWindow();
    return {};
}

std::expected<void, std::string> LoginWindows::open(const LoginWindowOptions& options, LoginWindowHandlers handlers) {
    if (QThread::currentThread() == gui_->thread()) return open_on_gui(options, std::move(handlers));
    auto done = std::make_shared<std::promise<std::expected<void, std::string>>>();
    auto answer = done->get_future();
    QMetaObject::invokeMethod(
        gui_, [this, options, handlers = std::move(handlers), done]() mutable {
            done->set_value(open_on_gui(options, std::move(handlers)));
        },
        Qt::QueuedConnection);
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        return std::unexpected(std::string("the window system did not answer"));
    return answer.get();
}

bool LoginWindows::close(std::string_view label) {
    {
        std::lock_guard lock(mutex_);
        if (!open_labels_.contains(label)) return false;
    }
    QMetaObject::invokeMethod(
        gui_, [this, label = std::string(label)] {
            if (LoginWindow* w = find_window(label)) w->close();
        },
        Qt::QueuedConnection);
    return true;
}

}  // namespace qv::shell
