/*
 * Carries an update from a manifest request to swapped program folders, passing results by value:
 * check() yields an Update, download() turns it into a package file, and install() verifies that
 * file before handing it to install_program_package. The version parser near the top serves both
 * check() and the trusted-comment test, so a manifest and a signature are judged by the same
 * ordering. The program path and the path to restart are process-wide and share one mutex, while a
 * second mutex lets one folder swap run at a time. Failures travel back as text meant for the
 * user.
 */
#include "updater/updater.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>

#include "runtime/app_version.h"
#include "net/download.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "platform/archive.h"
#include "platform/base64.h"
#include "platform/os_error.h"
#include "platform/part_files.h"
#include "platform/paths.h"
#include "platform/store_file.h"
#include "platform/unique_fd.h"
#include "platform/utf8.h"
#include "records/json.h"
#include "updater/minisign.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

// The manifest as the updater reads it.
struct PackageEntry {
    std::string url;
    std::string signature;
};
// Filled from the JSON reply by the Record specialisation below. The keys of `platforms` are
// platform names such as kUpdaterPlatform, and update_from picks a single entry from it.
struct ChannelManifest {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::map<std::string, PackageEntry> platforms;
};

}  // namespace
}  // namespace qv

namespace qv::json {
// The unnamed namespace is closed before this point because a specialisation must be declared in a
// namespace that encloses its template.
template <>
struct Record<PackageEntry> {
    static constexpr std::string_view name = "PackageEntry";
    static const std::vector<FieldDef<PackageEntry>>& fields() {
        static const std::vector<FieldDef<PackageEntry>> f{
            field("url", &PackageEntry::url),
            field("signature", &PackageEntry::signature),
        };
        return f;
    }
};
template <>
struct Record<ChannelManifest> {
    static constexpr std::string_view name = "ChannelManifest";
    static const std::vector<FieldDef<ChannelManifest>>& fields() {
        // Built on the first call and shared afterwards. A manifest without "platforms" still
        // parses, with an empty map, so a manifest that is not newer is accepted as it is, and a
        // newer one fails later in update_from with a message naming the platform.
        static const std::vector<FieldDef<ChannelManifest>> f{
            field("version", &ChannelManifest::version),
            optional("notes", &ChannelManifest::notes, WriteNone::AsNull),
            optional("pub_date", &ChannelManifest::pub_date, WriteNone::AsNull),
            defaulted("platforms", &ChannelManifest::platforms, {}),
        };
        return f;
    }
};
}  // namespace qv::json

