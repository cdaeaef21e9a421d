// ensure_kevoui_external: the decision, the placing of the jar, the recorded
// state, the progress phases and the reply.
#include "kevoui_install/kevoui_install.h"

#include <map>
#include <memory>
#include <mutex>

#include "port/shell.h"
#include "mods/mod_install.h"
#include "platform/os_error.h"
#include "platform/store_file.h"
#include "platform/unicode.h"

namespace qv {

namespace {

// Process-wide install locks, one per key, never removed.
class LockRegistry {
public:
    // The registry's mutex guards only the map and is released on return. The caller locks the
    // returned mutex afterwards, so a long install under one key does not hold up look-ups for
    // others.
    std::shared_ptr<std::mutex> lock_for(const std::string& key) {
        std::lock_guard guard(mutex_);
        auto& slot = locks_[key];
        if (!slot) slot = std::make_shared<std::mutex>();
        return slot;
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<std::mutex>> locks_;
};

LockRegistry& kevoui_version_locks() {
    static auto* r = new LockRegistry();  // lives until exit
    return *r;
}
LockRegistry& kevoui_folder_locks() {
    static auto* r = new LockRegistry();
    return *r;
}

// Spellings that differ only in outer blanks or ASCII case share one lock: " 1.21-Pre1 " and
// "1.21-pre1" give the same key.
std::string version_lock_key(std::string_view minecraft) {
    std::string key(trim(minecraft));
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key;
}

// An unreadable or absent file has no length; the callers report it as 0 bytes.
std::optional<uint64_t> file_length(const fs::path& p) {
    std::error_code ec;
    const auto n = fs::file_size(p, ec);
    if (ec) return std::nullopt;
    return n;
}

void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

KevoUiEnsureResult failed(const KevoUiExternalSpec& spec, std::string error) {
    return KevoUiEnsureResult{KevoUiEnsureStatus::Failed, std::nullopt, spec.version, std::move(error), std::nullopt,
                              std::nullopt};
}

// The values are given by position, so their order must follow the fields of KevoUiInstallState.
KevoUiInstallState state_for(const KevoUiExternalSpec& spec, std::optional<std::string> last_updated,
                             std::optional<std::string> downloaded_at) {
    return KevoUiInstallState{spec.version,      std::move(last_updated), std::nullopt,
                              std::move(downloaded_at), spec.filename, spec.minecraft,
                              std::string(kKevoUiSource), spec.sha256};
}

// One install of one jar into one folder. It takes no locks itself: ensure_kevoui_external checks
// the spec and holds both locks around run(), which is called once.
class Installer {
public:
    // jar_ is built from folder_ and spec_, so those two must stay declared before it. A stated
    // size of 0 counts as unknown and leaves expected_size_ empty.
    Installer(Shell& shell, fs::path folder, KevoUiExternalSpec spec)
        : shell_(shell), folder_(std::move(folder)), spec_(std::move(spec)), jar_(folder_ / spec_.filename) {
        if (spec_.size && *spec_.size > 0) expected_size_ = spec_.size;
    }

