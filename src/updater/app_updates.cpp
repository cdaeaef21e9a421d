/*
 * Turns the channel flag into a manifest address and either hands it to a newly built updater or
 * fetches the manifest directly. Failures travel up as error texts, while "nothing there" is an
 * empty optional inside a successful result, so callers must test both layers. No state is kept
 * between calls.
 */
#include "updater/app_updates.h"

#include "net/download.h"
#include "net/endpoints.h"
#include "net/http_client.h"

namespace qv {

std::string update_manifest_url(bool beta) {
    return endpoints()->backend_base + std::string(beta ? kBetaManifestPath : kStableManifestPath);
}

std::expected<Updater, std::string> build_updater(bool beta) {
    UpdaterSettings settings = configured_updater_settings();
    // Replaces whatever endpoints the settings brought, so the updater cannot fall back to the
    // other channel.
    settings.endpoints = {update_manifest_url(beta)};
    return Updater::build(std::move(settings));
}

std::expected<std::optional<AppUpdateInfo>, std::string> check_for_app_update(bool beta) {
    auto updater = build_updater(beta);
    if (!updater) return std::unexpected(updater.error());
    auto update = updater->check();
    if (!update) return std::unexpected(update.error());
    if (!*update) return std::optional<AppUpdateInfo>{};
    return AppUpdateInfo{(*update)->version, (*update)->body};
}

std::expected<void, std::string> install_app_update(bool beta) {
    auto updater = build_updater(beta);
    if (!updater) return std::unexpected(updater.error());
    // Checks again instead of reusing an earlier result, so the version installed may be newer
    // than the one shown before.
    auto update = updater->check();
    if (!update) return std::unexpected(update.error());
    if (!*update) return std::unexpected(std::string("No update available."));
    // The front end shows an undetermined progress meanwhile.
    return updater->download_and_install(**update, {});
}

std::expected<std::optional<UpdateManifest>, std::string> fetch_update_manifest(bool beta) {
    http::Request req;
    req.url = update_manifest_url(beta);
    // A stalled backend must not keep the front end's request open forever.
    req.timeout = kManifestTimeout;
    // Bounds the size of the reply, as the timeout bounds its duration.
    req.max_body_bytes = kMaxManifestBytes;
    auto reply = http::send(req);
    if (!reply) return std::unexpected(reply.error());
    // Must come before the parse, as a 204 carries no body and would fail as JSON.
    if (reply->status == 204) return std::optional<UpdateManifest>{};
    if (!reply->ok()) return std::unexpected("Update manifest request failed: " + http_status_phrase(reply->status));
    auto manifest = parse_update_manifest_json(reply->body);
    if (!manifest) return std::unexpected(http::undecodable_body_text(manifest.error()));
    return std::optional<UpdateManifest>(std::move(*manifest));
}

}  // namespace qv