namespace qv {

namespace {

bool is_https_address(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (url.size() <= scheme.size() || url.substr(0, scheme.size()) != scheme) return false;
    const std::string_view rest = url.substr(scheme.size());
    return rest.front() != '/' && rest.find_first_of(" \t\r\n") == std::string_view::npos;
}

// ---------------------------------------------------------------- versions

struct SemVer {
    // Major, minor and patch, in that order, so that comparing from index 0 upwards gives the
    // precedence.
    std::uint64_t core[3]{};
    // The pre-release identifiers, empty for a release. They are views into the text given to
    // parse_semver, so that text must outlive the SemVer.
    std::vector<std::string_view> pre;
};

bool is_numeric(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Refuses leading zeros ("01") but takes "0" itself. The limit of 18 digits keeps the largest
// value, 999999999999999999, well inside 64 bits, so std::stoull cannot throw for range.
std::optional<std::uint64_t> number(std::string_view s) {
    if (!is_numeric(s) || (s.size() > 1 && s[0] == '0') || s.size() > 18) return std::nullopt;
    return std::stoull(std::string(s));
}

// Keeps empty pieces, which lets callers notice misplaced dots: "1..2" gives "1", "" and "2", and
// an empty text gives one empty piece. The result therefore has at least one element.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> out;
    for (;;) {
        const size_t dot = s.find('.');
        out.push_back(s.substr(0, dot));
        if (dot == std::string_view::npos) return out;
        s.remove_prefix(dot + 1);
    }
}

bool is_identifier(std::string_view s) {
    return !s.empty() &&
           s.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-") ==
               std::string_view::npos;
}

// Cuts the text from the right: build metadata first, then the pre-release, then the three core
// numbers. For "1.2.0-rc.1+b7" it checks and drops "b7", keeps "rc" and "1" as pre-release
// identifiers, and parses "1.2.0".
std::optional<SemVer> parse_semver(std::string_view text) {
    // The plus sign has to be handled before the dash, since metadata may contain dashes: in
    // "1.0.0+a-b" the dash starts no pre-release.
    if (const size_t plus = text.find('+'); plus != std::string_view::npos) {
        for (auto id : split_dots(text.substr(plus + 1)))
            if (!is_identifier(id)) return std::nullopt;
        text = text.substr(0, plus);
    }
    SemVer v;
    // Only the first dash separates, so "1.0.0-rc-1" has the single identifier "rc-1". A trailing
    // dash, as in "1.0.0-", leaves one empty identifier and is refused.
    if (const size_t dash = text.find('-'); dash != std::string_view::npos) {
        v.pre = split_dots(text.substr(dash + 1));
        for (auto id : v.pre)
            if (!is_identifier(id) || (is_numeric(id) && !number(id))) return std::nullopt;
        text = text.substr(0, dash);
    }
    const auto core = split_dots(text);
    if (core.size() != 3) return std::nullopt;
    for (int i = 0; i < 3; ++i) {
        auto n = number(core[i]);
        if (!n) return std::nullopt;
        v.core[i] = *n;
    }
    return v;
}

// Expects identifiers that parse_semver accepted. Numeric ones then have no leading zeros, so the
// shorter is the smaller and equal lengths compare as text: "9" sorts before "10" by size, and
// "10" before "12" by characters. No conversion to a number is needed.
int compare_identifiers(std::string_view a, std::string_view b) {
    const bool na = is_numeric(a), nb = is_numeric(b);
    if (na && nb) {
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    } else if (na != nb) {
        return na ? -1 : 1;  // numeric identifiers sort first
    }
    return a < b ? -1 : a > b ? 1 : 0;
}

// ---------------------------------------------------------------- program path

std::mutex g_program_mutex;
// The program file, empty until program_path() first resolves it or a test sets it. Read and
// written under g_program_mutex, as is g_restart.
std::optional<fs::path> g_program;
std::optional<fs::path> g_restart;

// Numbers the package files of this process, so two downloads in one run do not write to the same
// name.
std::atomic<std::uint64_t> g_package_counter{0};

// Turns a manifest already known to be newer into an Update. The signature is only decoded from
// Base64 here; its format and validity are tested in install(), once there is a package to check
// it against.
std::expected<Update, std::string> update_from(const ChannelManifest& m) {
    auto it = m.platforms.find(std::string(kUpdaterPlatform));
    if (it == m.platforms.end())
        return std::unexpected("The update manifest offers no package for " + std::string(kUpdaterPlatform) + ".");
    if (!is_https_address(it->second.url))
        return std::unexpected("The update package address is not an https address: " +
                               http::redact_url(it->second.url));
    auto signature = base64::decode(it->second.signature);
    if (!signature) return std::unexpected("The update package's signature is not Base64: " + signature.error());
    return Update{std::string(kAppVersion), m.version, m.notes, m.pub_date, it->second.url, std::move(*signature)};
}

// The staging folder an install unpacks into, beside the program folder.
std::string staging_prefix(const fs::path& folder) { return "." + folder.filename().string() + ".update-"; }

// Staging folders of installs that were killed half-way (each is locked
// while its install runs, see platform/part_files.h).
void remove_stale_staging(const fs::path& program) {
    const fs::path folder = program.parent_path();
    const std::string prefix = staging_prefix(folder);
    (void)remove_stale_parts(folder.parent_path(), [&](std::string_view name) {
        // The suffix must be digits only, as the process id appended by install_program_package
        // is. For a folder "app", ".app.update-4711" qualifies, while ".app.update-" and
        // ".app.update-old" are left alone.
        return name.starts_with(prefix) && name.size() > prefix.size() &&
               name.find_first_not_of("0123456789", prefix.size()) == std::string_view::npos;
    });
}

// A comment quoted in an error, cut short when it is long.
std::string quoted_comment(std::string_view comment) {
    constexpr size_t kShown = 120;
    // The cut counts bytes and can fall inside a multi-byte character, so utf8_lossy is applied
    // after it.
    std::string text(comment.substr(0, kShown));
    if (comment.size() > kShown) text += "\u2026";
    return "\"" + utf8_lossy(text) + "\"";
}

}  // namespace

std::string update_trusted_comment(std::string_view version, std::string_view platform) {
    return "quorvane " + std::string(version) + " " + std::string(platform);
}

std::expected<void, std::string> check_update_trusted_comment(std::string_view comment,
                                                              std::string_view offered_version,
                                                              std::string_view running_version) {
    constexpr std::string_view product = "quorvane ";
    const size_t space = comment.rfind(' ');
    // "quorvane linux-x86_64" has its last space at index 8, inside the prefix. Without the test
    // against the prefix length the subtraction would wrap around; with it the version is empty
    // and the comment is refused below.
    const std::string_view version =
        comment.starts_with(product) && space >= product.size() ? comment.substr(product.size(), space - product.size())
                                                                 : std::string_view();
    const std::string_view platform = space == std::string_view::npos ? std::string_view() : comment.substr(space + 1);
    // A space left in the version means extra words or doubled spaces. Comparing the version with
    // itself serves as a validity test, since compare_semver gives no value for a malformed one.
    if (version.empty() || platform.empty() || version.find(' ') != std::string_view::npos ||
        !compare_semver(version, version))
        return std::unexpected("The update package's signature does not name its version and platform (its trusted "
                               "comment is " + quoted_comment(comment) + "), so it is not installed.");
    if (platform != kUpdaterPlatform)
        return std::unexpected("The update package was built for " + quoted_comment(platform) + ", not for " +
                               std::string(kUpdaterPlatform) + ", so it is not installed.");
    // Compared as text, not by precedence, so build metadata counts here: "1.4.0+a" does not stand
    // in for "1.4.0".
    if (version != offered_version)
        return std::unexpected("The update package is version " + std::string(version) +
                               ", but the update offers version " + std::string(offered_version) +
                               ", so it is not installed.");
    // A running version that cannot be parsed gives no order, and the fallback 0 then refuses the
    // package.
    if (compare_semver(version, running_version).value_or(0) <= 0)
        return std::unexpected("The update package is version " + std::string(version) +
                               ", which is not newer than the running version " + std::string(running_version) +
                               ", so it is not installed.");
    return {};
}

// Returns -1, 0 or 1. The core numbers decide first, then the pre-release identifiers one by one:
// 1.4.0-rc.2 is below 1.4.0-rc.10, which is below 1.4.0.
std::optional<int> compare_semver(std::string_view a, std::string_view b) {
    auto x = parse_semver(a), y = parse_semver(b);
    if (!x || !y) return std::nullopt;
    for (int i = 0; i < 3; ++i)
        if (x->core[i] != y->core[i]) return x->core[i] < y->core[i] ? -1 : 1;
    // With equal cores, the side without a pre-release is the newer one, and two plain releases
    // are equal.
    if (x->pre.empty() || y->pre.empty()) return x->pre.empty() == y->pre.empty() ? 0 : x->pre.empty() ? 1 : -1;
    for (size_t i = 0; i < x->pre.size() && i < y->pre.size(); ++i)
        if (int c = compare_identifiers(x->pre[i], y->pre[i]); c != 0) return c;
    // All shared identifiers are equal here, so the longer list wins: "alpha" is below "alpha.1".
    if (x->pre.size() == y->pre.size()) return 0;
    return x->pre.size() < y->pre.size() ? -1 : 1;
}

// The settings are returned unchecked; Updater::build() refuses them when the address is not https
// or the key cannot be decoded.
UpdaterSettings configured_updater_settings() {
    const auto ep = endpoints();
    return UpdaterSettings{{ep->backend_base + "/api/update-stable.php"}, ep->updater_public_key, "quiet"};
}

std::expected<Updater, std::string> Updater::build(UpdaterSettings settings) {
    // check() relies on this: with no endpoint its loop would not run and it would return an empty
    // error text.
    if (settings.endpoints.empty()) return std::unexpected(std::string("The updater has no endpoint."));
    for (const auto& url : settings.endpoints)
        if (!is_https_address(url))
            return std::unexpected("The updater's endpoint must be an https address: " + http::redact_url(url));
    // The decoded key is dropped, as this only makes a bad setting fail early. install() decodes
    // the text again when it needs the key.
    if (auto key = decode_minisign_public_key(settings.pubkey); !key)
        return std::unexpected("The updater's public key is unusable: " + key.error());
    return Updater(std::move(settings));
}

// Asks the endpoints in order until one settles the matter. Failed requests, error statuses and
// unreadable manifests move on to the next address, and only the last such error is reported. A
// 204 or a readable manifest ends the search, even when the manifest's version or package entry is
// unusable.
std::expected<std::optional<Update>, std::string> Updater::check() const {
    remove_stale_staging(program_path());
    std::string last_error;
    for (const auto& url : settings_.endpoints) {
        http::Request req;
        req.url = url;
        req.headers = {{"User-Agent", std::string(kDownloadUserAgent)}, {"Accept", "application/json"}};
        req.timeout = kManifestTimeout;
        req.max_body_bytes = kMaxManifestBytes;
        auto reply = http::send(req);
        if (!reply) {
            last_error = "Could not check for updates: " + reply.error();
            continue;
        }
        if (reply->status == 204) return std::optional<Update>{};
        if (!reply->ok()) {
            last_error = "Could not check for updates: the update server answered " + http_status_phrase(reply->status) + ".";
            continue;
        }
        auto manifest = json::from_text<ChannelManifest>(reply->body);
        if (!manifest) {
            last_error = "The update manifest could not be read: " + manifest.error();
            continue;
        }
        auto order = compare_semver(manifest->version, kAppVersion);
        if (!order)
            return std::unexpected("The update manifest's version \"" + manifest->version +
                                   "\" is not a semantic version.");
        // Equal versions and older ones both count as no update, so a channel that was set back to
        // an earlier release does not cause a downgrade.
        if (*order <= 0) return std::optional<Update>{};
        auto update = update_from(*manifest);
        if (!update) return std::unexpected(update.error());
        return std::optional<Update>(std::move(*update));
    }
    return std::unexpected(last_error);
}

// Streams the package to disk and returns its path without verifying anything; install() does
// that. Once the file name is chosen, failures go through `fail`, which removes a partial file.
std::expected<fs::path, std::string> Updater::download(const Update& update, const DownloadEvents& events) const {
    const fs::path dir = paths::local_app_data_dir() / "updates";
    if (auto r = create_dirs(dir); !r) return std::unexpected("The update package could not be stored: " + r.error());
    // Packages of earlier runs that were never installed go now.
    const std::string own = "package-" + std::to_string(::getpid()) + "-";
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (!e.path().filename().string().starts_with(own)) fs::remove_all(e.path(), ec);
    const fs::path file = dir / (own + std::to_string(++g_package_counter));
    auto fail = [&](std::string why) -> std::expected<fs::path, std::string> {
        fs::remove(file, ec);
        return std::unexpected("The update could not be downloaded: " + why);
    };
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) return fail(os_error_text(errno));