    // Tries the cheap sources first: a jar already in the folder, then the version cache, and last
    // the download. The recorded state is read before any of this, so the later decision compares
    // the spec with what the previous install left.
    KevoUiEnsureResult run() {
        // Part files of installs that were killed half-way.
        (void)remove_stale_parts(folder_, is_part_file_name);
        const auto loaded = load_kevoui_install_state(folder_, spec_.minecraft);
        const fs::path version_cache = kevoui_version_cache_dir(kevoui_cache_dir(), spec_.minecraft);

        // A newer build on the site makes any local copy stale: no stray jar
        // is adopted and nothing comes from the cache.
        if (!api_last_updated_is_newer(loaded, spec_)) {
            bool jar_ok = false;
            if (auto found = find_cached_kevoui_jar(folder_, spec_)) {
                move_file_replacing(*found, jar_);
                // A jar found under its final name is taken as found. One moved in from another
                // name must pass the check at its new place, or the cache is tried next.
                jar_ok = *found == jar_ || local_kevoui_jar_ok(jar_, spec_);
            }
            // A damaged jar of the right size is replaced from the cache too.
            if (!jar_ok && restore_kevoui_from_cache(version_cache, spec_, jar_))
                log("KevoUI f\u00fcr Minecraft " + spec_.minecraft + " aus dem Cache wiederhergestellt");
        }
        // Judges the jar as it stands after the adoption or restore above, so a successful repair
        // ends in keep() without a download.
        const auto reason = kevoui_reinstall_reason(loaded, spec_, jar_);
        if (!reason) return keep(loaded, version_cache);
        return download(*reason, version_cache);
    }

private:
    // Ends a run that needs no download. Other builds are still cleared from the folder, and the
    // cache and the state are brought in line with the current spec.
    KevoUiEnsureResult keep(const std::optional<KevoUiInstallState>& loaded, const fs::path& version_cache) {
        std::vector<std::string> removed;
        remove_other_kevoui_jars(folder_, spec_.filename, removed);
        refresh_cache(version_cache);

        // The time in the spec goes first. Without one, the recorded time is carried over, with
        // uploaded_at standing in when last_updated is absent; a blank one is dropped.
        std::optional<std::string> kept_time = spec_.last_updated;
        if (!kept_time && loaded) {
            const auto& recorded = loaded->last_updated ? loaded->last_updated : loaded->uploaded_at;
            if (recorded && !trim(*recorded).empty()) kept_time = std::string(trim(*recorded));
        }
        const auto downloaded_at = loaded ? loaded->downloaded_at : std::nullopt;
        // The state is written again with the old downloaded_at, so the time of the real download
        // survives runs that only confirm the jar.
        save(state_for(spec_, kept_time, downloaded_at));
        log("Lokale Installation aktuell");
        return KevoUiEnsureResult{KevoUiEnsureStatus::UpToDate, spec_.filename, spec_.version, std::nullopt,
                                  kept_time, downloaded_at};
    }

    // Fetches to a part file, verifies it, and only then touches the jars in the folder, so a
    // failed download leaves an installed build in place.
    KevoUiEnsureResult download(const std::string& reason, const fs::path& version_cache) {
        // The reason's wording only selects the log line here. The words searched for must match
        // those in kevoui_reinstall_reason, or the general message is logged.
        if (reason.find("korrupt") != std::string::npos || reason.find("fehlt") != std::string::npos)
            log("Korrupte KevoUI-Installation erkannt, installiere neu");
        else if (reason.find("neuer") != std::string::npos)
            log("Neue KevoUI-Version verf\u00fcgbar (last_updated)");
        else
            log("KevoUI-Download n\u00f6tig: " + reason);
        log("Lade KevoUI " + spec_.version + " herunter (last_updated=" + spec_.last_updated.value_or("\u2014") +
            ", size=" + (spec_.size ? std::to_string(*spec_.size) + " bytes" : std::string("unbekannt")) + ")");
        emit_mods_progress(shell_, "Downloading " + spec_.filename, 0.85f);

        // `got` also holds the part file's lock, which therefore lasts through verification and
        // placing until this method returns.
        auto got = download_kevoui_jar(shell_, spec_.url, folder_, spec_.filename, spec_.version, expected_size_);
        if (!got) {
            log("Download fehlgeschlagen: " + got.error());
            return failed(spec_, got.error());
        }
        emit_phase("verify", file_length(got->part_file).value_or(0));
        if (auto v = verify_kevoui_download(got->part_file, spec_, got->sha256); !v) {
            remove_quietly(got->part_file);
            std::error_code ec;
            // A rejected download does not cost a good jar: the one in place is removed only if it
            // fails its own check.
            if (fs::exists(jar_, ec) && !local_kevoui_jar_ok(jar_, spec_)) remove_quietly(jar_);
            log("Validierung fehlgeschlagen: " + v.error());
            return failed(spec_, v.error());
        }
        log("Download validiert (SHA256)");

        std::vector<std::string> removed;
        // No file name is spared here, unlike in keep(), because the verified part file is about
        // to take the jar's place.
        remove_other_kevoui_jars(folder_, std::nullopt, removed);
        for (const auto& name : removed) log("Alte KevoUI-Datei entfernt: " + name);
        remove_quietly(jar_);

        std::error_code rename_ec;
        fs::rename(got->part_file, jar_, rename_ec);
        if (rename_ec) {
            // If the rename fails, the contents are copied instead. The part file is removed
            // whether or not the copy works, and both error texts go into the message.
            std::error_code copy_ec;
            fs::copy_file(got->part_file, jar_, fs::copy_options::overwrite_existing, copy_ec);
            remove_quietly(got->part_file);
            if (copy_ec) {
                remove_quietly(jar_);
                // The earlier jars are gone by now, so the recorded state is cleared too;
                // otherwise it would describe an install that no longer exists.
                clear_kevoui_install_state(folder_, spec_.minecraft);
                return fail_logged("Could not move KevoUI into mods folder: " + os_error_text(rename_ec) + " / " +
                                   os_error_text(copy_ec));
            }
        }
        // Checks the file under its final name, which also covers the copy above. The cache and
        // the state are written only after this has passed.
        if (!local_kevoui_jar_ok(jar_, spec_)) {
            remove_quietly(jar_);
            clear_kevoui_install_state(folder_, spec_.minecraft);
            return fail_logged("KevoUI file failed final integrity check");
        }
        refresh_cache(version_cache);
        // Taken once, so the saved state and the reply carry the same time.
        const std::string installed_at = utc_now_rfc3339();
        save(state_for(spec_, spec_.last_updated, installed_at));
        log("KevoUI " + spec_.version + " installiert (" + spec_.filename + ")");
        emit_phase("done", file_length(jar_).value_or(0));
        return KevoUiEnsureResult{KevoUiEnsureStatus::Installed, spec_.filename, spec_.version, std::nullopt,
                                  spec_.last_updated, installed_at};
    }

