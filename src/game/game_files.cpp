/*
 * Prepares the files of one game version for a launch, as a chain of steps that each hand their
 * result to later ones. The manifest entry leads to the version JSON, whose merged details then
 * name the client jar, the libraries, the asset index and through it the asset objects. Files
 * named with a SHA-1 are reused from disk when they pass their check and fetched with
 * download_verified otherwise. Each step logs through the sink and returns its first error as
 * text, which ends that step. Progress values rise along the chain, from 0.06 at the client jar to
 * 0.91 when the assets are done.
 */
#include "game/game_files.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include "game/launch_log.h"
#include "game/libraries.h"
#include "game/required_java.h"
#include "game/version_files.h"
#include "net/download.h"
#include "net/endpoints.h"
#include "platform/digest.h"
#include "platform/path_component.h"
#include "platform/store_file.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

// A cached file is used when its SHA-1 matches; otherwise it is fetched.
std::expected<std::string, std::string> cached_or_downloaded_text(const LaunchLogSink& log, const fs::path& file,
                                                                  const std::string& url, const std::string& sha1,
                                                                  std::string_view cached_line, bool log_saved) {
    // The digest is checked before the text is read, so a damaged or outdated file takes the
    // download path and is replaced. Both paths return what is on disk, not a copy held from the
    // download.
    if (file_sha1_matches(file, sha1)) {
        log(std::string(cached_line));
        return read_file(file);
    }
    log("  GET " + url);
    if (auto r = download_verified(url, file, sha1); !r) return std::unexpected(r.error());
    auto text = read_file(file);
    if (text && log_saved) log("  Saved: " + std::to_string(text->size()) + " bytes");
    return text;
}

// Position of item `i` within one step's part of the progress bar. With base 0.10, span 0.40, i =
// 10 and n = 40 it gives 0.20. `n` must not be zero, and since `i` stops at n - 1 the end of the
// span is not reached here.
float share(float base, float span, size_t i, size_t n) {
    return base + span * static_cast<float>(i) / static_cast<float>(n);
}

// Objects are grouped by the first two digits of their hash: one starting with "ab" is found under
// "ab/", followed by the whole hash. The local objects folder uses the same layout.
std::string asset_url(const std::string& hash) {
    return endpoints()->asset_objects_base + "/" + hash.substr(0, 2) + "/" + hash;
}

}  // namespace

// Only builds paths under `app_data`; nothing is created on disk here.
GameFolders game_folders(const fs::path& app_data) {
    GameFolders f;
    f.app_data = app_data;
    f.versions = app_data / "versions";
    f.libraries = app_data / "libraries";
    f.assets = app_data / "assets";
    f.asset_indexes = f.assets / "indexes";
    f.asset_objects = f.assets / "objects";
    f.natives = app_data / "natives";
    return f;
}

void LaunchLogSink::operator()(std::string line) const { launch_log(shell, lines, std::move(line)); }
void LaunchLogSink::progress(std::string_view message, float value) const {
    emit_launch_progress(shell, message, value);
}
void LaunchLogSink::section(std::string_view header) const {
    (*this)("");
    (*this)(std::string(header));
}

// Answers where the version's JSON is to be found, from the network or, when the service is
// unreachable, from what is stored. In the second case the network's error text travels along in
// the result, and its presence tells launch_step_version_json that the manifest was not fresh.
std::expected<ManifestStep, std::string> launch_step_version_manifest(const LaunchLogSink& log,
                                                                      const GameFolders& folders,
                                                                      std::string_view version_id) {
    log("  GET " + version_manifest_url());
    auto manifest = fetch_version_manifest_for_launch();
    if (!manifest) {
        auto& failure = manifest.error();
        // Only an unreachable service opens the way to stored files; any other manifest failure
        // ends the step here.
        if (!failure.unreachable) return std::unexpected(std::move(failure.text));
        auto stored = stored_manifest_entry(folders.app_data, version_id, failure.text);
        // The network's text is passed in and comes back unchanged when the stored side has no
        // error of its own to add, so it is returned once and not logged twice.
        if (!stored && stored.error() == failure.text) return std::unexpected(std::move(failure.text));
        // The network's text stays in the log beside a refused stored file.
        log("  " + failure.text);
        if (!stored) return std::unexpected(std::move(stored.error()));
        log("  Version manifest unreachable: starting " + std::string(version_id) + " from its stored files");
        // The text is moved out only in return statements, because the comparison and the log line
        // above still read it.
        return ManifestStep{std::move(*stored), std::move(failure.text)};
    }
    log("  " + std::to_string(manifest->versions.size()) + " versions in manifest");
    auto entry = find_manifest_entry(*manifest, version_id);
    if (!entry) return std::unexpected(entry.error());
    log("  Version-URL: " + entry->url);
    return ManifestStep{std::move(*entry), std::nullopt};
}

