#pragma once
// The program's updater: reads a release channel's manifest, compares its
// version with the running one, downloads the package for this platform,
// verifies its minisign signature against the configured public key and
// installs it.
//
// The package is a tarball of the whole program folder (the folder holding
// the running executable and the marker file kProgramFolderMarker). Installing unpacks it into a fresh folder beside
// that one, checks that it holds the program file, and only then swaps the
// two folders by renames; the previous folder stays beside as
// ".<folder>.old" until the next update. A package that does not verify is
// never unpacked, and a failure at any step leaves the installed program as
// it was. The running process goes on from the previous files; the next
// start (see program_to_restart) runs the new ones.
//
// The manifest, beside `version` and `notes`:
//   "pub_date": text (optional),
//   "platforms": {"linux-x86_64": {"url": https address of the tarball,
//                                  "signature": Base64 of the ".minisig" file}}
// The signature's trusted comment (signed with the package, see
// update_trusted_comment) names the version and the platform the package
// was built as, so a package of an older release, or of another machine,
// cannot be offered under a newer manifest entry.
// Every call blocks; run it on the blocking pool.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// The manifest's key for this machine's packages.
#if defined(__aarch64__)
inline constexpr std::string_view kUpdaterPlatform = "linux-aarch64";
#else
inline constexpr std::string_view kUpdaterPlatform = "linux-x86_64";
#endif

// The trusted comment every package's signature carries:
// "quorvane <version> <platform>", single spaces, nothing else.
std::string update_trusted_comment(std::string_view version, std::string_view platform = kUpdaterPlatform);

// Accepts a (verified) trusted comment only when it is update_trusted_comment
// of `offered_version` for this platform and that version is newer than
// `running_version`; else the reason, for the user.
std::expected<void, std::string> check_update_trusted_comment(std::string_view comment,
                                                              std::string_view offered_version,
                                                              std::string_view running_version);

// The whole manifest request; a manifest is small, so a stalled one is dead.
inline constexpr std::chrono::seconds kManifestTimeout{30};
inline constexpr std::uint64_t kMaxManifestBytes = 1 << 20;
inline constexpr std::uint64_t kMaxPackageBytes = 1ull << 31;
// Most entries a package may hold: the program folder is a few dozen files
// (a few thousand with its own libraries bundled).
inline constexpr std::uint64_t kMaxPackageEntries = 10'000;

// What the updater starts from: the configured endpoints (manifest
// addresses, tried in order), the public key (Base64 of the minisign key
// file) and the install mode, which only names how an installer presents
// itself; here every install is the same quiet folder swap.
struct UpdaterSettings {
    std::vector<std::string> endpoints;
    std::string pubkey;
    std::string install_mode = "quiet";
};

// The stable manifest of the maker's backend, the endpoints' public key and
// the install mode "quiet".
UpdaterSettings configured_updater_settings();

// A newer version found by a check.
struct Update {
    std::string current_version;
    std::string version;
    std::optional<std::string> body;  // the release notes
    std::optional<std::string> date;  // the manifest's "pub_date"
    std::string download_url;
    std::string signature;  // the ".minisig" text
};

struct DownloadEvents {
    // Once, before the first byte, with the declared length when there is one.
    std::function<void(std::optional<std::uint64_t> content_length)> started;
    std::function<void(std::size_t chunk_length)> progress;
    std::function<void()> finished;
};

class Updater {
public:
    // Refuses an endpoint that is not an https address and a public key that
    // is not a minisign key.
    static std::expected<Updater, std::string> build(UpdaterSettings settings);

    // None when the manifest's version is not newer than the running one (or
    // the server answers 204); an error when no endpoint gives a manifest, or
    // a newer manifest has no package for this platform.
    std::expected<std::optional<Update>, std::string> check() const;

    // Fetches the package into a file of the cache folder and returns it.
    std::expected<std::filesystem::path, std::string> download(const Update& update,
                                                               const DownloadEvents& events) const;

    // Verifies `package` against the update's signature and swaps it in. The
    // package file is removed afterwards, also on failure.
    std::expected<void, std::string> install(const Update& update, const std::filesystem::path& package) const;

    // download, then install; fails before downloading when the program
    // folder cannot be written.
    std::expected<void, std::string> download_and_install(const Update& update, const DownloadEvents& events) const;

private:
    explicit Updater(UpdaterSettings settings) : settings_(std::move(settings)) {}
    UpdaterSettings settings_;
};

// Semantic-version order (build metadata ignored); none when either text is
// not a semantic version.
std::optional<int> compare_semver(std::string_view a, std::string_view b);

// The running program file, resolved once per process before anything moves.
std::filesystem::path program_path();
// After an installed update: the program file to start again (the same path,
// now holding the new program); none before.
std::optional<std::filesystem::path> program_to_restart();

// Marks a folder as the program's own, the only kind an update replaces
// whole: a program started from a shared folder (/usr/bin, ~/.local/bin)
// must never have that folder swapped for a package. Every package carries
// it at its top.
inline constexpr std::string_view kProgramFolderMarker = ".quorvane-folder";

// Fails, naming the folder, when the program folder or its parent cannot be
// written (a program installed by a system package) or the folder does not
// hold the marker.
std::expected<void, std::string> check_program_folder_replaceable(const std::filesystem::path& program);

// Unpacks `package` beside the folder of `program` and swaps it in.
std::expected<void, std::string> install_program_package(const std::filesystem::path& package,
                                                         const std::filesystem::path& program);

// Test seam: the program file whose folder updates replace (none: the running
// one again). Also forgets an installed update.
void set_program_path_for_tests(std::optional<std::filesystem::path> program);

}  // namespace qv
