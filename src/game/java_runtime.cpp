/*
 * Decides which Java major a game version needs and which installed Java runs it. A Java's major
 * is learned by running it with "-version" and reading the banner; JavaProbes keeps those runs by
 * real path, so callers sharing one object start each Java once. start_java_search can warm such
 * an object in the background, and select_launch_java then reads from it. The choice goes from the
 * configured executable to the downloaded runtime to the system's Javas, and ends in an error that
 * carries the major to download when none fits.
 */
#include "game/java_runtime.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include "platform/text_format.h"
#include <mutex>

#include "game/required_java.h"
#include "game/version_files.h"
#include "platform/decimal.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/store_file.h"
#include "platform/unicode.h"
#include "platform/utf8.h"
#include "records/json.h"
#include "runtime/startup_trace.h"
#include "settings/settings_store.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

// A Java that never finishes its banner must not hold a launch forever.
constexpr std::chrono::seconds kProbeTimeout{30};

// Guards g_roots. Readers get a copy, so a search under way keeps the roots it began with.
std::mutex g_roots_mutex;
JavaSearchRoots g_roots;

bool has_file(const fs::path& p) { return path_exists(p); }

// Blocks until the process ends or the time limit passes. JavaProbes calls it on other threads, so
// it keeps no shared state of its own.
JavaVersionRun run_java_version(const std::string& executable) {
    ProcessOptions options;
    options.timeout = kProbeTimeout;
    trace_startup("java probe start " + executable);
    auto run = run_process(executable, {"-version"}, options);
    trace_startup("java probe end " + executable);
    return run;
}

// A path of nothing but blanks counts as not configured, so the automatic search applies.
std::optional<std::string> trimmed_executable(const Settings& s) {
    if (!s.java_executable) return std::nullopt;
    std::string_view t = trim(*s.java_executable);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

// The version file as stored in the versions folder, unchecked against the
// manifest; none when it is missing or does not read.
std::optional<VersionDetails> stored_version(std::string_view version_id) {
    auto file = version_json_path(paths::app_data_dir(), version_id);
    if (!file) return std::nullopt;
    auto text = read_file(*file);
    if (!text) return std::nullopt;
    auto version = parse_version_details_json(*text);
    if (!version) return std::nullopt;
    return std::move(*version);
}

// Never below 8: a record with majorVersion 0 or 5 gives 8, one with 21 gives 21.
uint32_t required_java_of(const JavaVersionRef& java) { return std::max<uint32_t>(java.majorVersion, 8); }

// The required major as the stored files give it, the way the merged record
// would: the version's own javaVersion or its nearest ancestor's, else the
// rule on the version's id. None when a file on the way is not stored (or
// does not read), which only the version service can settle.
std::optional<uint32_t> required_java_from_stored_chain(std::string_view version_id) {
    auto version = stored_version(version_id);
    if (!version) return std::nullopt;
    // Kept because version is replaced by its parents in the loop, while the fallback rule must
    // see the id the chain began with.
    const std::string id = version->id;
    // Looks at the version itself at depth 0 and follows at most kMaxInheritanceDepth parents, so
    // files that inherit from each other in a circle end with none instead of looping forever.
    for (size_t depth = 0;; ++depth) {
        if (version->javaVersion) return required_java_of(*version->javaVersion);
        if (!version->inheritsFrom) return required_java_from_version_id(id);
        if (depth == kMaxInheritanceDepth) return std::nullopt;
        // The parent is fully read before the assignment replaces the child that holds its name.
        version = stored_version(*version->inheritsFrom);
        if (!version) return std::nullopt;
    }
}

}  // namespace

// Expects a record already merged with its parents; it does not look up inheritsFrom itself.
uint32_t required_java_for_details(const VersionDetails& version) {
    if (version.javaVersion) return required_java_of(*version.javaVersion);
    return required_java_from_version_id(version.id);
}

// Reads just the version's own stored file, without its parents or the network, and so always has
// an answer: without a usable javaVersion the rule on the id decides.
uint32_t required_java_for_version(std::string_view version_id) {
    auto version = stored_version(version_id);
    if (version && version->javaVersion) return required_java_of(*version->javaVersion);
    return required_java_from_version_id(version_id);
}