// Turns the manifest entry into the details the later steps work from, with inherited metadata
// merged in and the natives folders laid out.
std::expected<PreparedVersion, std::string> launch_step_version_json(const LaunchLogSink& log,
                                                                     const GameFolders& folders,
                                                                     const ManifestStep& manifest,
                                                                     std::string_view version_id) {
    const ManifestEntry& entry = manifest.entry;
    auto file = version_json_path(folders.app_data, version_id);
    if (!file) return std::unexpected(file.error());
    log("  Path: " + file->string());
    auto text = cached_or_downloaded_text(log, *file, entry.url, entry.sha1, "  Status: cached", true);
    if (!text) return std::unexpected(text.error());
    // A digest is remembered only when it came from a manifest fetched in this launch, not when
    // the entry itself was taken from stored files.
    if (!manifest.unreachable_manifest) remember_checked_version_file(*file, entry.sha1);
    auto parsed = parse_version_details_json(*text);
    if (!parsed) return std::unexpected(parsed.error());
    // Read before `parsed` is moved into the merge, after which the field can no longer be relied
    // on.
    const bool inherits = parsed->inheritsFrom.has_value();
    auto merged = load_version_with_inheritance(std::move(*parsed), manifest.unreachable_manifest);
    if (!merged) return std::unexpected(merged.error());
    if (inherits) log("  Merged inherited version metadata");

    PreparedVersion out;
    out.version = std::move(*merged);
    // Taken from the merged version, so that arguments inherited from a parent count too. The
    // folders are made from this layout, and the library step later extracts into the same one.
    out.natives_layout = native_path_jvm_args(out.version);
    out.natives_dir = folders.natives_dir(version_id);
    out.natives_target = natives_target_dir(out.natives_dir, out.natives_layout);
    if (auto r = ensure_natives_dirs(out.natives_dir, out.natives_layout); !r) return std::unexpected(r.error());
    if (auto r = arrange_natives_layout(out.natives_dir, out.natives_layout); !r) return std::unexpected(r.error());

    const VersionDetails& v = out.version;
    log("  ID:          " + v.id);
    log("  Type:        " + v.type);
    log("  Main class:  " + v.mainClass);
    log("  Asset index: " + v.assetIndex.id);
    log(std::string("  Arg format:  ") + (v.arguments ? "new (1.13+)" : "legacy (pre-1.13)"));
    log("  Libraries:   " + std::to_string(v.libraries.size()));
    // A version that states its Java gets that number but never less than 8: 5 becomes 8, 17 stays
    // 17. A version that states none has it worked out from its id.
    out.required_java = v.javaVersion ? std::max<uint32_t>(v.javaVersion->majorVersion, 8)
                                      : required_java_from_version_id(v.id);
    log("  Java needed: " + std::to_string(out.required_java));
    log("  Natives layout: " + (out.natives_layout.flat() ? std::string("flat") : out.natives_layout.subfolder) +
        " (workdirs: " + (out.natives_layout.workdirs.empty() ? std::string("none") : joined(out.natives_layout.workdirs, ", ")) +
        ")");
    return out;
}

