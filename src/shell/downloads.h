#pragma once
// Saves the downloads the main window's page starts into the user's download
// folder (the rules are in shell/rules/downloads.h); every other download is
// cancelled.
#include <QString>

class QWebEngineProfile;
class QWebEnginePage;

namespace qv::shell {

void accept_page_downloads(QWebEngineProfile* profile, QWebEnginePage* main_page, const QString& label);

}  // namespace qv::shell