// Takes the first line that holds the marker, so lines before the banner do no harm. For version
// "1.8.0_392" the leading "1." is dropped and the text up to the next dot gives 8; for "21.0.2" it
// gives 21. That first marked line is final: if its number cannot be read, later lines are not
// tried.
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
            // Old releases put the major second. "11.0.2" and "10.0.1" do not start with "1." and
            // stay whole.
            if (v.starts_with("1.")) v.remove_prefix(2);
            return parse_u32_decimal(v.substr(0, v.find('.')));
        }
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return std::nullopt;
}

std::optional<uint32_t> java_major_of_run(const JavaVersionRun& run) {
    if (!run) return std::nullopt;
    // The error output comes first, so a banner there wins over one on standard output. The exit
    // status plays no part.
    return parse_java_version_banner(utf8_lossy(run->err) + utf8_lossy(run->out));
}

std::optional<uint32_t> probe_java_version(const std::string& executable) {
    return java_major_of_run(run_java_version(executable));
}

// Gives the key under which a run is kept: two paths that link to the same file get the same key.
// When nothing can be resolved, the given text is the key, so a Java that does not exist still has
// one recorded run.
std::string JavaProbes::real_path(const std::string& executable) {
    std::string found = executable;
    if (executable.find('/') == std::string::npos) {
        // Where posix_spawnp would find it.
        const char* path = std::getenv("PATH");
        // An unset PATH falls back to the two standard folders; a set but empty one yields a
        // single empty entry.
        std::string_view dirs = path ? path : "/bin:/usr/bin";
        bool hit = false;
        while (!hit) {
            const size_t colon = dirs.find(':');
            std::string_view dir = dirs.substr(0, colon);
            // An empty PATH entry means the current directory: "/a::/b" tries /a, then ".", then
            // /b.
            std::string candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + executable;
            struct stat st {};
            // Folders and files without execute permission are passed over, and the search goes on
            // with the next entry.
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
                found = std::move(candidate);
                hit = true;
            }
            if (colon == std::string_view::npos) break;
            dirs.remove_prefix(colon + 1);
        }
        if (!hit) return executable;
    }
    // realpath allocates the result when given a null buffer, so it has to be freed here.
    char* real = ::realpath(found.c_str(), nullptr);
    if (!real) return executable;
    std::string out = real;
    std::free(real);
    return out;
}

// Finds the run for this Java or starts it. The process is started with the name as given, the
// resolved path being just the key; another spelling asked for later gets the first one's run.
// Nothing here locks runs_, so one JavaProbes must not be used from two threads at once.
std::shared_future<JavaVersionRun>& JavaProbes::launch(const std::string& executable) {
    std::string key = real_path(executable);
    if (auto it = runs_.find(key); it != runs_.end()) return it->second;
    std::future<JavaVersionRun> run;
    try {
        // The last future of a std::async task waits for it when destroyed, so dropping a
        // JavaProbes can block until its started runs end or time out.
        run = std::async(std::launch::async, run_java_version, executable);
    } catch (const std::system_error&) {
        run = std::async(std::launch::deferred, run_java_version, executable);  // no thread: runs when asked
    }
    return runs_.emplace(std::move(key), run.share()).first->second;
}

// Returns without waiting for the results; a Java that already has a run is not started again.
void JavaProbes::start(const std::vector<std::string>& executables) {
    for (const auto& exe : executables) launch(exe);
}

// Waits for the run if it is not finished. The reference points into the stored result, so it must
// not outlive this JavaProbes.
const JavaVersionRun& JavaProbes::run(const std::string& executable) { return launch(executable).get(); }

std::optional<uint32_t> JavaProbes::major(const std::string& executable) { return java_major_of_run(run(executable)); }

// Tries folder/bin first, then bin in each direct subfolder, and answers none when the folder
// cannot be opened.
std::optional<fs::path> java_exe_in(const fs::path& folder) {
    fs::path direct = folder / "bin" / kJavaExecutableName;
    if (has_file(direct)) return direct;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    std::vector<fs::path> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // A read error ends the listing, and the entries gathered so far are still tried.
        if (ec) break;
        entries.push_back(it->path());
    }
    // Directory order is arbitrary; sorting by name makes the same subfolder win every time. With
    // jdk-17 and jdk-21 side by side, jdk-17 is taken.
    std::sort(entries.begin(), entries.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
    for (const auto& e : entries) {
        fs::path candidate = e / "bin" / kJavaExecutableName;
        if (has_file(candidate)) return candidate;
    }
    return std::nullopt;
}

// Shared by the installer that fills the folder and the searches that read it; major 21 gives
// runtime/java-21.
fs::path java_runtime_dir(uint32_t major) { return paths::app_data_dir() / "runtime" / ("java-" + std::to_string(major)); }