std::expected<fs::path, std::string> launch_step_client_jar(const LaunchLogSink& log, const GameFolders& folders,
                                                            const VersionDetails& version,
                                                            std::string_view version_id) {
    // The id becomes both a folder and a file name, so it is checked before any path is built from
    // it.
    if (auto r = check_path_component(version_id); !r) return std::unexpected(r.error());
    const std::string id(version_id);
    // Named after the requested id: "1.20.1" gives "1.20.1.jar" in that version's folder.
    fs::path jar = folders.version_dir(id) / (id + ".jar");
    const FileDownload& client = version.downloads.client;
    log("  Path: " + jar.string());
    log("  SHA1: " + client.sha1);
    if (file_sha1_matches(jar, client.sha1)) {
        log("  Status: cache OK");
        return jar;
    }
    log("  GET " + client.url);
    log.progress("Downloading Minecraft " + id + ".jar...", 0.06f);
    if (auto r = download_verified(client.url, jar, client.sha1); !r) return std::unexpected(r.error());
    std::error_code ec;
    auto size = fs::file_size(jar, ec);
    // The size is only for the log; when it cannot be read the line is left out and the step still
    // succeeds.
    if (!ec) {
        char buf[64];
        // Bytes divided by 1024 x 1024: 23068672 bytes are logged as "22.0 MB".
        std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(size) / 1048576.0);
        log(std::string("  Size: ") + buf + " MB");
    }
    log("  Download complete");
    return jar;
}

// Fetches the jars of the libraries that apply to this system, unpacks native ones, and builds the
// classpath from them, the Fabric libraries and the client jar.
std::expected<PreparedLibraries, std::string> launch_step_libraries(
    const LaunchLogSink& log, const GameFolders& folders, const PreparedVersion& prepared, std::string_view version_id,
    const std::vector<std::pair<std::string, fs::path>>& fabric_libraries, const fs::path& client_jar) {
    const auto& all = prepared.version.libraries;
    auto active = filter_libraries_by_rules(all, kOsName);
    log("  OS='" + std::string(kOsName) + "': " + std::to_string(active.size()) + " of " + std::to_string(all.size()) +
        " libraries active");
    log("  Natives extract → " + prepared.natives_target.string());

    PreparedLibraries out;
    // At least 1, so that share() never gets a zero divisor.
    const size_t n = active.empty() ? 1 : active.size();
    for (size_t i = 0; i < active.size(); ++i) {
        const Library& lib = *active[i];
        // The same value serves all jars of one library: library 10 of 40 (counted from 0) shows
        // 0.20.
        const float value = share(0.10f, 0.40f, i, n);
        for (const auto& jar : library_jars(lib, kOsName)) {
            // The path comes from version metadata, so it is checked before it is joined to the
            // libraries folder.
            if (auto r = check_relative_path(jar.artifact.path); !r) return std::unexpected(r.error());
            fs::path file = folders.libraries / jar.artifact.path;
            const bool present = file_sha1_matches(file, jar.artifact.sha1);
            const std::string status = present ? "OK" : "DL";
            if (jar.kind == LibraryJar::Kind::Main)
                log("  [" + status + "] " + (is_native_library(lib) ? "NAT" : "JAR") + " " + lib.name);
            else
                log("  [" + status + "] NAT(old) " + lib.name);
            if (!present) {
                log("      → " + jar.artifact.url);
                log.progress((jar.kind == LibraryJar::Kind::Main ? "Downloading " : "Downloading native: ") +
                                 parse_library_name(lib.name),
                             value);
                if (auto r = download_verified(jar.artifact.url, file, jar.artifact.sha1); !r)
                    return std::unexpected(r.error());
            }
            // Runs for cached jars as well, so the natives folder is filled on each launch and not
            // only after a download. The jar is also noted for the second extraction below.
            if (jar.extract) {
                out.native_jars.push_back({file, lib.name});
                if (auto r = extract_natives(file, prepared.natives_dir, prepared.natives_layout, lib.name); !r)
                    return std::unexpected(r.error());
            }
            if (jar.classpath_name) {
                out.entries.push_back({file, *jar.classpath_name});
                // A jar that is both extracted and on the classpath changes what natives_present
                // is told to expect further down.
                if (jar.extract) out.lwjgl_natives_on_classpath = true;
            }
        }
    }

    // The natives check: arrange, look for LWJGL, re-extract once if needed.
    if (out.lwjgl_natives_on_classpath) log("  LWJGL native JARs on classpath (SharedLibraryLoader)");
    const fs::path& nd = prepared.natives_dir;
    const NativesLayout& layout = prepared.natives_layout;
    // The folder has to be arranged before it is examined, and again after a new extraction, since
    // natives_present judges it by the layout.
    if (auto r = arrange_natives_layout(nd, layout); !r) return std::unexpected(r.error());
    if (!natives_present(nd, layout, out.lwjgl_natives_on_classpath)) {
        log("  Natives incomplete — re-extracting all native JARs…");
        for (const auto& nj : out.native_jars)
            if (auto r = extract_natives(nj.jar, nd, layout, nj.library_name); !r) return std::unexpected(r.error());
        if (auto r = arrange_natives_layout(nd, layout); !r) return std::unexpected(r.error());
        // The second check is final: files still missing after one more extraction end the launch
        // here instead of inside the game.
        if (!natives_present(nd, layout, out.lwjgl_natives_on_classpath))
            return std::unexpected("LWJGL natives missing for " + std::string(version_id) +
                                   " after extraction. Try clearing the natives cache for this version.");
        log("  Natives re-extracted OK");
    }

    // Added before build_classpath runs, so a library that both Fabric and the game bring is
    // resolved in the same pass as the other duplicates.
    if (!fabric_libraries.empty()) {
        log("  + " + std::to_string(fabric_libraries.size()) + " Fabric-Loader-Libraries");
        for (const auto& [name, path] : fabric_libraries) out.entries.push_back({path, name});
    }
    // The client jar comes last and carries no library name.
    out.entries.push_back({client_jar, std::nullopt});
    out.classpath = build_classpath(out.entries);
    if (!out.classpath.log_lines.empty()) {
        log("  Dependency resolution: " + std::to_string(out.classpath.log_lines.size()) +
            " duplicate(s) dropped (newest SemVer wins)");
        for (const auto& l : out.classpath.log_lines) log("    · " + l);
    }
    log("  Classpath: " + std::to_string(out.classpath.jars.size()) + " JARs (exact paths, no wildcards)");
    return out;
}