    http::Request req;
    req.url = update.download_url;
    req.headers = {{"User-Agent", std::string(kDownloadUserAgent)}};
    req.max_body_bytes = kMaxPackageBytes;
    std::uint64_t received = 0;
    std::optional<long> refused_status;
    std::string write_error;
    http::StreamHandlers handlers;
    // Runs before any data is stored. Returning false stops the transfer, and the status is kept
    // so that the error can name it.
    handlers.on_head = [&](const http::Response& head) {
        if (!head.ok()) {
            refused_status = head.status;
            return false;
        }
        if (events.started) events.started(head.content_length());
        return true;
    };
    handlers.on_data = [&](std::string_view chunk) {
        // write() may take only part of a chunk: if it accepts 10000 of 16384 bytes, the loop goes
        // round again with the remaining 6384. An interrupted call is simply repeated.
        for (std::string_view rest = chunk; !rest.empty();) {
            const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                write_error = os_error_text(errno);
                return false;
            }
            rest.remove_prefix(static_cast<size_t>(n));
        }
        received += chunk.size();
        // Reports the length of this chunk, not the running total, and only after the whole chunk
        // has been written.
        if (events.progress) events.progress(chunk.size());
        return true;
    };
    auto reply = http::send_streaming(req, handlers);
    // The causes noted by the handlers are tested before the reply's own error, so a full disk or
    // a 404 is reported as such and not as a broken-off transfer.
    if (!write_error.empty()) return fail(write_error);
    if (refused_status) return fail("the server answered " + http_status_phrase(*refused_status) + ".");
    if (!reply) return fail(reply.error());
    if (received == 0) return fail("the package is empty.");
    // Errors of delayed writes can surface as late as here. release() gives up ownership before
    // close(), so the destructor does not close the descriptor a second time; if fsync() fails,
    // the destructor still closes it.
    if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0) return fail(os_error_text(errno));
    if (events.finished) events.finished();
    return file;
}