JavaSearchRoots java_search_roots() {
    std::lock_guard lock(g_roots_mutex);
    return g_roots;
}

void set_java_search_roots(JavaSearchRoots roots) {
    std::lock_guard lock(g_roots_mutex);
    g_roots = std::move(roots);
}

namespace {

// `start_runs`: every candidate's run starts at once, beside the PATH check.
std::vector<std::string> search_system_javas(JavaProbes& probes, bool start_runs) {
    const JavaSearchRoots roots = java_search_roots();
    std::vector<std::string> out;
    if (roots.use_java_home) {
        // An empty JAVA_HOME is treated like an unset one.
        if (const char* home = std::getenv("JAVA_HOME"); home && *home) {
            fs::path exe = fs::path(home) / "bin" / kJavaExecutableName;
            if (has_file(exe)) out.push_back(path_text(exe));
        }
    }
    for (const auto& root : roots.install_roots) {
        std::error_code ec;
        fs::directory_iterator it(root, ec);
        // A root that is missing or unreadable is skipped, and the others are still searched.
        if (ec) continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            fs::path exe = it->path() / "bin" / kJavaExecutableName;
            if (has_file(exe)) out.push_back(path_text(exe));
        }
    }
    // Has to come before the PATH check, which waits for its own run; the other candidates then
    // run during that wait.
    if (start_runs) probes.start(out);
    if (roots.use_path) {
        // The bare name is tested by running it. It counts when the run succeeded or wrote to the
        // error output, and it stays a bare name in the list.
        const auto& run = probes.run(std::string(kJavaExecutableName));
        if (run && (run->status.success() || !run->err.empty())) out.emplace_back(kJavaExecutableName);
    }
    // Gives a fixed order, which settles ties between equal majors for the callers; JAVA_HOME
    // therefore has no precedence. Only equal texts are merged, but two paths to the same file
    // still share one run.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace

// Starts no candidate except the PATH check; the overload with probes starts them all.
std::vector<std::string> find_system_javas() {
    JavaProbes probes;
    return search_system_javas(probes, false);
}

std::vector<std::string> find_system_javas(JavaProbes& probes) { return search_system_javas(probes, true); }

std::optional<std::pair<std::string, uint32_t>> detect_system_java(const std::vector<std::string>& candidates) {
    JavaProbes probes;
    return detect_system_java(candidates, probes);
}

// Picks the highest major. Starting all candidates first makes the wait about as long as the
// slowest run, not the sum of them.
std::optional<std::pair<std::string, uint32_t>> detect_system_java(const std::vector<std::string>& candidates,
                                                                   JavaProbes& probes) {
    probes.start(candidates);
    std::optional<std::pair<std::string, uint32_t>> best;
    for (const auto& c : candidates) {
        auto major = probes.major(c);
        if (!major) continue;
        // Strictly greater, so among equal majors the earliest candidate stays.
        if (!best || *major > best->second) best = std::make_pair(c, *major);
    }
    return best;
}

// At least the required major, except that a version needing 25 or lower does not get 26 or
// higher. For a requirement of 17, Java 21 fits and 26 does not; for a requirement of 26, Java 26
// and 27 both fit.
bool is_java_compatible(uint32_t v, uint32_t r) { return v >= r && !(r <= 25 && v > 25 && v != r); }

namespace {

std::string settings_major_error(uint32_t s, uint32_t required) {
    return qv::format(
        "Settings → Java version is set to Java {}, but this Minecraft version requires Java {}+.\nChoose Auto or "
        "Java {} in Settings.",
        s, required, required);
}

}  // namespace

std::expected<JavaSelection, std::string> resolve_java_for_launch(const Settings& settings, uint32_t required) {
    JavaProbes probes;
    return resolve_java_for_launch(settings, required, probes);
}

// The first source that fits ends the search. A configured executable is final: if it is missing,
// unreadable or unfit the result is an error, not a fall back to another Java. A major forced in
// the settings must be matched exactly by downloaded and system Javas, but a configured executable
// may be newer within limits.
std::expected<JavaSelection, std::string> resolve_java_for_launch(const Settings& settings, uint32_t required,
                                                                  JavaProbes& probes) {
    const std::optional<uint32_t> forced = settings.java_major_version;
    if (forced && *forced < required) return std::unexpected(settings_major_error(*forced, required));
    const uint32_t target = forced.value_or(required);

    if (auto p = trimmed_executable(settings)) {
        if (!has_file(*p))
            return std::unexpected(qv::format("Configured Java path does not exist:\n{}\n\nCheck Settings → Java.", *p));
        auto v = probes.major(*p);
        if (!v)
            return std::unexpected(qv::format(
                "Configured Java executable could not be started or its version could not be read:\n{}", *p));
        if (*v < required)
            return std::unexpected(qv::format(
                "Configured Java {} is too old for this Minecraft version (requires Java {}+).", *v, required));
        // The major is at least the required one here, so this concerns the target. With 21 forced
        // over a required 17, a configured 17 is rejected, 25 is accepted and 26 is rejected.
        if (*v < target || (target <= 25 && *v != target && *v > 25))
            return std::unexpected(qv::format(
                "Configured Java {} is not compatible with this Minecraft version (requires Java {}; Java 26+ cannot "
                "run MC 26.x).",
                *v, target));
        return JavaSelection{*p, "manual", *v};
    }

    // A downloaded runtime is tried on its own first: when it fits, which is
    // the usual case once one was downloaded, no system Java is started.
    if (auto exe = java_exe_in(java_runtime_dir(target))) {
        std::string path = path_text(*exe);
        if (auto v = probes.major(path)) {
            // A runtime that does not fit or does not start is no error; the system's Javas are
            // tried next.
            bool ok = forced ? *v == target : is_java_compatible(*v, required);
            if (ok) return JavaSelection{path, "local", *v};
        }
    }

    std::optional<JavaSelection> best;
    // Every candidate's run was started by the search; they are read in
    // order, so the order decides as it would one run after another.
    for (const auto& candidate : find_system_javas(probes)) {
        auto v = probes.major(candidate);
        if (!v) continue;
        if (forced) {
            // With a forced major the first exact match is enough, and the remaining results are
            // not read.
            if (*v == target) return JavaSelection{candidate, "system", *v};
        } else if (is_java_compatible(*v, required) && (!best || *v < best->major)) {
            // Without a forced major the lowest fitting one wins: for a requirement of 17 with 25,
            // 21 and 17 installed, 17 is taken. Equal majors keep the earlier candidate.
            best = JavaSelection{candidate, "system", *v};
        }
    }
    if (best) return *best;
    // The prefix marks this as a request to download, not a failure. select_launch_java reads the
    // number after it, so both must keep the same form.
    return std::unexpected(std::string(kNeedsDownloadPrefix) + std::to_string(target));
}

namespace {

// Every downloaded runtime's executable, or only the forced major's.
std::vector<std::string> downloaded_runtime_javas(std::optional<uint32_t> forced) {
    std::vector<std::string> out;
    if (forced) {
        if (auto exe = java_exe_in(java_runtime_dir(*forced))) out.push_back(path_text(*exe));
        return out;
    }
    std::error_code ec;
    fs::directory_iterator it(paths::app_data_dir() / "runtime", ec);
    // Without a runtime folder nothing has been downloaded, and the list is empty.
    if (ec) return out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        // Leaves out other names, among them the installer's staging folder, which starts with a
        // dot.
        if (!it->path().filename().native().starts_with("java-")) continue;
        if (auto exe = java_exe_in(it->path())) out.push_back(path_text(*exe));
    }
    return out;
}

// Chooses nothing; it only starts the runs the later choice is likely to ask for. The filled
// JavaProbes is handed over whole, so one thread uses it at a time.
std::unique_ptr<JavaProbes> run_java_search(const Settings& settings) {
    auto probes = std::make_unique<JavaProbes>();
    try {
        if (auto p = trimmed_executable(settings)) {
            // A configured Java is the only one the choice looks at.
            if (has_file(*p)) probes->start({*p});
            return probes;
        }
        // Downloaded runtimes are started before the system search, because the choice asks for
        // one of them first.
        probes->start(downloaded_runtime_javas(settings.java_major_version));
        (void)find_system_javas(*probes);
    } catch (const std::exception&) {
        // The choice runs what is missing itself.
    }
    return probes;
}

}  // namespace