std::expected<AssetIndexData, std::string> launch_step_asset_index(const LaunchLogSink& log, const GameFolders& folders,
                                                                   const AssetIndexRef& ref) {
    // The index id comes from metadata and becomes a file name, hence the check first.
    if (auto r = check_path_component(ref.id); !r) return std::unexpected(r.error());
    fs::path file = folders.asset_indexes / (ref.id + ".json");
    log("  ID:   " + ref.id);
    log("  SHA1: " + ref.sha1);
    log("  Path: " + file.string());
    auto text = cached_or_downloaded_text(log, file, ref.url, ref.sha1, "  Status: cache OK", false);
    if (!text) return std::unexpected(text.error());
    auto index = parse_asset_index_json(*text);
    if (!index) return std::unexpected(index.error());
    log("  Total assets: " + std::to_string(index->objects.size()));
    return index;
}

// Lets a progress event through when the whole percent changes or the interval has passed: after
// 0.554, a quick 0.558 is held back (both 55) while 0.561 passes (56). The first call always
// passes. State changes only when the answer is true, so the interval counts from the last event
// sent. It has no lock of its own; the asset workers call it under their mutex.
bool AssetProgressThrottle::due(float value, std::chrono::steady_clock::time_point now) {
    const int percent = static_cast<int>(value * 100.0f);
    if (last_percent_ && *last_percent_ == percent && now - last_at_ < kAssetProgressInterval) return false;
    last_percent_ = percent;
    last_at_ = now;
    return true;
}

bool asset_object_missing(std::unordered_set<std::string>& seen, const fs::path& objects_dir,
                          const AssetObject& object) {
    // Several names may share one hash. Only the first is looked at and later ones answer false,
    // so an object is downloaded once and no two workers write the same file.
    if (!seen.insert(object.hash).second) return false;
    struct stat st {};
    fs::path file = objects_dir / object.hash.substr(0, 2) / object.hash;
    // Any failure of stat counts as missing and leads to a download. The content is not hashed
    // here, which keeps the check to one system call per object.
    if (::stat(file.c_str(), &st) != 0) return true;
    // A power cut between writing and renaming can leave an object empty or
    // cut short under its final name; its size tells, at no extra cost.
    return object.size && static_cast<uint64_t>(st.st_size) != *object.size;
}

