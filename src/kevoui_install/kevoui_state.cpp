// The interface mod's state files, jar checks, jar placing and its cache.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "port/shell.h"
#include "kevoui_install/kevoui_install.h"
#include "game/launch_log.h"
#include "mods/mod_install.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "platform/digest.h"
#include "platform/store_file.h"
#include "platform/store_lock.h"
#include "platform/unicode.h"
#include "platform/utf8.h"

namespace qv {

namespace {

using Fail = std::unexpected<std::string>;

// A size of zero counts as unknown, just like an absent one, so callers skip the size comparison;
// they refuse an empty file in a test of their own.
std::optional<uint64_t> expected_size(const KevoUiExternalSpec& spec) {
    if (spec.size && *spec.size > 0) return spec.size;
    return std::nullopt;
}

// The file's length when its metadata can be read (links followed).
std::optional<uint64_t> file_length(const fs::path& p) {
    struct stat st {};
    // A missing file, a dangling link and a directory all give none, so callers need no separate
    // existence test.
    if (::stat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

// Compares the text only, without touching the disk: "mods/./a.jar" equals "mods/a.jar", but two
// names joined by a symbolic link count as different. link_or_copy_file and move_file_replacing
// need it because both delete their target first.
bool same_path(const fs::path& a, const fs::path& b) { return a.lexically_normal() == b.lexically_normal(); }

void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

// A state's build time: last_updated when present, else uploaded_at; a
// present but blank last_updated does not fall back.
std::optional<int64_t> build_time(const KevoUiInstallState& s) {
    if (s.last_updated) return parse_rfc3339_ms(*s.last_updated);
    if (s.uploaded_at) return parse_rfc3339_ms(*s.uploaded_at);
    return std::nullopt;
}

// Takes no lock itself. The callers hold the store's lock around the read, and save and clear keep
// it until their write is done, so no entry is lost in between.
std::optional<KevoUiExternalAppStore> read_store(const fs::path& path) {
    if (!path_exists(path)) return std::nullopt;
    auto store = read_store_file(path, parse_kevoui_external_app_store_json, OnUnreadable::UseDefaults);
    if (!store) return std::nullopt;
    return std::move(*store);
}

// The length is tested before any character is read, so `at` may lie beyond the end of the text.
// `out` is written only on success.
bool two_digits(std::string_view s, size_t at, int& out) {
    if (at + 2 > s.size() || s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9') return false;
    out = (s[at] - '0') * 10 + (s[at + 1] - '0');
    return true;
}

}  // namespace

// ---------------------------------------------------------------- names and checks

bool is_safe_kevoui_filename(std::string_view raw) {
    const std::string_view name = trim(raw);
    if (name.empty()) return false;
    // ".." is refused anywhere in the name, not only as a whole name, so "a..b.jar" fails too.
    if (name.find('\0') != std::string_view::npos || name.find('/') != std::string_view::npos ||
        name.find('\\') != std::string_view::npos || name.find("..") != std::string_view::npos)
        return false;
    return is_kevoui_jar_name(name);
}

// Upper-case digits are lowered in place, because file_sha256_matches compares byte for byte with
// a lower-case digest. A text of any other length is refused before its characters are looked at.
std::optional<std::string> normalize_sha256(std::string_view text) {
    std::string s(trim(text));
    if (s.size() != 64) return std::nullopt;
    for (char& c : s) {
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    }
    return s;
}

// Two spellings of a folder share a key when they differ only in ASCII case, outer blanks or
// trailing separators: " /Games/Mods/ " and "/games/mods" both give "/games/mods". Separators
// inside the text and dot segments stay as written.
std::string kevoui_folder_lock_key(std::string_view folder) {
    std::string_view s = trim(folder);
    while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.remove_suffix(1);
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::optional<int64_t> parse_rfc3339_ms(std::string_view raw) {
    using namespace std::chrono;
    // The shortest accepted form, 2024-05-01T12:30:00Z, has 20 characters; once the length test
    // has passed, positions 0 to 19 can be read without further bounds checks.
    const std::string_view s = trim(raw);
    // YYYY-MM-DD?HH:MM:SS[.frac](Z|±HH:MM)
    if (s.size() < 20) return std::nullopt;
    for (size_t i : {0u, 1u, 2u, 3u})
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
    const int y = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
    int mo, d, h, mi, sec;
    if (s[4] != '-' || !two_digits(s, 5, mo) || s[7] != '-' || !two_digits(s, 8, d)) return std::nullopt;
    if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
    if (!two_digits(s, 11, h) || s[13] != ':' || !two_digits(s, 14, mi) || s[16] != ':' || !two_digits(s, 17, sec))
        return std::nullopt;
    // Building the date does not validate it; ok() below refuses month 13, day 0 or 2023-02-29.
    const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // Second 60 is let through for leap seconds and is counted as 59 in the final sum.
    if (!ymd.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
    size_t at = 19;
    int64_t ms = 0;
    if (at < s.size() && s[at] == '.') {
        ++at;
        const size_t start = at;
        // Each digit is worth a tenth of the one before, and from the fourth on the scale is 0:
        // ".1234" gives 100 + 20 + 3 = 123 ms, so longer fractions are cut, not rounded.
        int64_t scale = 100;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
            ms += (s[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        // A dot with no digit after it is refused.
        if (at == start) return std::nullopt;
    }
    if (at >= s.size()) return std::nullopt;
    int64_t offset_min = 0;
    if (s[at] == 'Z' || s[at] == 'z') {
        ++at;
    } else if (s[at] == '+' || s[at] == '-') {
        int oh, om;
        // The conditions run left to right, so the length is tested before the colon is read, and
        // the ranges are compared only after both numbers have been filled in.
        if (!two_digits(s, at + 1, oh) || at + 3 >= s.size() || s[at + 3] != ':' || !two_digits(s, at + 4, om) ||
            oh > 23 || om > 59)
            return std::nullopt;
        // "+02:30" becomes 150 and "-02:30" becomes -150 minutes. The offset is subtracted below,
        // since local time is UTC plus offset.
        offset_min = (oh * 60 + om) * (s[at] == '-' ? -1 : 1);
        at += 6;
    } else {
        return std::nullopt;
    }
    // Text after the zone makes the whole value invalid.
    if (at != s.size()) return std::nullopt;
    const int64_t days = sys_days(ymd).time_since_epoch().count();
    // For 1970-01-01T01:00:00+01:00 this is 0 + 3600 - 60 * 60 = 0, the epoch itself. Times with
    // different offsets therefore compare as instants.
    const int64_t secs = days * 86'400 + h * 3600 + mi * 60 + std::min(sec, 59) - offset_min * 60;
    return secs * 1000 + ms;
}

std::string utc_now_rfc3339() {
    using namespace std::chrono;
    // Rounding down to seconds and then to days leaves a remainder below 24 hours, which hh_mm_ss
    // splits into the clock fields. The result has the form parse_rfc3339_ms reads.
    const auto now = floor<seconds>(system_clock::now());
    const auto day_start = floor<days>(now);
    const year_month_day ymd{day_start};
    const hh_mm_ss hms{now - day_start};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return buf;
}

// Reads only metadata, so it is cheap enough to run before any hashing. When the build gives no
// size, any non-empty file passes.
bool kevoui_jar_size_ok(const fs::path& jar, const KevoUiExternalSpec& spec) {
    const auto len = file_length(jar);
    if (!len || *len == 0) return false;
    const auto want = expected_size(spec);
    return !want || *want == *len;
}

// The size goes first so that a file of the wrong length is never hashed. Without a usable digest
// the size alone decides here, whereas verify_kevoui_download refuses such a build.
bool local_kevoui_jar_ok(const fs::path& jar, const KevoUiExternalSpec& spec) {
    if (!kevoui_jar_size_ok(jar, spec)) return false;
    const auto digest = spec.sha256 ? normalize_sha256(*spec.sha256) : std::nullopt;
    return !digest || file_sha256_matches(jar, *digest);
}

// A file that cannot be hashed counts as a mismatch. `expected` must already be in the form
// normalize_sha256 returns, since upper-case digits would never match.
bool file_sha256_matches(const fs::path& file, std::string_view expected) {
    const auto digest = file_sha256_hex(file);
    return digest && *digest == expected;
}

std::expected<void, std::string> verify_kevoui_download(const fs::path& file, const KevoUiExternalSpec& spec,
                                                        const std::optional<std::string>& digest) {
    std::error_code ec;
    const auto len = fs::file_size(file, ec);
    if (ec) return Fail(os_error_text(ec));
    if (len == 0) return Fail(std::string("Downloaded KevoUI file is empty"));
    // The size is compared before the digest, so a cut-off download is reported with both lengths
    // instead of as a bare digest mismatch.
    if (const auto want = expected_size(spec); want && *want != len)
        return Fail("KevoUI size mismatch: expected " + std::to_string(*want) + ", got " + std::to_string(len));
    const auto usable = spec.sha256 ? normalize_sha256(*spec.sha256) : std::nullopt;
    if (!usable) return Fail(std::string("KevoUI download refused: missing SHA256"));
    bool matches = false;
    // A digest computed while the bytes arrived saves reading the file again; without one the file
    // is hashed here.
    if (digest) {
        std::string lower = *digest;
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        matches = lower == *usable;
    } else {
        matches = file_sha256_matches(file, *usable);
    }
    if (!matches) return Fail(std::string("KevoUI SHA256 mismatch"));
    return {};
}

// A missing or unreadable time on either side answers false, and so do equal instants: a recorded
// 12:00:00+02:00 against an offered 10:00:00Z on the same day is not newer.
bool api_last_updated_is_newer(const std::optional<KevoUiInstallState>& state, const KevoUiExternalSpec& spec) {
    if (!state || !spec.last_updated) return false;
    const auto recorded = build_time(*state);
    const auto offered = parse_rfc3339_ms(*spec.last_updated);
    return recorded && offered && *recorded < *offered;
}

// The reasons are tried in order, and the first that applies is returned. With no recorded state
// only the jar itself is judged, so a matching jar placed there by other means is accepted as it
// is.
std::optional<std::string> kevoui_reinstall_reason(const std::optional<KevoUiInstallState>& state,
                                                   const KevoUiExternalSpec& spec, const fs::path& jar) {
    if (api_last_updated_is_newer(state, spec)) return "API last_updated ist neuer";
    if (state) {
        // The version text counts only when the two build times cannot be compared. If both are
        // usable and the offered one is not later, a different version alone gives no reason, and
        // the jar check decides.
        const bool times_usable =
            build_time(*state) && spec.last_updated && parse_rfc3339_ms(*spec.last_updated).has_value();
        if (!times_usable && !state->version.empty() && !spec.version.empty() && state->version != spec.version)
            return "Version hat sich ge\u00e4ndert";
    }
    // Content too, not only the size: a damaged jar of the right length is
    // reinstalled rather than reported as current.
    if (!local_kevoui_jar_ok(jar, spec)) return "lokale KevoUI-Datei fehlt oder ist korrupt";
    return std::nullopt;
}

// ---------------------------------------------------------------- state files

fs::path kevoui_external_state_path() { return paths::app_data_dir() / std::string(kKevoUiAppStateFile); }

// The result is a direct child of `cache_dir`, because separators are replaced as well: "1.20.1"
// stays as it is, while "1.20/pre 1" becomes "1.20_pre_1".
fs::path kevoui_version_cache_dir(const fs::path& cache_dir, std::string_view minecraft) {
    const std::string_view v = trim(minecraft);
    std::string name;
    for (size_t i = 0; i < v.size();) {
        // The unsigned byte matters: with a signed char, bytes of multi-byte characters would be
        // negative and pass the ASCII test below.
        const unsigned char c = static_cast<unsigned char>(v[i]);
        if (c < 0x80) {
            const bool keep = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                              c == '.' || c == '_' || c == '-';
            name += keep ? static_cast<char>(c) : '_';
            ++i;
            continue;
        }
        // One '_' per character: skip its continuation bytes.
        name += '_';
        ++i;
        while (i < v.size() && (static_cast<unsigned char>(v[i]) & 0xC0) == 0x80) ++i;
    }
    // "." and ".." are no folder of their own.
    if (name.empty() || name == "." || name == "..") name = name.empty() ? "unknown" : std::string(name.size(), '_');
    return cache_dir / name;
}

// The store's entry wins over the folder's file, and `folder` is then not consulted at all. The
// game version is looked up exactly as passed, without trimming.
std::optional<KevoUiInstallState> load_kevoui_install_state(const fs::path& folder, std::string_view minecraft) {
    const fs::path store_path = kevoui_external_state_path();
    {
        // The inner block releases the lock before the folder's file is read, as that file is not
        // part of the store.
        std::lock_guard lock(store_mutex(store_path));
        if (auto store = read_store(store_path)) {
            auto it = store->by_minecraft.find(std::string(minecraft));
            if (it != store->by_minecraft.end()) return it->second;
        }
    }
    const fs::path folder_state = folder / std::string(kKevoUiFolderStateFile);
    if (!path_exists(folder_state)) return std::nullopt;
    auto state = read_store_file(folder_state, parse_kevoui_install_state_json, OnUnreadable::UseDefaults);
    if (!state) return std::nullopt;
    return std::move(*state);
}

std::expected<void, std::string> save_kevoui_install_state(const fs::path& folder, const KevoUiInstallState& state) {
    // The folder's file is written first; if a later step fails, the error is returned but this
    // file already holds the new state.
    if (auto r = write_file_atomic(folder / std::string(kKevoUiFolderStateFile), serialize_kevoui_install_state(state));
        !r)
        return r;
    const fs::path store_path = kevoui_external_state_path();
    // The application data folder may not exist yet on a first install.
    if (auto r = create_dirs(store_path.parent_path()); !r) return r;
    // Load, change and save under the store's lock: installs for other game
    // versions (other install locks, other processes) write the same file.
    auto lock = StoreLock::acquire(store_path);
    if (!lock) return std::unexpected(lock.error());
    // A store that is absent starts out empty, so the first install creates it.
    KevoUiExternalAppStore store = read_store(store_path).value_or(KevoUiExternalAppStore{});
    // Replaces the entry of this game version only; the others are written back as they were read.
    store.by_minecraft.insert_or_assign(state.minecraft, state);
    return write_file_atomic(store_path, serialize_kevoui_external_app_store(store));
}

// The folder's file is deleted before the lock is requested, so it goes even when the lock cannot
// be had.
void clear_kevoui_install_state(const fs::path& folder, std::string_view minecraft) {
    remove_quietly(folder / std::string(kKevoUiFolderStateFile));
    const fs::path store_path = kevoui_external_state_path();
    auto lock = StoreLock::acquire(store_path);
    if (!lock) return;
    auto store = read_store(store_path);
    // With no store there is no entry to erase, and none is created just to be empty.
    if (!store) return;
    store->by_minecraft.erase(std::string(minecraft));
    (void)write_file_atomic(store_path, serialize_kevoui_external_app_store(*store));
}

// ---------------------------------------------------------------- files

std::expected<void, std::string> link_or_copy_file(const fs::path& from, const fs::path& to) {
    // Without this test the removal below would delete the source itself.
    if (same_path(from, to)) return {};
    if (auto r = create_dirs(to.parent_path()); !r) return r;
    std::error_code ec;
    // symlink_status looks at the link, not at what it points to, so a dangling link is found and
    // removed too. Removal also matters for hard links: copying over an existing name would write
    // into a file that the cache may share with the mods folder.
    if (fs::symlink_status(to, ec).type() != fs::file_type::not_found && !ec) {
        if (!fs::remove(to, ec) || ec) return Fail(os_error_text(ec));
    }
    ec.clear();
    // Hard links work only within one file system, so a cache on another volume ends up in the
    // copy below. After a link both names share the same data, so neither may be edited in place.
    fs::create_hard_link(from, to, ec);
    if (!ec) return {};
    ec.clear();
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return Fail("Could not copy KevoUI into place: " + os_error_text(ec));
    return {};
}

// Rename cannot cross file systems; in that case the jar is copied, and the source is deleted only
// after the copy has succeeded.
void move_file_replacing(const fs::path& from, const fs::path& to) {
    if (same_path(from, to)) return;
    remove_quietly(to);
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec) return;
    ec.clear();
    if (fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec) && !ec) remove_quietly(from);
}

// Without `keep`, every interface-mod jar goes. The kept name is compared exactly, including case,
// so it must be the trimmed file name.
void remove_other_kevoui_jars(const fs::path& folder, const std::optional<std::string>& keep,
                              std::vector<std::string>& removed) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) return;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string name = utf8_lossy(it->path().filename().native());
        if (!is_kevoui_jar_name(name) || (keep && name == *keep)) continue;
        std::error_code rm;
        // A folder that happens to bear a jar name is left alone.
        if (it->is_directory(rm)) continue;
        // Only names that were really deleted are reported; a jar that cannot be removed is
        // skipped and the loop goes on.
        if (fs::remove(it->path(), rm) && !rm) removed.push_back(name);
    }
}

std::optional<fs::path> find_cached_kevoui_jar(const fs::path& folder, const KevoUiExternalSpec& spec) {
    const fs::path named = folder / spec.filename;
    if (local_kevoui_jar_ok(named, spec)) return named;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) return std::nullopt;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string name = utf8_lossy(it->path().filename().native());
        // The jar under the build's own name has already failed above, so it is not hashed a
        // second time.
        if (name == spec.filename || !is_kevoui_jar_name(name)) continue;
        if (local_kevoui_jar_ok(it->path(), spec)) return it->path();
    }
    return std::nullopt;
}

bool restore_kevoui_from_cache(const fs::path& version_dir, const KevoUiExternalSpec& spec, const fs::path& target) {
    const auto found = find_cached_kevoui_jar(version_dir, spec);
    if (!found) return false;
    if (!link_or_copy_file(*found, target)) return false;
    // The content was checked in the cache by find_cached_kevoui_jar, so after placing it the size
    // is enough to confirm the target.
    return kevoui_jar_size_ok(target, spec);
}

std::expected<void, std::string> store_kevoui_in_cache(const fs::path& version_dir, const KevoUiExternalSpec& spec,
                                                       const fs::path& jar) {
    // A jar of the wrong size is not worth caching, but that is no error: the cache stays as it
    // was and the caller sees success.
    if (!kevoui_jar_size_ok(jar, spec)) return {};
    if (auto r = create_dirs(version_dir); !r) return r;
    const fs::path named = version_dir / spec.filename;
    if (!local_kevoui_jar_ok(named, spec)) {
        // The build may already be cached under another name; linking from that jar saves a copy
        // across volumes, and its old name is dropped at the end.
        const auto found = find_cached_kevoui_jar(version_dir, spec);
        // A damaged copy under the build's name is replaced, never kept.
        const fs::path source = found ? *found : jar;
        if (auto r = link_or_copy_file(source, named); !r) return r;
    }
    std::vector<std::string> dropped;
    // Runs last, so the earlier jar stays available until the new one is in place. `dropped` is
    // required by the call and is not reported.
    remove_other_kevoui_jars(version_dir, spec.filename, dropped);
    return {};
}

// ---------------------------------------------------------------- reporting

void emit_kevoui_progress(Shell& shell, const KevoUiProgress& progress) {
    shell.emit("kevoui:progress", serialize_kevoui_progress(progress));
}

void log_kevoui_line(Shell& shell, std::string_view text) {
    // The prefixed line is built once, so standard output and the log event carry the same text.
    const std::string line = "[KevoUI] " + std::string(text);
    write_stdout_line("", line);
    emit_mods_log(shell, line);
}

}  // namespace qv
