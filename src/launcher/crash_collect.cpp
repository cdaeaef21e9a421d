/*
 * Builds the report shown when a game has ended badly and sends it to the page. build_crash_report
 * starts from the launch's log lines and looks up the crash files that newest_since accepts. It
 * masks and shortens their text, adds it to the log and has the whole classified together with the
 * Java major the version needs. The version id is the one piece of state kept between calls: a
 * launch sets it, and the report reads it later, possibly on the exit watcher's thread, so a mutex
 * guards it.
 */
#include "launcher/crash_collect.h"

#include <sys/stat.h>

#include "platform/text_format.h"
#include <mutex>
#include <vector>

#include "crash_ai/crash_classifier.h"
#include "game/java_runtime.h"
#include "game/launch_log.h"
#include "platform/store_file.h"
#include "platform/utf8.h"
#include "settings/settings_store.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

std::mutex g_version_mutex;
std::optional<std::string> g_last_version;

struct Candidate {
    fs::path path;
    std::chrono::system_clock::time_point mtime;
};

// The newest regular file of `dir` (no links: a crash file never is one)
// whose name passes `match` and that was written at most 2 s before `start`.
std::optional<fs::path> newest_since(const fs::path& dir, std::chrono::system_clock::time_point start,
                                     bool (*match)(std::string_view)) {
    std::error_code ec;
    // A folder that is missing or cannot be opened counts as holding no crash file, so a game that
    // wrote no report is not an error.
    fs::directory_iterator it(dir, ec);
    if (ec) return std::nullopt;
    std::optional<Candidate> best;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().native();
        if (!match(name)) continue;
        struct stat st{};
        // lstat looks at the entry itself, not at what a link points to, so a link fails the
        // S_ISREG test whatever its target is.
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        auto mtime = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        // With a start at 100.0 s, a file written at 98.0 s still counts and one written at 97.9 s
        // is left to an earlier launch.
        if (mtime + std::chrono::seconds(2) < start) continue;
        // The comparison is strict, so of two files with the same time the one listed first stays.
        if (!best || mtime > best->mtime) best = Candidate{it->path(), mtime};
    }
    if (!best) return std::nullopt;
    return best->path;
}

bool is_crash_report_name(std::string_view n) { return n.ends_with(".txt"); }
bool is_jvm_log_name(std::string_view n) { return n.starts_with("hs_err_pid") && n.ends_with(".log"); }

// Splits text into log lines without their line ends: "a\r\n\nb" adds "a", "" and "b". A newline
// at the very end adds no empty line, and empty text adds nothing.
void append_lines(std::vector<std::string>& out, std::string_view text) {
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            out.emplace_back(text.substr(start));
            break;
        }
        std::string_view line = text.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.emplace_back(line);
        start = nl + 1;
    }
}

}  // namespace

void set_last_launch_version_id(std::string version_id) {
    std::lock_guard lock(g_version_mutex);
    g_last_version = std::move(version_id);
}

std::optional<std::string> last_launch_version_id() {
    std::lock_guard lock(g_version_mutex);
    return g_last_version;
}

std::string shorten_crash_text(std::string_view text) {
    if (text.size() <= kCrashFileExcerptBytes) return std::string(text);
    // 20000 bytes of plain ASCII keep 16000 and report 4000 left out. The cut may fall a little
    // below the limit to spare a character, so the count uses keep and not the limit.
    size_t keep = utf8_cut(text, kCrashFileExcerptBytes);
    return qv::format("{}\n... (truncated, {} more characters)", text.substr(0, keep), text.size() - keep);
}

CrashReport build_crash_report(std::string_view message, const fs::path& game_dir,
                               std::chrono::system_clock::time_point start_time) {
    // One mask serves both the file texts below and the finished report.
    const auto mask = launch_text_mask();
    CrashReport report;
    report.message = std::string(message);
    report.logs = get_runtime_launch_logs();
    std::string extra;

    struct Source {
        std::optional<fs::path> file;
        bool jvm_log;
    };
    // The order here is the order in the log: the game's own report first, then the JVM's.
    const Source sources[] = {
        {newest_since(game_dir / "crash-reports", start_time, is_crash_report_name), false},
        {newest_since(game_dir, start_time, is_jvm_log_name), true},
    };
    for (const auto& src : sources) {
        if (!src.file) continue;
        auto bytes = read_file(*src.file);
        if (!bytes) continue;  // unreadable: left out
        // A stray byte that is not UTF-8 (a garbled path, a native library's
        // message in another encoding) must not cost the player the whole
        // report: such bytes are shown as replacement characters.
        // Masked whole, before it is cut short or into lines: a token or the
        // home folder split by either would be found in neither piece.
        std::string shortened = shorten_crash_text(mask->apply(utf8_lossy(*bytes)));
        const std::string name = utf8_lossy(src.file->filename().native());
        // An empty line sets the file's heading off from the output before it.
        report.logs.emplace_back();
        report.logs.push_back(src.jvm_log ? qv::format("═══ {} (JVM crash log) ═══", name)
                                          : qv::format("═══ crash-reports/{} ═══", name));
        append_lines(report.logs, shortened);
        extra += shortened;
        extra += '\n';
    }

    std::string input;
    for (size_t i = 0; i < report.logs.size(); ++i) {
        if (i) input += '\n';
        input += report.logs[i];
    }
    input += '\n';
    input += extra;

    report.version_id = last_launch_version_id();
    // Without a remembered launch the version selected in the settings stands in. If that is unset
    // too, the classifier gets no required Java.
    if (!report.version_id) {
        Settings settings = load_settings();
        report.version_id = settings.selected_version;
    }
    std::optional<uint32_t> required;
    if (report.version_id) required = required_java_for_version(*report.version_id);
    report.analysis = classify_crash_log(input, message, required);
    // Comes last because it works on the complete report, with the analysis already filled in.
    mask_crash_report(report, *mask);
    return report;
}

void collect_crash_report(Shell& shell, std::string_view message, const fs::path& game_dir,
                          std::chrono::system_clock::time_point start_time) {
    shell.emit("minecraft:crash", crash_report_to_json(build_crash_report(message, game_dir, start_time)));
}

}  // namespace qv
