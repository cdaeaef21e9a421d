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

// Makes the web engine trust the certificates of `ca_file` as its own roots
// (temporary, in this process's NSS, which the engine verifies with), so a
// service issued from that CA is trusted at the handshake like any other and
// no connection to it fails first. Must run before the web engine starts;
// does nothing without `ca_file`.
void trust_extra_ca();

// Accepts a certificate error on `page` only when the presented chain
// verifies against `ca_file` for the request's host; refuses every other one
// (all of them when there is no `ca_file`).
void honour_extra_ca(QWebEnginePage* page);

}  // namespace qv::shell
