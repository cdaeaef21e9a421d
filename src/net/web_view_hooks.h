#pragma once
// The endpoints' deployment hooks (`ca_file`, `resolve`, `connect_to`) in the
// forms the web view needs: a decision on a certificate the web engine did
// not trust, and the engine's host-resolver rules. Both leave a production
// start (no hooks) exactly as it was: nothing is accepted, no rule is made.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// Whether the chain a server presented (leaf first; each certificate DER or
// PEM) verifies against the CA certificates of `ca_file` alone, for `host`
// (a DNS name or an IP address, as in the URL). The system's CAs play no
// part: the web engine already tried those. An empty `ca_file` trusts
// nothing. The error says why the chain was refused.
std::expected<void, std::string> verify_chain_with_ca_file(const std::vector<std::string>& chain,
                                                           std::string_view host,
                                                           const std::filesystem::path& ca_file);

// The certificates of `ca_file` (PEM, one or more), each as DER bytes; an
// error when the file cannot be read or holds none.
std::expected<std::vector<std::string>, std::string> ca_file_certificates(const std::filesystem::path& ca_file);

// Chromium host-resolver rules for the libcurl-style `resolve` entries
// ("host:port:address", the port kept) and `connect_to` entries
// ("host:port:connect-host:connect-port"): "MAP host:port address, ...".
// Empty when both lists are.
std::string host_resolver_rules(const std::vector<std::string>& resolve,
                                const std::vector<std::string>& connect_to);

// `flags` (a QTWEBENGINE_CHROMIUM_FLAGS value) with the rules added as a
// quoted --host-resolver-rules switch. Unchanged when `rules` is empty or the
// flags already carry such a switch (a restart inherits its own, a caller's
// own switch wins).
std::string with_host_resolver_rules(std::string_view flags, std::string_view rules);

}  // namespace qv
