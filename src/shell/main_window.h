#pragma once
// The frameless, transparent main window holding the web view.
#include <functional>

#include <QWebEnginePage>
#include <QWidget>

#include "shell/rules/app_config.h"

class QWebEngineView;
class QWebEngineProfile;

namespace qv::shell {

class VideoLayer;

// Keeps the main frame on the app origin and refuses new windows and device
// permissions: the page has no reason to leave or to reach the camera.
class AppPage : public QWebEnginePage {
public:
    AppPage(QWebEngineProfile* profile, QObject* parent);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                  int line, const QString& source) override;
};

class MainWindow : public QWidget {
public:
    MainWindow(const WindowConfig& config, QWebEngineProfile* profile);

    QWebEngineView* view() const { return view_; }
    AppPage* page() const { return page_; }
    // The background video drawn under the page.
    VideoLayer* video_layer() const { return video_layer_; }

    // Moves the window with the pointer while the left button is held: through
    // the window manager when it can, else by following the pointer.
    void start_dragging();

    // Window events for the page: "focus", "blur", "resized" (with the size).
    std::function<void(const char* event, const QString& payload_json)> on_window_event;

protected:
    void changeEvent(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    Qt::Edges edges_at(const QPoint& global) const;

    WindowConfig config_;
    QWebEngineView* view_;
    AppPage* page_;
    VideoLayer* video_layer_;
    bool edge_cursor_ = false;
    bool manual_move_ = false;
    QPoint move_offset_;
};

}  // namespace qv::shell
