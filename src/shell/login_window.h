#pragma once
// The sign-in window: an external page in a plain framed window. It has its
// own throw-away profile, no bridge and none of the app's schemes, so the
// pages it shows can reach nothing of the program. Like the app's page it
// takes a certificate the engine refused only when the chain verifies
// against the endpoints' `ca_file`. A sign-in page that cannot be loaded is
// replaced by the window's own page, the reason in the player's words and a
// Retry, instead of the engine's error page.
#include <functional>

#include <QWidget>

#include "port/shell.h"

class QWebEngineProfile;

namespace qv::shell {

class LoginWindow : public QWidget {
public:
    // `closed` runs once, when the window is asked to close or destroyed
    // unasked, whichever comes first.
    LoginWindow(const LoginWindowOptions& options, LoginWindowHandlers handlers, std::function<void()> closed);
    ~LoginWindow() override;

    const std::string& label() const { return label_; }

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void mark_closed();

    std::string label_;
    LoginWindowHandlers handlers_;
    std::function<void()> closed_;
    bool closing_ = false;
    QWebEngineProfile* profile_;
};

}  // namespace qv::shell
