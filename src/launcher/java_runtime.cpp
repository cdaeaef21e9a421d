/*
 * Decides which Java starts a given Minecraft version. The required major comes from the version's
 * data or, failing that, from its id. Executables are judged by running them with "-version" and
 * reading the banner, not by their folder names. resolve_java_for_launch tries the configured
 * executable, then the launcher's own runtime folder, then the system's installations, and
 * otherwise returns an error text that carries the major to download. select_launch_java turns
 * that text back into a number for the launch, while java_runtime_info reports the same decision
 * as data. The search roots are the only shared state and are copied out under a mutex.
 */
#include "launcher/java_runtime.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include "platform/text_format.h"
#include <mutex>

#include "launcher/required_java.h"
#include "launcher/version_files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/store_file.h"
#include "platform/unicode.h"
#include "platform/utf8.h"
#include "records/json.h"
#include "settings/settings_store.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

// A Java that never finishes its banner must not hold a launch forever.
constexpr std::chrono::seconds kProbeTimeout{30};

std::mutex g_roots_mutex;
JavaSearchRoots g_roots;

// Reads a whole string as a decimal number, with one leading '+' allowed. Empty text, a lone "+",
// any other character and a value above 4294967295 all give nothing instead of a partial result.
std::optional<uint32_t> parse_u32(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    uint32_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

bool has_file(const fs::path& p) { return path_exists(p); }

std::string path_text(const fs::path& p) { return utf8_lossy(p.native()); }

// A setting of blanks only counts as not set, so the automatic search runs instead of failing on
// an empty path.
std::optional<std::string> trimmed_executable(const Settings& s) {
    if (!s.java_executable) return std::nullopt;
    std::string_view t = trim(*s.java_executable);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

}  // namespace

uint32_t required_java_for_details(const VersionDetails& version) {
    // 8 is the lowest answer for a version that names its Java: a file asking for 5 yields 8, one
    // asking for 17 yields 17.
    if (version.javaVersion) return std::max<uint32_t>(version.javaVersion->majorVersion, 8);
    return required_java_from_version_id(version.id);
}

// Like required_java_for_details, but starts from the id and reads the version's JSON file itself.
// A missing path, an unreadable file, unparsable JSON or absent Java data each fall back to the
// rule for the id, so callers get a number in every case.
uint32_t required_java_for_version(std::string_view version_id) {
    auto file = version_json_path(paths::app_data_dir(), version_id);
    if (!file) return required_java_from_version_id(version_id);
    auto text = read_file(*file);
    if (!text) return required_java_from_version_id(version_id);
    auto version = parse_version_details_json(*text);
    if (!version) return required_java_from_version_id(version_id);
    if (version->javaVersion) return std::max<uint32_t>(version->javaVersion->majorVersion, 8);
    return required_java_from_version_id(version_id);
}

// Finds the major in the first line that contains the marker; lines before it, such as notices
// about JVM options, are passed over. That line alone decides: if its number cannot be read, later
// lines are not tried.
std::optional<uint32_t> parse_java_version_banner(std::string_view text) {
    static constexpr std::string_view kMarker = "version \"";
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (size_t at = line.find(kMarker); at != std::string_view::npos) {
            std::string_view v = line.substr(at + kMarker.size());
            v = v.substr(0, v.find('"'));
            // Java up to 8 names itself 1.x: "1.8.0_292" becomes "8.0_292" and gives 8, while
            // "17.0.1" stays as it is and gives 17.
            if (v.starts_with("1.")) v.remove_prefix(2);
            return parse_u32(v.substr(0, v.find('.')));
        }
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return std::nullopt;
}

// Starts the executable, so a call may take up to the 30 s timeout. The exit status is not looked
// at; only a readable banner counts.
std::optional<uint32_t> probe_java_version(const std::string& executable) {
    ProcessOptions options;
    options.timeout = kProbeTimeout;
    auto out = run_process(executable, {"-version"}, options);
    if (!out) return std::nullopt;
    // Java prints this banner to standard error, so that text is searched first and standard
    // output after it.
    return parse_java_version_banner(utf8_lossy(out->err) + utf8_lossy(out->out));
}

// Accepts a Java right in the folder or one level down, as when an unpacked archive brings its own
// top folder: java-21/bin or java-21/some-jdk/bin.
std::optional<fs::path> java_exe_in(const fs::path& folder) {
    fs::path direct = folder / "bin" / kJavaExecutableName;
    if (has_file(direct)) return direct;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    std::vector<fs::path> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        entries.push_back(it->path());
    }
    // Directory order is unspecified. Sorting by name makes the same folder contents yield the
    // same executable each time.
    std::sort(entries.begin(), entries.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
    for (const auto& e : entries) {
        fs::path candidate = e / "bin" / kJavaExecutableName;
        if (has_file(candidate)) return candidate;
    }
    return std::nullopt;
}

fs::path java_runtime_dir(uint32_t major) { return paths::app_data_dir() / "runtime" / ("java-" + std::to_string(major)); }

// Hands out a copy, so the lock is not held while the caller walks folders and starts processes.
JavaSearchRoots java_search_roots() {
    std::lock_guard lock(g_roots_mutex);
    return g_roots;
}

void set_java_search_roots(JavaSearchRoots roots) {
    std::lock_guard lock(g_roots_mutex);
    g_roots = std::move(roots);
}

// Lists candidates without reading their versions; callers probe each one. An install root that
// cannot be opened is skipped, and only its direct subfolders are looked into.
std::vector<std::string> find_system_javas() {
    const JavaSearchRoots roots = java_search_roots();
    std::vector<std::string> out;
    if (roots.use_java_home) {
        if (const char* home = std::getenv("JAVA_HOME"); home && *home) {
            fs::path exe = fs::path(home) / "bin" / kJavaExecutableName;
            if (has_file(exe)) out.push_back(path_text(exe));
        }
    }
    for (const auto& root : roots.install_roots) {
        std::error_code ec;
        fs::directory_iterator it(root, ec);
        if (ec) continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            fs::path exe = it->path() / "bin" / kJavaExecutableName;
            if (has_file(exe)) out.push_back(path_text(exe));
        }
    }
    if (roots.use_path) {
        ProcessOptions options;
        options.timeout = kProbeTimeout;
        auto run = run_process(std::string(kJavaExecutableName), {"-version"}, options);
        // The executable found through PATH is listed by its bare name, not its full path. It may
        // therefore be the same installation as another entry, which the removal of duplicates
        // below cannot tell.
        if (run && (run->status.success() || !run->err.empty())) out.emplace_back(kJavaExecutableName);
    }
    // std::unique drops only neighbouring duplicates, so the sort has to come first. The order
    // also settles ties, because the callers keep the earlier of two candidates with the same
    // major.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Picks the highest major, whatever a Minecraft version needs. resolve_java_for_launch prefers the
// lowest that fits, so the two can name different installations.
std::optional<std::pair<std::string, uint32_t>> detect_system_java(const std::vector<std::string>& candidates) {
    std::optional<std::pair<std::string, uint32_t>> best;
    for (const auto& c : candidates) {
        auto major = probe_java_version(c);
        if (!major) continue;
        if (!best || *major > best->second) best = std::make_pair(c, *major);
    }
    return best;
}

// v is the Java at hand, r the required one. Newer is fine up to 25, but 26 and later serve only
// versions that require more than 25: (21, 17) and (26, 26) pass, (16, 17) and (26, 21) do not.
bool is_java_compatible(uint32_t v, uint32_t r) { return v >= r && !(r <= 25 && v > 25 && v != r); }

namespace {

std::string settings_major_error(uint32_t s, uint32_t required) {
    return qv::format(
        "Settings → Java version is set to Java {}, but this Minecraft version requires Java {}+.\nChoose Auto or "
        "Java {} in Settings.",
        s, required, required);
}

}  // namespace

// The major forced in the settings may raise the requirement but not lower it: forced 21 with
// required 17 makes the target 21, forced 8 is an error. Every candidate is probed before it is
// accepted.
std::expected<JavaSelection, std::string> resolve_java_for_launch(const Settings& settings, uint32_t required) {
    const std::optional<uint32_t> forced = settings.java_major_version;
    if (forced && *forced < required) return std::unexpected(settings_major_error(*forced, required));
    const uint32_t target = forced.value_or(required);

    // A configured executable settles the matter: if it is missing, unreadable or unsuitable, the
    // launch gets an error and no other Java is tried in its place.
    if (auto p = trimmed_executable(settings)) {
        if (!has_file(*p))
            return std::unexpected(qv::format("Configured Java path does not exist:\n{}\n\nCheck Settings → Java.", *p));
        auto v = probe_java_version(*p);
        if (!v)
            return std::unexpected(qv::format(
                "Configured Java executable could not be started or its version could not be read:\n{}", *p));
        if (*v < required)
            return std::unexpected(qv::format(
                "Configured Java {} is too old for this Minecraft version (requires Java {}+).", *v, required));
        // The first test matters only when a forced major lies above the required one. A newer
        // Java is accepted here even then: target 21 takes 25 but refuses 26. The searches below
        // want the forced major exactly.
        if (*v < target || (target <= 25 && *v != target && *v > 25))
            return std::unexpected(qv::format(
                "Configured Java {} is not compatible with this Minecraft version (requires Java {}; Java 26+ cannot "
                "run MC 26.x).",
                *v, target));
        return JavaSelection{*p, "manual", *v};
    }

    // The folder is chosen by the target's number, but the Java inside still has to prove its
    // version. If it does not start or does not fit, the search goes on to the system's
    // installations.
    if (auto exe = java_exe_in(java_runtime_dir(target))) {
        std::string path = path_text(*exe);
        if (auto v = probe_java_version(path)) {
            bool ok = forced ? *v == target : is_java_compatible(*v, required);
            if (ok) return JavaSelection{path, "local", *v};
        }
    }

    // Without a forced major the lowest compatible one wins, being closest to what the version
    // asks for: required 17 with 25 and 21 installed picks 21. With a forced major the first exact
    // match ends the search.
    std::optional<JavaSelection> best;
    for (const auto& candidate : find_system_javas()) {
        auto v = probe_java_version(candidate);
        if (!v) continue;
        if (forced) {
            if (*v == target) return JavaSelection{candidate, "system", *v};
        } else if (is_java_compatible(*v, required) && (!best || *v < best->major)) {
            best = JavaSelection{candidate, "system", *v};
        }
    }
    if (best) return *best;
    // Not a message for the player but a signal: the prefix followed by the bare number, which
    // select_launch_java parses. Both places must keep the same form.
    return std::unexpected(std::string(kNeedsDownloadPrefix) + std::to_string(target));
}

// Returns either a selection with 0, or no selection with the major that has to be downloaded. An
// error is returned only for what a download would not settle, such as a bad configured path.
std::expected<JavaChoice, std::string> select_launch_java(const LaunchLogSink& log, const Settings& settings,
                                                          uint32_t required) {
    log("");
    log("─── Java Search ───────────────────────────");
    log(qv::format("  Required Java: {}", required));
    const std::optional<uint32_t> forced = settings.java_major_version;
    // resolve_java_for_launch makes the same check. Doing it here as well ends the search before a
    // target that cannot be used is logged.
    if (forced && *forced < required) return std::unexpected(settings_major_error(*forced, required));
    const uint32_t target = forced.value_or(required);
    log(qv::format("  Target Java:   {} ({})", target, forced ? "from settings" : "auto"));

    auto selection = resolve_java_for_launch(settings, required);
    if (selection) {
        log(qv::format("  Found ({}): {} (Java {})", selection->source, selection->path, selection->major));
        return JavaChoice{std::move(*selection), 0};
    }
    const std::string& error = selection.error();
    if (error.starts_with(kNeedsDownloadPrefix)) {
        auto major = parse_u32(std::string_view(error).substr(kNeedsDownloadPrefix.size()));
        return JavaChoice{std::nullopt, major.value_or(target)};
    }
    return std::unexpected(error);
}

// Runs the chosen Java once more, for the log only: a failure here writes a warning and does not
// stop the launch. The feature number is the one found during selection, not read from this run.
void log_java_details(const LaunchLogSink& log, const JavaSelection& selection) {
    ProcessOptions options;
    options.timeout = kProbeTimeout;
    auto out = run_process(selection.path, {"-version"}, options);
    if (!out) {
        log("  WARNING: Could not verify Java: " + out.error());
        return;
    }
    std::string err = utf8_lossy(out->err);
    std::string first = err.substr(0, err.find('\n'));
    if (!first.empty() && first.back() == '\r') first.pop_back();
    log("  Java version: " + (err.empty() ? std::string("(unknown)") : first));
    log(qv::format("  Java feature: {}", selection.major));
}

// Collects what the search would decide, without starting a game. Candidates are probed by running
// them, and the system's are listed afresh for each of the two searches, so the call can be slow.
JavaRuntimeInfo java_runtime_info(std::optional<std::string> version_id, std::optional<Settings> settings_override) {
    const Settings settings = settings_override ? std::move(*settings_override) : load_settings();
    const std::string version = version_id ? *version_id : settings.selected_version.value_or("1.21");

    uint32_t required;
    if (auto resolved = load_resolved_version(version)) required = required_java_for_details(*resolved);
    else required = required_java_for_version(version);

    JavaRuntimeInfo info;
    info.required_java = required;
    info.settings_executable = settings.java_executable;
    info.settings_major_override = settings.java_major_version;
    // An override below the requirement is not shown as the target: required 21 with override 17
    // gives 21. The launch fields then stay empty, because resolve_java_for_launch refuses that
    // setting.
    info.target_major =
        settings.java_major_version && *settings.java_major_version >= required ? *settings.java_major_version : required;
    // With 17 and 21 installed and 17 required, the detected Java is 21, while the launch may well
    // use 17.
    if (auto detected = detect_system_java(find_system_javas())) {
        info.detected_path = detected->first;
        info.detected_version = detected->second;
    }
    if (auto chosen = resolve_java_for_launch(settings, required)) {
        info.launch_path = chosen->path;
        info.launch_version = chosen->major;
        info.launch_source = chosen->source;
    }
    return info;
}

// Every key is written each time, with null for a value that is not there, so the reader can tell
// "none found" from a missing field.
std::string java_runtime_info_to_json(const JavaRuntimeInfo& info) {
    json::Writer w(false);
    auto opt_string = [&](std::string_view key, const std::optional<std::string>& v) {
        w.key(key);
        if (v) w.string(*v);
        else w.null();
    };
    auto opt_u32 = [&](std::string_view key, const std::optional<uint32_t>& v) {
        w.key(key);
        if (v) w.u64(*v);
        else w.null();
    };
    w.begin_object();
    opt_string("detected_path", info.detected_path);
    opt_u32("detected_version", info.detected_version);
    opt_string("settings_executable", info.settings_executable);
    opt_u32("settings_major_override", info.settings_major_override);
    opt_string("launch_path", info.launch_path);
    opt_u32("launch_version", info.launch_version);
    opt_string("launch_source", info.launch_source);
    w.key("target_major");
    w.u64(info.target_major);
    w.key("required_java");
    w.u64(info.required_java);
    w.end_object();
    return w.take();
}

}  // namespace qv
