#pragma once
// The two custom schemes of the web view: app:// serves the embedded front
// end, asset:// serves local files inside the asset scope.
#include <span>

#include <QWebEngineUrlSchemeHandler>

#include "shell/rules/asset_open.h"
#include "shell/rules/asset_scope.h"
#include "shell/rules/embedded_assets.h"

namespace qv::shell {

inline constexpr char kAppOrigin[] = "app://localhost";

// Must run before the QApplication is created.
void register_url_schemes();

class AppSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    AppSchemeHandler(std::span<const EmbeddedFile> table, QObject* parent = nullptr)
        : QWebEngineUrlSchemeHandler(parent), table_(table) {}
    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    std::span<const EmbeddedFile> table_;
};

class AssetSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    AssetSchemeHandler(const AssetScope& scope, QObject* parent = nullptr)
        : QWebEngineUrlSchemeHandler(parent), scope_(scope) {}
    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    const AssetScope& scope_;
};

}  // namespace qv::shell