std::future<std::unique_ptr<JavaProbes>> start_java_search(const Settings& settings) {
    try {
        // std::async copies the settings, so the caller's object may change or go away while the
        // search runs.
        return std::async(std::launch::async, run_java_search, settings);
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, run_java_search, settings);  // no thread: runs when asked
    }
}

// Has three outcomes: a selection with its version run, no selection but a major to download, or
// an error text that ends the launch. started may be null, in which case the Javas are run here.
std::expected<JavaChoice, std::string> select_launch_java(const LaunchLogSink& log, const Settings& settings,
                                                          uint32_t required, JavaProbes* started) {
    log("");
    log("─── Java Search ───────────────────────────");
    log(qv::format("  Required Java: {}", required));
    const std::optional<uint32_t> forced = settings.java_major_version;
    // Checked before the target is logged, so a setting that cannot apply is never shown as the
    // target.
    if (forced && *forced < required) return std::unexpected(settings_major_error(*forced, required));
    const uint32_t target = forced.value_or(required);
    log(qv::format("  Target Java:   {} ({})", target, forced ? "from settings" : "auto"));

    JavaProbes own;
    JavaProbes& probes = started ? *started : own;
    auto selection = resolve_java_for_launch(settings, required, probes);
    if (selection) {
        log(qv::format("  Found ({}): {} (Java {})", selection->source, selection->path, selection->major));
        // A copy, because the reference from run would dangle once the local probes are gone. The
        // run is already stored, so no process starts here.
        JavaVersionRun run = probes.run(selection->path);
        return JavaChoice{std::move(*selection), std::move(run), 0};
    }
    const std::string& error = selection.error();
    if (error.starts_with(kNeedsDownloadPrefix)) {
        // Turns the error text back into a number: a 21 after the prefix goes out as the major to
        // install.
        auto major = parse_u32_decimal(std::string_view(error).substr(kNeedsDownloadPrefix.size()));
        return JavaChoice{std::nullopt, std::nullopt, major.value_or(target)};
    }
    return std::unexpected(error);
}

