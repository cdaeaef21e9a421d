/*
 * Turns a failed launch into a request to the backend and the backend's answer into a result for
 * the page. analyze_crash_logs gathers the context and hands over to request_crash_analysis, which
 * masks the texts, posts them as JSON, collects the streamed answer and gives each kind of failure
 * its own error text. The one shared state is the atomic time-out, read anew for each request.
 * Masking has to come before the log is shortened and before the body is turned into JSON.
 */
#include "crash_ai/crash_analysis.h"

#include <algorithm>
#include <atomic>
#include <map>

#include "auth/text_mask.h"
#include "crash_ai/crash_context.h"
#include "game/launch_log.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "platform/utf8.h"

namespace qv {

namespace {

constexpr std::string_view kNoServiceKey = "Could not reach the analysis service: no service key is configured";
// Larger answers are refused rather than held in memory.
constexpr std::uint64_t kMaxAnswerBytes = 4 * 1024 * 1024;

// Atomic, so the time-out can be changed while another thread starts a request; the default of 90
// seconds is held as 90000.
std::atomic<std::chrono::milliseconds::rep> g_timeout_ms{
    std::chrono::duration_cast<std::chrono::milliseconds>(kCrashAnalysisTimeout).count()};

// Every text of the context as the request's other texts: paths, the
// player's JVM line, names and titles.
void mask_context(CrashContext& c, const TextMask& mask) {
    auto one = [&](std::string& text) { text = mask.apply(text); };
    auto opt = [&](std::optional<std::string>& text) {
        if (text) one(*text);
    };
    auto all = [&](std::vector<std::string>& texts) { std::ranges::for_each(texts, one); };
    opt(c.minecraft_version);
    opt(c.java.settings_executable);
    opt(c.java.detected_system_path);
    opt(c.jvm_args.custom_override);
    all(c.jvm_args.default_manifest_args);
    all(c.jvm_args.effective_args_preview);
    all(c.jvm_args.skipped_incompatible_args);
    if (c.modpack) {
        one(c.modpack->id);
        one(c.modpack->name);
    }
    for (auto& mod : c.mods) {
        one(mod.slug);
        one(mod.title);
        opt(mod.version_id);
        opt(mod.local_file);
    }
    all(c.installed_jar_files);
    opt(c.modpack_folder);
    one(c.game_instance.active_id);
    one(c.game_instance.active_name);
    one(c.game_instance.active_path);
    // Keys cannot be changed inside a map, so a new one is built; if two keys become equal once
    // masked, the first one met is kept.
    std::map<std::string, std::string> overrides;
    for (const auto& [key, value] : c.dependency_overrides) overrides.emplace(mask.apply(key), mask.apply(value));
    c.dependency_overrides = std::move(overrides);
}

// A code without a known phrase still gives a full text, such as "599 <unknown status code>".
std::string status_text(long status) {
    std::string_view phrase = http::reason_phrase(status);
    return std::to_string(status) + " " + (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase));
}

}  // namespace

std::string keep_log_tail(std::string_view text, size_t limit) {
    if (text.size() <= limit) return std::string(text);
    // Starts at the last `limit` bytes and steps over UTF-8 continuation bytes (10xxxxxx): with
    // "aé" (3 bytes) and a limit of 1, the cut at 2 lies inside "é" and moves to 3. The kept part
    // can thus be shorter than `limit`, and the marker line comes on top of it.
    size_t cut = text.size() - limit;
    while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
    return "...(truncated)...\n" + std::string(text.substr(cut));
}

std::expected<CrashAnalysisResult, std::string> request_crash_analysis(const std::string& error,
                                                                       const std::vector<std::string>& logs,
                                                                       const CrashContext& context) {
    const auto endpoints = qv::endpoints();
    // Checked here too, since this function can be called without analyze_crash_logs.
    if (endpoints->crash_analysis_api_key.empty())
        return std::unexpected(std::string(kNoServiceKey));

    std::string joined;
    for (size_t i = 0; i < logs.size(); ++i) {
        if (i) joined += '\n';
        joined += logs[i];
    }
    const TextMask mask = TextMask::for_stored_accounts();
    // The log is masked whole and shortened afterwards: cutting first could split a token and
    // leave a part the mask no longer recognises. `context` is copied, so the caller's own stays
    // as it was.
    CrashAnalysisRequest body{mask.apply(error), keep_log_tail(mask.apply(joined), kCrashLogTailBytes), context};
    mask_context(body.context, mask);

    http::Request request;
    request.method = "POST";
    request.url = endpoints->backend_base + "/crashanalysisApi/index.php";
    request.headers = {{"X-API-Key", endpoints->crash_analysis_api_key}, {"Content-Type", "application/json"}};
    request.body = json::to_compact(body);
    request.timeout = std::chrono::milliseconds(g_timeout_ms.load());
    request.max_body_bytes = kMaxAnswerBytes;
    request.redirects = http::Redirects::SameOrigin;  // carries the service key

    // A failure before the reply's head means the service was not reached; a
    // failure after it, that its answer could not be read.
    bool answered = false;
    std::string raw;
    http::StreamHandlers handlers;
    handlers.on_head = [&](const http::Response&) { return answered = true; };
    handlers.on_data = [&](std::string_view chunk) {
        raw.append(chunk);
        return true;
    };
    auto response = http::send_streaming(request, handlers);
    if (!response) {
        if (answered) return std::unexpected("Could not read the analysis service response: " + response.error());
        return std::unexpected("Could not reach the analysis service: " + response.error());
    }

    // Converted only once all chunks are joined, because a chunk may end in the middle of a
    // character.
    const std::string text = utf8_lossy(raw);
    const std::string status = status_text(response->status);
    // Written before the status is judged, so the body of a failed answer appears in the output as
    // well.
    write_stdout_line("[QV] ", "Crash analysis raw response (HTTP " + status + "):\n" + text);
    if (!response->ok()) return std::unexpected("Analysis service returned HTTP " + status);

    auto answer = parse_crash_analysis_response_json(text);
    if (!answer) return std::unexpected("Analysis service returned an unexpected response: " + answer.error());
    if (answer->refused) return std::unexpected(answer->reason.value_or("The analysis was declined."));

    CrashAnalysisResult result;
    result.cause = answer->cause.value_or("No cause could be determined.");
    result.fix = answer->fix.value_or("No fix suggestion available.");
    // Must be read before the commands are moved away below; a direct fix without commands counts
    // as none.
    result.direct_fix = answer->direct_fix && !answer->commands.empty();
    result.commands = std::move(answer->commands);
    return result;
}

std::expected<CrashAnalysisResult, std::string> analyze_crash_logs(const std::string& error,
                                                                   const std::vector<std::string>& logs) {
    // Checked before the context is gathered, so that a deployment without a
    // key does no work at all.
    if (qv::endpoints()->crash_analysis_api_key.empty())
        return std::unexpected(std::string(kNoServiceKey));
    return request_crash_analysis(error, logs, build_crash_context());
}

void set_crash_analysis_timeout_for_tests(std::chrono::milliseconds timeout) { g_timeout_ms = timeout.count(); }

}  // namespace qv
