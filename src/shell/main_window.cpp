/*
 * Shows the app's page in a top-level window, reports focus and size changes through
 * on_window_event, and does the moving and resizing that a frameless window needs. AppPage keeps
 * the main frame on the app scheme, denies feature requests and opens no further windows.
 * MainWindow builds the view, the page and the video layer, then filters the events of the whole
 * application. start_dragging() first asks the window system to move the window; if that fails it
 * sets manual_move_, and eventFilter() moves the window while the left button is held.
 */
#include "shell/main_window.h"

#include <cstdio>

#include <QApplication>
#include <QCursor>
#include <QCloseEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QWindow>

#include "shell/video_layer.h"

namespace qv::shell {

namespace {

// Width, in logical pixels, of the strip inside each window edge where a press starts a resize.
constexpr int kResizeBorder = 6;

// The 32 x 32 window icon: the product's mark drawn at run time.
QIcon window_icon() {
    QImage img(32, 32, QImage::Format_RGBA8888);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0x1f, 0x8f, 0x5f));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(1, 1, 30, 30), 7, 7);
    p.setPen(QPen(Qt::white, 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(QPointF(11, 8), QPointF(11, 24));
    p.drawLine(QPointF(22, 8), QPointF(12, 16));
    p.drawLine(QPointF(13, 16), QPointF(22, 24));
    p.end();
    return QIcon(QPixmap::fromImage(img));
}

}  // namespace

AppPage::AppPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
    connect(this, &QWebEnginePage::featurePermissionRequested, this,
            [this](const QUrl& origin, Feature feature) {
                setFeaturePermission(origin, feature, PermissionDeniedByUser);
            });
}

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool main_frame) {
    // Frames inside the page may load any address; only the main frame is held to the app scheme.
    if (!main_frame) return true;
    return url.scheme() == QLatin1String("app");
}

QWebEnginePage* AppPage::createWindow(WebWindowType) { return nullptr; }

void AppPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                       int, const QString&) {
    // The page's log lines also reach standard output, where the native logs go.
    const char* tag = level == ErrorMessageLevel ? "[web:error]" : "[web]";
    std::fprintf(stdout, "%s %s\n", tag, message.toUtf8().constData());
    // Standard output is usually block-buffered when it is not a terminal, so without the flush
    // these lines would arrive late.
    std::fflush(stdout);
}

// The page and the video layer are built with view_, so the class must declare view_ before them:
// members are initialised in declaration order.
MainWindow::MainWindow(const WindowConfig& config, QWebEngineProfile* profile)
    : config_(config),
      view_(new QWebEngineView(this)),
      page_(new AppPage(profile, view_)),
      video_layer_(new VideoLayer(view_)) {
    setObjectName(QString::fromStdString(config.label));
    setWindowTitle(QString::fromStdString(config.title));
    setWindowIcon(window_icon());
    Qt::WindowFlags flags = Qt::Window;
    if (!config.decorations) flags |= Qt::FramelessWindowHint;
    flags |= Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;
    if (config.maximizable) flags |= Qt::WindowMaximizeButtonHint;
    setWindowFlags(flags);
    if (config.transparent) {
        setAttribute(Qt::WA_TranslucentBackground);
        page_->setBackgroundColor(Qt::transparent);
    }
    setMinimumSize(config.min_width, config.min_height);
    resize(config.width, config.height);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    view_->setPage(page_);
    // Also fires on a reload, so videos opened for the old document do not stay over the new one.
    connect(page_, &QWebEnginePage::loadStarted, video_layer_, [this] { video_layer_->close_videos(); });
    view_->setContextMenuPolicy(Qt::NoContextMenu);
    // Files dropped on the window reach the page's own drag-and-drop events.
    view_->setAcceptDrops(true);

    if (config.center) {
        if (auto* screen = QGuiApplication::primaryScreen()) {
            QRect r(QPoint(0, 0), size());
            r.moveCenter(screen->availableGeometry().center());
            move(r.topLeft());
        }
    }
    // Installed on the application because Qt delivers mouse events to the web view's inner
    // widgets, not to this window. The filter therefore sees other windows' events too and has to
    // sort them out.
    qApp->installEventFilter(this);
}

void MainWindow::changeEvent(QEvent* e) {
    if (e->type() == QEvent::ActivationChange && on_window_event)
        on_window_event(isActiveWindow() ? "focus" : "blur", "null");
    QWidget::changeEvent(e);
}

// Closing the main window ends the program, also while a sign-in window is open.
void MainWindow::closeEvent(QCloseEvent* e) {
    QWidget::closeEvent(e);
    if (e->isAccepted()) QCoreApplication::quit();
}