// A run passed in known saves starting the same Java a second time. A failed run only gives a
// warning, since the selection has already been made.
void log_java_details(const LaunchLogSink& log, const JavaSelection& selection, const JavaVersionRun* known) {
    JavaVersionRun fresh;
    if (!known) fresh = run_java_version(selection.path);
    const JavaVersionRun& out = known ? *known : fresh;
    if (!out) {
        log("  WARNING: Could not verify Java: " + out.error());
        return;
    }
    std::string err = utf8_lossy(out->err);
    // Just the first line of the error output is shown, without a trailing carriage return;
    // "(unknown)" stands in when that output is empty.
    std::string first = err.substr(0, err.find('\n'));
    if (!first.empty() && first.back() == '\r') first.pop_back();
    log("  Java version: " + (err.empty() ? std::string("(unknown)") : first));
    log(qv::format("  Java feature: {}", selection.major));
}

JavaRuntimeInfo java_runtime_info(std::optional<std::string> version_id, std::optional<Settings> settings_override) {
    const Settings settings = settings_override ? std::move(*settings_override) : load_settings();
    // Without a given or selected version, "1.21" serves as the example the answer is worked out
    // for.
    const std::string version = version_id ? *version_id : settings.selected_version.value_or("1.21");

    // The stored files first: the page asks while it opens, and offline the
    // version service would keep it waiting through its retries.
    uint32_t required;
    // Each further source is asked only when the one before has no answer; the last, the rule on
    // the id, always has one.
    if (auto stored = required_java_from_stored_chain(version)) required = *stored;
    else if (auto resolved = load_resolved_version(version)) required = required_java_for_details(*resolved);
    else required = required_java_for_version(version);

    JavaRuntimeInfo info;
    info.required_java = required;
    info.settings_executable = settings.java_executable;
    info.settings_major_override = settings.java_major_version;
    // A forced major below the requirement is not taken as the target: 17 against a required 21
    // shows 21. The launch choice below then fails on that setting.
    info.target_major =
        settings.java_major_version && *settings.java_major_version >= required ? *settings.java_major_version : required;
    JavaProbes probes;  // one run per Java for both findings
    // The detected Java is the highest on the system and may differ from the launch one. With 17,
    // 21 and 25 installed, a requirement of 17 and nothing configured, forced or downloaded, 25 is
    // detected and 17 is launched.
    if (auto detected = detect_system_java(find_system_javas(probes), probes)) {
        info.detected_path = detected->first;
        info.detected_version = detected->second;
    }
    // An error is not passed on; the launch fields just stay unfilled.
    if (auto chosen = resolve_java_for_launch(settings, required, probes)) {
        info.launch_path = chosen->path;
        info.launch_version = chosen->major;
        info.launch_source = chosen->source;
    }
    return info;
}

std::string java_runtime_info_to_json(const JavaRuntimeInfo& info) { return json::to_compact(info); }

}  // namespace qv