std::expected<void, std::string> Updater::install(const Update& update, const fs::path& package) const {
    // Removes the package on every return path below, successful or not, so a caller cannot retry
    // install() with the same file.
    struct RemovePackage {
        const fs::path& file;
        ~RemovePackage() {
            std::error_code ec;
            fs::remove(file, ec);
        }
    } remove_package{package};
    // The order is fixed: the signature is verified over the file, then its trusted comment is
    // read, and only then is the archive opened.
    auto key = decode_minisign_public_key(settings_.pubkey);
    if (!key) return std::unexpected("The updater's public key is unusable: " + key.error());
    auto signature = parse_minisign_signature(update.signature);
    if (!signature) return std::unexpected(signature.error());
    if (auto ok = verify_minisign_file(package, *signature, *key); !ok) return ok;
    // Only the verified comment counts: it binds the package to a version
    // and a platform, so an old signed package cannot pass for a new one.
    if (auto ok = check_update_trusted_comment(signature->trusted_comment, update.version, kAppVersion); !ok)
        return ok;
    return install_program_package(package, program_path());
}

std::expected<void, std::string> Updater::download_and_install(const Update& update,
                                                               const DownloadEvents& events) const {
    // Tested here to spare a long download that could not be installed. install_program_package
    // repeats the test, as it can be called directly and the folder may change meanwhile.
    if (auto w = check_program_folder_replaceable(program_path()); !w) return w;
    auto package = download(update, events);
    if (!package) return std::unexpected(package.error());
    return install(update, *package);
}