void MainWindow::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    video_layer_->resized();
    if (on_window_event) {
        // Qt's sizes are logical; the event reports device pixels cut to whole numbers. A width of
        // 1001 at a ratio of 1.5 is sent as 1501.
        const double f = devicePixelRatioF();
        on_window_event("resized", QString("{\"width\":%1,\"height\":%2}")
                                       .arg(static_cast<int>(width() * f))
                                       .arg(static_cast<int>(height() * f)));
    }
}

void MainWindow::start_dragging() {
    if (windowHandle() && windowHandle()->startSystemMove()) return;
    // The manual move lasts only while the left button is down, so there is nothing to start once
    // it is up.
    if (!(QGuiApplication::mouseButtons() & Qt::LeftButton)) return;
    manual_move_ = true;
    // The distance from the frame's corner to the pointer stays fixed during the move. Pointer
    // (500, 300) and corner (400, 280) give (100, 20); a pointer at (510, 300) then puts the
    // corner at (410, 280).
    move_offset_ = QCursor::pos() - frameGeometry().topLeft();
}

// Two edges are set together at a corner: in an 800 x 600 window the point (3, 597) gives left and
// bottom, since 3 < 6 and 597 >= 594. A maximized or full-screen window has no resize edges.
Qt::Edges MainWindow::edges_at(const QPoint& global) const {
    if (isMaximized() || isFullScreen()) return {};
    const QPoint p = mapFromGlobal(global);
    Qt::Edges edges;
    if (p.x() < kResizeBorder) edges |= Qt::LeftEdge;
    if (p.x() >= width() - kResizeBorder) edges |= Qt::RightEdge;
    if (p.y() < kResizeBorder) edges |= Qt::TopEdge;
    if (p.y() >= height() - kResizeBorder) edges |= Qt::BottomEdge;
    return edges;
}

// Without a native frame the edges are ours: the border strip shows resize
// cursors and a press there hands the resize to the window manager.
bool MainWindow::eventFilter(QObject* watched, QEvent* e) {
    const auto type = e->type();
    // No zooming the interface with Ctrl and the wheel.
    if (type == QEvent::Wheel && (static_cast<QWheelEvent*>(e)->modifiers() & Qt::ControlModifier)) {
        auto* w = qobject_cast<QWidget*>(watched);
        if (w && w->window() == this) return true;
    }
    if (type != QEvent::MouseMove && type != QEvent::MouseButtonPress &&
        type != QEvent::MouseButtonRelease)
        return QWidget::eventFilter(watched, e);
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w || w->window() != this) return QWidget::eventFilter(watched, e);
    auto* me = static_cast<QMouseEvent*>(e);
    if (manual_move_) {
        if (type == QEvent::MouseMove && (me->buttons() & Qt::LeftButton)) {
            move(me->globalPosition().toPoint() - move_offset_);
            return true;
        }
        // Reached on a release, a press or a move without the left button, so a release that was
        // missed cannot leave the window stuck to the pointer.
        manual_move_ = false;
    }
    if (type == QEvent::MouseButtonRelease) return false;
    if (!config_.resizable || config_.decorations) return false;
    const Qt::Edges edges = edges_at(me->globalPosition().toPoint());
    if (e->type() == QEvent::MouseMove) {
        if (edges) {
            Qt::CursorShape shape = Qt::SizeAllCursor;
            if (edges == Qt::LeftEdge || edges == Qt::RightEdge) shape = Qt::SizeHorCursor;
            else if (edges == Qt::TopEdge || edges == Qt::BottomEdge) shape = Qt::SizeVerCursor;
            else if (edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge))
                shape = Qt::SizeFDiagCursor;
            else shape = Qt::SizeBDiagCursor;
            // The page sets its own cursors; only an override shows above it.
            if (edge_cursor_) QGuiApplication::changeOverrideCursor(shape);
            else QGuiApplication::setOverrideCursor(shape);
            // setOverrideCursor() pushes onto a stack. The flag allows one push per stay on the
            // border, with later shapes replacing it, so the single restore below takes it off
            // again.
            edge_cursor_ = true;
        } else if (edge_cursor_) {
            QGuiApplication::restoreOverrideCursor();
            edge_cursor_ = false;
        }
        return false;
    }
    // The press is withheld from the page only when the window system takes over the resize;
    // otherwise it goes on as a normal click.
    if (edges && me->button() == Qt::LeftButton && windowHandle() &&
        windowHandle()->startSystemResize(edges))
        return true;
    return false;
}

}  // namespace qv::shell
