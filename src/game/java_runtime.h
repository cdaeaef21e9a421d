#pragma once
// Which Java starts the game: the major a game version needs, the probe that
// reads a Java's major from its "-version" banner, the search for installed
// Javas, and the choice between the player's configured Java, a runtime the
// launcher downloaded earlier ("runtime/java-<major>") and a system Java.
// When nothing fits, the choice asks for a download. Blocking calls (probes
// run the candidate); nothing is kept between searches.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "game/game_files.h"
#include "platform/process.h"
#include "records/game_records.h"
#include "records/settings.h"

namespace qv {

// The executable inside a runtime's "bin" folder.
inline constexpr std::string_view kJavaExecutableName = "java";
inline constexpr std::string_view kNeedsDownloadPrefix = "NEEDS_DOWNLOAD:";

struct JavaSelection {
    std::string path;    // a full path, or the bare name found on PATH
    std::string source;  // "manual", "local" or "system"
    uint32_t major = 0;
    bool operator==(const JavaSelection&) const = default;
};

// The required major of a version from its id alone.
// (required_java_from_version_id lives in launcher/required_java.h.)

// The required major of a version whose file is stored in the versions
// folder: its javaVersion (at least 8), else the rule on the id. Never fails.
uint32_t required_java_for_version(std::string_view version_id);
// The same rule applied to a loaded record.
uint32_t required_java_for_details(const VersionDetails& version);

// One "-version" run of a Java: what it printed, or why it did not start.
using JavaVersionRun = std::expected<ProcessOutput, std::string>;

// The "-version" runs of one search. Each real executable runs once, however
// many names lead to it (default-java, its versioned alias and the real
// folder are one Java; so is "java" on PATH), and the runs started together
// go on at the same time. Lives for one search; destroying it waits for runs
// still going.
class JavaProbes {
public:
    JavaProbes() = default;
    JavaProbes(const JavaProbes&) = delete;
    JavaProbes& operator=(const JavaProbes&) = delete;

    // Starts the runs of the executables that have not run yet.
    void start(const std::vector<std::string>& executables);
    // The run of one executable (started now if it was not); waits for it.
    const JavaVersionRun& run(const std::string& executable);
    // The major its banner names, as probe_java_version reads it.
    std::optional<uint32_t> major(const std::string& executable);

private:
    // The real path: PATH looked up for a bare name, links resolved.
    static std::string real_path(const std::string& executable);
    std::shared_future<JavaVersionRun>& launch(const std::string& executable);
    std::map<std::string, std::shared_future<JavaVersionRun>> runs_;  // by real path
};

// Runs `executable -version` and reads the major from the first line holding
// `version "`; none when it cannot start or the text does not parse.
std::optional<uint32_t> probe_java_version(const std::string& executable);
// The major in a "-version" banner (standard error then standard output).
std::optional<uint32_t> parse_java_version_banner(std::string_view text);
// The same from a finished run.
std::optional<uint32_t> java_major_of_run(const JavaVersionRun& run);

// "<folder>/bin/java", else the first entry (by name) holding "bin/java".
std::optional<std::filesystem::path> java_exe_in(const std::filesystem::path& folder);

// "<app data>/runtime/java-<major>".
std::filesystem::path java_runtime_dir(uint32_t major);

// Where the system search looks. Tests replace it.
struct JavaSearchRoots {
    bool use_java_home = true;
    // Folders whose sub-folders are Java installations.
    std::vector<std::filesystem::path> install_roots = {"/usr/lib/jvm"};
    // Whether "java" found on PATH is a candidate.
    bool use_path = true;
};
JavaSearchRoots java_search_roots();
void set_java_search_roots(JavaSearchRoots roots);

// Candidate executables, sorted by bytes, without repeats. With `probes`,
// every candidate's run is started on the way, beside the PATH check, so
// that probing them afterwards waits for one run, not for each.
std::vector<std::string> find_system_javas();
std::vector<std::string> find_system_javas(JavaProbes& probes);
// The candidate with the highest probed major (the first of equals).
std::optional<std::pair<std::string, uint32_t>> detect_system_java(const std::vector<std::string>& candidates);
std::optional<std::pair<std::string, uint32_t>> detect_system_java(const std::vector<std::string>& candidates,
                                                                   JavaProbes& probes);

bool is_java_compatible(uint32_t found, uint32_t required);

// The choice. Errors are the player's texts, or "NEEDS_DOWNLOAD:<major>".
std::expected<JavaSelection, std::string> resolve_java_for_launch(const Settings& settings, uint32_t required);
std::expected<JavaSelection, std::string> resolve_java_for_launch(const Settings& settings, uint32_t required,
                                                                  JavaProbes& probes);

// The "-version" runs a launch's Java search will read, started ahead so
// that they go on while the launch fetches its files: the configured Java
// when one is set, else every downloaded runtime ("runtime/java-<n>", only
// the forced major's when one is forced) and every system candidate. Only
// runs are started here; what they mean is decided, and logged, by
// select_launch_java. A search that cannot start gives an empty set of runs.
std::future<std::unique_ptr<JavaProbes>> start_java_search(const Settings& settings);

// The "Java Search" section of a launch: a selection (with the "-version"
// run that chose it), or the major to download, or the error that ends the
// launch. `started`: runs begun earlier by start_java_search (any Java it
// did not run is run now).
struct JavaChoice {
    std::optional<JavaSelection> selection;
    std::optional<JavaVersionRun> selection_run;  // with a selection
    uint32_t download_major = 0;                  // meaningful when no selection
};
std::expected<JavaChoice, std::string> select_launch_java(const LaunchLogSink& log, const Settings& settings,
                                                          uint32_t required, JavaProbes* started = nullptr);

// Logs the chosen Java's banner line; never fails the launch. `known`: the
// selection's own run when the search already made one (no second run).
void log_java_details(const LaunchLogSink& log, const JavaSelection& selection,
                      const JavaVersionRun* known = nullptr);

// The report of the Java settings page ("get_java_runtime_info").
// `settings`: the override the page passes, else the stored settings. The
// version: the given one, else the selected one, else "1.21". Its required
// major comes from the stored version files (its own, else its ancestors')
// without a request when they hold it; only otherwise is the version service
// asked. Never fails.
JavaRuntimeInfo java_runtime_info(std::optional<std::string> version_id, std::optional<Settings> settings);
std::string java_runtime_info_to_json(const JavaRuntimeInfo& info);

}  // namespace qv