// ---------------------------------------------------------------- installing

fs::path program_path() {
    std::lock_guard lock(g_program_mutex);
    // The link is read once and remembered because it follows the running file: after a swap it
    // would lead to the set-aside folder, and a second update would replace the wrong one. If it
    // cannot be read, the link's own path is used.
    if (!g_program) {
        std::error_code ec;
        fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        g_program = ec ? fs::path("/proc/self/exe") : exe;
    }
    return *g_program;
}

std::optional<fs::path> program_to_restart() {
    std::lock_guard lock(g_program_mutex);
    return g_restart;
}

// Passing none empties the cached path, so the next program_path() reads the link again.
void set_program_path_for_tests(std::optional<fs::path> program) {
    std::lock_guard lock(g_program_mutex);
    g_program = std::move(program);
    g_restart.reset();
}

std::expected<void, std::string> check_program_folder_replaceable(const fs::path& program) {
    const fs::path folder = program.parent_path();
    // The parent must be writable too, because the staging folder is created there and the renames
    // change its entries.
    for (const fs::path& dir : {folder, folder.parent_path()})
        if (::access(dir.c_str(), W_OK) != 0) {
            // Saved at once, since building the message could change errno.
            const int err = errno;
            return std::unexpected("The update cannot be installed: the program folder " + path_text(folder) +
                                   " cannot be written (" + os_error_text(err) +
                                   "). A program installed by the system's package manager is updated by it.");
        }
    if (!path_exists(folder / kProgramFolderMarker))
        return std::unexpected("The update cannot be installed: the program folder " + path_text(folder) +
                               " is not the program's own (it holds no \"" + std::string(kProgramFolderMarker) +
                               "\" file), so it is not replaced.");
    return {};
}

