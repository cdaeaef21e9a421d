/*
 * Fetches a Java runtime for one major version and puts it in that major's runtime folder.
 * install_java_runtime asks the release service for a package description, downloads the archive
 * it links to, compares length and hash, unpacks through extract_java_archive, runs the result
 * once and renames the folder into place. All work before the rename happens in a staging folder
 * beside the final one, so the order of steps matters: the old runtime is deleted only after the
 * new one has started and reported the right major.
 */
#include "game/java_install.h"

#include "platform/text_format.h"
#include <memory>

#include "game/cache_dirs.h"
#include "net/download.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "platform/archive.h"
#include "platform/os_error.h"
#include "platform/path_component.h"
#include "platform/digest.h"
#include "platform/store_file.h"
#include "platform/utf8.h"
#include "records/json.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

// Applies to the release query only; the archive itself goes through download_with_retries, which
// is not given this limit.
constexpr std::chrono::seconds kAdoptiumTimeout{30};

}  // namespace

// With strip_top an entry such as "jdk-21/bin/java" lands at dest/bin/java, the first place
// java_exe_in looks. Unsafe entries are skipped instead of failing the whole archive.
std::expected<void, std::string> extract_java_archive(const fs::path& archive, const fs::path& dest, bool strip_top) {
    return extract_archive_strict(archive, dest,
                                  {.limits = {.max_entry_bytes = kMaxJavaEntryBytes, .max_entries = kMaxJavaEntries},
                                   .strip_top = strip_top,
                                   .skip_unsafe = true});
}

std::string adoptium_release_url(uint32_t major) {
    return qv::format("{}/v3/assets/latest/{}/hotspot?os={}&architecture={}&image_type=jre",
                       endpoints()->adoptium_api_base, major, kAdoptiumOs, kAdoptiumArch);
}