    // A cache that cannot be written is only logged: the jar in the folder is already good, and
    // the result stays a success.
    void refresh_cache(const fs::path& version_cache) {
        if (auto r = store_kevoui_in_cache(version_cache, spec_, jar_); !r)
            log("Warnung: KevoUI-Cache konnte nicht aktualisiert werden: " + r.error());
    }
    // A failed save is a warning as well, and the reply does not mention it.
    void save(const KevoUiInstallState& state) {
        if (auto r = save_kevoui_install_state(folder_, state); !r)
            log("Warnung: Installationsstand konnte nicht gespeichert werden: " + r.error());
    }
    // Sends full progress for the steps after the transfer. `bytes` is the size on disk, while the
    // total is the size from the spec, if it gave one.
    void emit_phase(const char* phase, uint64_t bytes) {
        emit_kevoui_progress(shell_, KevoUiProgress{phase, spec_.filename, spec_.version, bytes, expected_size_, 1.0f});
    }
    KevoUiEnsureResult fail_logged(std::string error) {
        log(error);
        return failed(spec_, std::move(error));
    }
    void log(const std::string& text) { log_kevoui_line(shell_, text); }

    Shell& shell_;
    fs::path folder_;
    KevoUiExternalSpec spec_;
    fs::path jar_;
    std::optional<uint64_t> expected_size_;
};

}  // namespace

// The name, address and digest are checked before the folder is prepared and before any lock is
// taken, so a refused spec changes nothing on disk.
KevoUiEnsureResult ensure_kevoui_external(Shell& shell, const fs::path& requested, KevoUiExternalSpec spec) {
    if (!is_safe_kevoui_filename(spec.filename)) return failed(spec, "Unsafe KevoUI filename");
    // From here on the name is the checked one, in the path, the state, the
    // cache and the reply alike.
    spec.filename = std::string(trim(spec.filename));
    if (auto r = check_kevoui_download_url(spec.url); !r) return failed(spec, r.error());
    // A digest is required, and it must be well formed, because the downloaded jar is later
    // verified against this spec.
    if (!spec.sha256 || !normalize_sha256(*spec.sha256))
        return failed(spec, "KevoUI download refused: missing SHA256");
    auto folder = prepare_install_folder(requested);
    if (!folder) return failed(spec, "Could not create mods folder: " + folder.error());

    // Two locks are needed: installs into different folders share the cache of a version, and
    // different versions can share a folder. Each call takes the version lock first and the folder
    // lock second; swapping them in one place could leave two installs waiting for each other.
    auto version_lock = kevoui_version_locks().lock_for(version_lock_key(spec.minecraft));
    std::lock_guard hold_version(*version_lock);
    auto folder_lock = kevoui_folder_locks().lock_for(kevoui_folder_lock_key(folder->string()));
    std::lock_guard hold_folder(*folder_lock);
    // Both guards stay in scope until run() has returned, so the cache, the folder and the state
    // are covered for the whole install.
    return Installer(shell, *folder, std::move(spec)).run();
}

}  // namespace qv
