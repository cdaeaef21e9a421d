// The offline crash classifier over a game's log, and the report the page is
// sent after a crash. The first byte gives the Java the version asks for
// (none when zero); up to the first NUL is the launcher's exit message, the
// rest the log. The log is also left as the game's newest crash report in a
// fresh game folder and collected from there as after a real crash: read,
// shortened, classified and masked, the report must be JSON that reads back.
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "crash_ai/crash_classifier.h"
#include "crash_ai/crash_report.h"
#include "launcher/crash_collect.h"
#include "platform/store_file.h"
#include "platform/utf8.h"
#include "records/json.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

void collected(std::string_view message, std::string_view log) {
    const fs::path game = qv::fuzz::fresh_dir("game");
    fs::create_directories(game / "crash-reports");
    if (!qv::write_file_atomic(game / "crash-reports" / "crash-2026-01-01_00.00.00-client.txt", log)) std::abort();
    // The launcher's own message is text it wrote.
    const auto report = qv::build_crash_report(qv::utf8_lossy(message), game, {});
    if (report.analysis.title.empty()) std::abort();
    const std::string json = qv::crash_report_to_json(report);
    if (!qv::is_valid_utf8(json) || !qv::json::parse(json)) std::abort();
    const std::string shortened = qv::shorten_crash_text(qv::utf8_lossy(log));
    if (!qv::is_valid_utf8(shortened) || shortened.size() > qv::kCrashFileExcerptBytes + 64) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::optional<uint32_t> java;
    if (data[0] != 0) java = data[0];
    std::string_view rest = qv::fuzz::text(data + 1, size - 1);
    std::string_view message;
    if (const size_t nul = rest.find('\0'); nul != std::string_view::npos) {
        message = rest.substr(0, nul);
        rest.remove_prefix(nul + 1);
    }
    const auto analysis = qv::classify_crash_log(rest, message, java);
    if (analysis.title.empty()) std::abort();  // every log gets a diagnosis
    (void)qv::classify_mixin_failure(rest);
    if (const auto wrong = qv::parse_wrong_version_error(rest); wrong && wrong->mod_id.empty()) std::abort();
    if (const auto dep = qv::parse_fabric_dependency_errors(rest)) {
        if (!qv::is_valid_mod_id(dep->mod_id) || !qv::is_valid_mod_id(dep->dependency_id)) std::abort();
    }
    (void)qv::trim_dependency_token(rest);
    collected(message, rest);
    return 0;
}