std::expected<JavaSelection, std::string> install_java_runtime(const LaunchLogSink& log, uint32_t major) {
    log(qv::format("  No Java {} found locally — downloading…", major));
    const fs::path final_dir = java_runtime_dir(major);
    const fs::path parent = final_dir.parent_path();
    // The staging folder is built from the parent, so an empty one would put it relative to the
    // working directory.
    if (parent.empty()) return std::unexpected(std::string("Invalid Java runtime directory."));
    if (auto r = create_dirs(parent); !r) return std::unexpected(r.error());
    // Staging is a sibling of the final folder so that one rename can activate it. The leading dot
    // also keeps it out of scans for names starting with "java-".
    const fs::path staging = parent / qv::format(".java-{}.installing", major);
    // What an interrupted install left here goes first, or its files would mix with the newly
    // unpacked ones.
    if (path_exists(staging))
        if (auto r = remove_dir_with_retries(staging, 5); !r) return std::unexpected(r.error());
    if (auto r = create_dirs(staging); !r) return std::unexpected(r.error());

    // Every failure from here to a found executable leaves no staging folder.
    auto fail = [&](std::string message) -> std::expected<JavaSelection, std::string> {
        (void)remove_dir_with_retries(staging, 3);
        return std::unexpected(std::move(message));
    };

    const std::string url = adoptium_release_url(major);
    log("  Adoptium API: " + url);
    log.progress(qv::format("Fetching Java {} download URL...", major), 0.92f);

    http::Request req;
    req.url = url;
    req.headers = {{"User-Agent", std::string(kDownloadUserAgent)}};
    req.timeout = kAdoptiumTimeout;
    auto resp = http::send(req);
    if (!resp) return fail("Adoptium API unreachable: " + resp.error());
    if (!resp->ok()) return fail("Adoptium API returned an error: " + http::status_error_text(resp->status, url));
    auto releases = json::from_text<std::vector<json::Value>>(resp->body);
    if (!releases) return fail("Invalid Adoptium API response: " + releases.error());
    if (releases->empty()) return fail("Adoptium API: no releases found");

    // The pointers taken below point into releases, which has to outlive the last use of link.
    const json::Value& first = releases->front();
    const json::Value* package = nullptr;
    if (first.is_object())
        if (auto b = first.find("binary"); b != first.end() && b->is_object())
            if (auto p = b->find("package"); p != b->end() && p->is_object()) package = &*p;
    // Answers null both when the package object is absent and when the key is, so each reader
    // below needs one check only.
    auto member = [&](const char* key) -> const json::Value* {
        if (!package) return nullptr;
        auto it = package->find(key);
        return it == package->end() ? nullptr : &*it;
    };
    const json::Value* link = member("link");
    if (!link || !link->is_string()) return fail("Adoptium API: download URL missing");
    // Only names the local archive file. The name from the reply replaces it when it passes as a
    // single path component, because it becomes part of a path below.
    std::string name = "jre21.tar.gz";
    if (auto n = member("name"); n && n->is_string() && check_path_component(n->get<std::string>()))
        name = n->get<std::string>();
    // Zero stands for an unknown size: a missing, negative or non-numeric value leaves it, and the
    // length comparison is then skipped.
    uint64_t size = 0;
    if (auto s = member("size"); s && s->is_number_unsigned()) size = s->get<uint64_t>();
    std::optional<std::string> checksum;
    if (auto c = member("checksum"); c && c->is_string() && !c->get_ref<const std::string&>().empty()) {
        std::string text = c->get<std::string>();
        // The hash comparison below is on exact text, so letter case is evened out here.
        for (auto& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        checksum = std::move(text);
    }

    // Bytes to binary megabytes: 52428800 / 1048576 gives 50.
    const double mb = static_cast<double>(size) / 1048576.0;
    log(qv::format("  Download: {} ({:.0f} MB)", name, mb));
    log.progress(qv::format("Downloading Java {} JRE ({:.0f} MB)...", major, mb), 0.93f);

    const fs::path archive = staging / "download" / name;
    if (auto r = download_with_retries(link->get_ref<const std::string&>(), archive); !r)
        return fail("Java download failed: " + r.error());
    std::error_code ec;
    const uint64_t length = fs::file_size(archive, ec);
    if (ec) return fail("Could not inspect downloaded Java archive: " + os_error_text(ec));
    // Length is compared before the hash, so a cut-off download gets its own message and needs no
    // hashing.
    if (size > 0 && length != size) {
        fs::remove(archive, ec);
        return fail(qv::format("Java download was incomplete (received {} of {} bytes).", length, size));
    }
    if (checksum) {
        // An archive that cannot be read counts as a mismatch and shows as "unreadable" in the
        // message.
        auto actual = file_sha256_hex(archive);
        if (!actual || *actual != *checksum) {
            fs::remove(archive, ec);
            return fail(qv::format("Java download failed its SHA-256 check (expected {}, got {}).", *checksum,
                                    actual.value_or("unreadable")));
        }
    }
    log(qv::format("  Download complete: {:.1f} MB", static_cast<double>(length) / 1048576.0));

    log.progress(qv::format("Extracting Java {} JRE...", major), 0.96f);
    log("  Extracting to: " + path_text(staging));
    if (auto r = extract_java_archive(archive, staging, true); !r) return fail("Java extraction failed: " + r.error());
    // The archive lies inside the staging folder and would otherwise move along into the installed
    // runtime. Failing to delete it does not stop the install.
    fs::remove(archive, ec);

    auto exe = java_exe_in(staging);
    if (!exe) return fail("Java executable not found after extraction in: " + path_text(staging));
    log("  Java installed: " + path_text(*exe));
    // Running the unpacked Java shows that it starts on this machine, which length and hash cannot
    // tell.
    auto probed = probe_java_version(path_text(*exe));
    if (!probed) return fail(qv::format("Downloaded Java {} could not be executed or verified.", major));
    // Must be the exact major, not merely a compatible one, because the final folder carries the
    // major in its name.
    if (*probed != major)
        return fail(qv::format("Downloaded Java runtime has unexpected version {} (expected {}).", *probed, major));

    // A rename cannot replace a folder that still has content, so the previous runtime is removed
    // first.
    if (path_exists(final_dir))
        if (auto r = remove_dir_with_retries(final_dir, 5); !r) return std::unexpected(r.error());
    fs::rename(staging, final_dir, ec);
    if (ec)
        return std::unexpected(qv::format("Could not activate the downloaded Java runtime ({}): {}",
                                           path_text(final_dir), os_error_text(ec)));
    // The path found earlier points into the staging folder, which no longer exists under that
    // name, so the executable is looked up again.
    auto installed = java_exe_in(final_dir);
    if (!installed) return std::unexpected("Java executable not found after installation in: " + path_text(final_dir));
    log(qv::format("  Installed: {} (Java {})", path_text(*installed), *probed));
    return JavaSelection{path_text(*installed), "local", *probed};
}

}  // namespace qv