// Shortens the progress text to the last part of the name: "minecraft/sounds/a.ogg" shows "a.ogg".
// A name ending in a slash has no last part and is shown whole.
std::string asset_display_name(std::string_view name) {
    fs::path p{std::string(name)};
    std::string last = p.filename().string();
    return last.empty() ? std::string(name) : last;
}

std::expected<void, std::string> launch_step_assets(const LaunchLogSink& log, const GameFolders& folders,
                                                    const AssetIndexData& index, const GameFileOptions& options) {
    // Hashes name files: only 40 lower-case hex digits are accepted, before
    // anything is counted or made.
    for (const auto& [name, object] : index.objects)
        if (!is_sha1_hex(object.hash)) return std::unexpected("Invalid asset hash in Mojang index: '" + object.hash + "'");

    std::unordered_set<std::string> seen;
    // Pointers into `index.objects`, which stays unchanged and alive until the workers are joined.
    std::vector<const std::pair<const std::string, AssetObject>*> missing;
    for (const auto& entry : index.objects)
        if (asset_object_missing(seen, folders.asset_objects, entry.second)) missing.push_back(&entry);
    const size_t m = missing.size();
    // `seen` counts distinct hashes, not names: five names over four hashes with one object
    // missing log 3 present and 1 missing.
    log("  Present: " + std::to_string(seen.size() - m));
    log("  Missing: " + std::to_string(m));
    if (m == 0) {
        log("  All assets cached");
        log.progress("Assets already cached...", 0.91f);
        return {};
    }

    // Workers take the next object in order; its log line and progress go
    // out as it is taken, so lines stay in index order.
    std::mutex mutex;
    // `next`, `failure`, `throttle` and `made_dirs` are shared by the workers and touched only
    // under `mutex` while these run.
    size_t next = 0;
    std::optional<std::string> failure;
    AssetProgressThrottle throttle;
    // At most 256 object folders: each is made once per launch.
    std::unordered_set<std::string> made_dirs;
    auto worker = [&] {
        while (true) {
            size_t i;
            const std::pair<const std::string, AssetObject>* entry;
            bool make_dir;
            {
                std::lock_guard lock(mutex);
                // A failure stops workers from taking further objects; downloads already under way
                // are finished first.
                if (failure || next >= m) return;
                i = next++;
                entry = missing[i];
                log("  [" + std::to_string(i + 1) + "/" + std::to_string(m) + "] " + entry->first);
                // Runs from 0.55 towards 0.91, the value sent above when nothing is missing.
                const float value = share(0.55f, 0.36f, i, m);
                if (throttle.due(value, std::chrono::steady_clock::now()))
                    log.progress("Downloading asset: " + asset_display_name(entry->first), value);
                make_dir = made_dirs.insert(entry->second.hash.substr(0, 2)).second;
            }
            const std::string& hash = entry->second.hash;
            fs::path dir = folders.asset_objects / hash.substr(0, 2);
            std::expected<void, std::string> r;
            if (make_dir) r = create_dirs(dir);
            if (r) r = download_verified(asset_url(hash), dir / hash, hash);
            if (!r) {
                std::lock_guard lock(mutex);
                // The first failure is kept, so the reply names that one and not a later one from
                // another worker.
                if (!failure) failure = r.error();
                return;
            }
        }
    };
    // At least one worker, even when the option is 0, and no more than there are objects: an
    // option of 16 with 3 missing objects starts 3.
    const unsigned workers = std::max(1u, std::min<unsigned>(options.asset_parallelism, static_cast<unsigned>(m)));
    if (workers == 1) {
        // A single worker runs on the calling thread and needs no pool.
        worker();
    } else {
        std::vector<std::thread> pool;
        for (unsigned w = 0; w < workers; ++w) pool.emplace_back(worker);
        // The workers hold references to the locals above, so all are joined before the function
        // returns. After that `failure` can be read without the mutex.
        for (auto& t : pool) t.join();
    }
    if (failure) return std::unexpected(*failure);
    return {};
}

}  // namespace qv
