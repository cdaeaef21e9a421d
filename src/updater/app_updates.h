#pragma once
// The update commands' work: the two release channels' manifests on the
// maker's backend, checking and installing through the updater, and the plain
// manifest fetch that the front end reads the running version's release
// notes from. Every call blocks; the commands run them on the blocking pool.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "records/updates.h"
#include "updater/updater.h"

namespace qv {

inline constexpr std::string_view kStableManifestPath = "/api/update-stable.php";
inline constexpr std::string_view kBetaManifestPath = "/api/update-beta.php";

// The channel's manifest address on the maker's backend.
std::string update_manifest_url(bool beta);

// An updater from the configured settings whose one endpoint is the
// channel's manifest. The only place where the channel becomes an address.
std::expected<Updater, std::string> build_updater(bool beta);

// None when the channel offers nothing newer.
std::expected<std::optional<AppUpdateInfo>, std::string> check_for_app_update(bool beta);

// Checks, downloads, verifies and installs; "No update available." when the
// channel offers nothing newer. On success the program folder holds the new
// version and the next start runs it.
std::expected<void, std::string> install_app_update(bool beta);

// One GET of the channel's manifest, read without comparing versions; none
// when the backend answers 204.
std::expected<std::optional<UpdateManifest>, std::string> fetch_update_manifest(bool beta);

}  // namespace qv
