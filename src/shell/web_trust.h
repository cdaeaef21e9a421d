#pragma once
// The web view honours the endpoints' deployment hooks as the native HTTP
// client does: `resolve` / `connect_to` become the web engine's host-resolver
// rules, and `ca_file` decides the certificates the engine did not trust.
class QWebEnginePage;

namespace qv::shell {

// Adds the host-resolver rules to QTWEBENGINE_CHROMIUM_FLAGS. Must run before
// the web engine starts (before the QApplication is made); does nothing
// without hooks.
void apply_host_resolver_rules();

// Accepts a certificate error on `page` only when the presented chain
// verifies against `ca_file` for the request's host; refuses every other one
// (all of them when there is no `ca_file`).
void honour_extra_ca(QWebEnginePage* page);

}  // namespace qv::shell
