#pragma once
// The sign-in window: an external page in a plain framed window. It has its
// own throw-away profile, no bridge and none of the app's schemes, so the
// pages it shows can reach nothing of the program.
#include <QWidget>

#include "port/shell.h"

class QWebEngineProfile;

namespace qv::shell {

class LoginWindow : public QWidget {
public:
    LoginWindow(const LoginWindowOptions& options, LoginWindowHandlers handlers);
    ~LoginWindow() override;

    const std::string& label() const { return label_; }

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    std::string label_;
    LoginWindowHandlers handlers_;
    QWebEngineProfile* profile_;
};

}  // namespace qv::shell