// For /opt/app/prog in process 4711, the package is unpacked into /opt/.app.update-4711, checked,
// flushed and exchanged with /opt/app, and the previous folder ends up as /opt/.app.old. Up to the
// exchange nothing in /opt/app is touched.
std::expected<void, std::string> install_program_package(const fs::path& package, const fs::path& program) {
    static std::mutex one_at_a_time;  // they would share the staging folder
    std::lock_guard install_lock(one_at_a_time);
    if (auto w = check_program_folder_replaceable(program); !w) return w;
    const fs::path folder = program.parent_path();
    const fs::path parent = folder.parent_path();
    const std::string name = folder.filename().string();
    // Placed in the same parent so that the swap can be a plain rename, which does not work across
    // file systems.
    const fs::path staging = parent / (staging_prefix(folder) + std::to_string(::getpid()));
    const fs::path old = parent / ("." + name + ".old");
    std::error_code ec;
    remove_stale_staging(program);
    fs::remove_all(staging, ec);
    auto fail = [&](std::string why) -> std::expected<void, std::string> {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        return std::unexpected(std::move(why));
    };
    // mkdir() also fails when the name still exists, so the archive is not unpacked over leftovers
    // that could not be removed.
    if (::mkdir(staging.c_str(), 0755) != 0)
        return fail("The update could not be unpacked beside " + path_text(folder) + ": " + os_error_text(errno));
    // Until it is swapped in or removed, a check by another process leaves it.
    const PartLock staging_lock = PartLock::hold(staging);
    if (auto r = extract_archive_strict(package, staging, {.limits = {.max_entries = kMaxPackageEntries}}); !r)
        return fail("The update package could not be unpacked: " + r.error());

    // A folder without a runnable program would leave nothing to start, and
    // one without the marker could not be updated again.
    struct stat st {};
    const fs::path new_program = staging / program.filename();
    // lstat() does not follow links, so a symbolic link under the program's name is refused. The
    // name must match the running program's file name, because the restart uses the same path.
    if (::lstat(new_program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR))
        return fail("The update package holds no program file \"" + path_text(program.filename()) + "\".");
    if (::lstat((staging / kProgramFolderMarker).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail("The update package holds no \"" + std::string(kProgramFolderMarker) + "\" file.");
    // Flushes the file system holding the staging folder before the swap, so that a power loss
    // afterwards does not leave the program's name on files whose contents never reached the disk.
    if (UniqueFd d(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); !d || ::syncfs(d.get()) != 0)
        return fail("The unpacked update could not be written to disk: " + os_error_text(errno));

    // The previous update's old folder goes now; the current one is kept
    // until the new one stands in its place.
    fs::remove_all(old, ec);
    // The exchange is atomic: the folder's path leads to either the old or the new program at
    // every moment. Only errors meaning that the exchange is unsupported lead to the two-rename
    // way; others, such as a denied permission, end the install.
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, folder.c_str(), RENAME_EXCHANGE) == 0) {
        // The old program now sits at the staging name.
        if (::rename(staging.c_str(), old.c_str()) != 0) fs::remove_all(staging, ec);
    } else if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
        // No atomic exchange on this file system: two renames, undone when
        // the second fails.
        if (::rename(folder.c_str(), old.c_str()) != 0)
            return fail("The update could not replace " + path_text(folder) + ": " + os_error_text(errno));
        // Between the two renames no folder stands at the program's path. If this one fails, the
        // old folder is moved back before the error is returned.
        if (::rename(staging.c_str(), folder.c_str()) != 0) {
            // Kept for the message, because the rename that restores the old folder may overwrite
            // errno.
            const int err = errno;
            ::rename(old.c_str(), folder.c_str());
            return fail("The update could not replace " + path_text(folder) + ": " + os_error_text(err));
        }
    } else {
        return fail("The update could not replace " + path_text(folder) + ": " + os_error_text(errno));
    }
    std::lock_guard lock(g_program_mutex);
    // Set only after a completed swap, so program_to_restart() stays empty after a failed install.
    g_restart = program;
    return {};
}

}  // namespace qv
