#include "crash_ai/crash_analysis.h"

#include <atomic>

#include "auth/accounts/account_store.h"
#include "auth/auth_text.h"
#include "crash_ai/crash_context.h"
#include "launcher/launch_log.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "platform/paths.h"
#include "platform/utf8.h"

namespace qv {

namespace {

// The launch log's mask for a token.
constexpr std::string_view kTokenMask = "********";
constexpr std::string_view kNoServiceKey = "Could not reach the analysis service: no service key is configured";
// Larger answers are refused rather than held in memory.
constexpr std::uint64_t kMaxAnswerBytes = 4 * 1024 * 1024;

std::atomic<std::chrono::milliseconds::rep> g_timeout_ms{
    std::chrono::duration_cast<std::chrono::milliseconds>(kCrashAnalysisTimeout).count()};

void replace_all(std::string& text, std::string_view what, std::string_view with) {
    if (what.empty()) return;
    for (size_t pos = 0; (pos = text.find(what, pos)) != std::string::npos; pos += with.size())
        text.replace(pos, what.size(), with);
}

bool is_path_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

// The home folder wherever it stands as a whole path (not "/home/ann" inside
// "/home/anna").
void mask_home(std::string& text, std::string_view home) {
    if (home.empty() || home == "/") return;
    std::string out;
    size_t from = 0;
    for (size_t pos = 0; (pos = text.find(home, pos)) != std::string::npos;) {
        const size_t end = pos + home.size();
        if (end < text.size() && is_path_char(text[end])) {
            pos = end;
            continue;
        }
        out.append(text, from, pos - from).append("~");
        from = pos = end;
    }
    out.append(text, from);
    text = std::move(out);
}

// "--accessToken <value>" as the game's command line carries it.
void mask_access_token_argument(std::string& text) {
    constexpr std::string_view flag = "--accessToken";
    for (size_t pos = 0; (pos = text.find(flag, pos)) != std::string::npos;) {
        size_t start = pos + flag.size();
        while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
        size_t end = start;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\n' && text[end] != '\r')
            ++end;
        if (end > start && text.compare(start, end - start, kTokenMask) != 0) text.replace(start, end - start, kTokenMask);
        pos = start;
    }
}

std::string status_text(long status) {
    std::string_view phrase = http::reason_phrase(status);
    return std::to_string(status) + " " + (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase));
}

}  // namespace

std::string keep_log_tail(std::string_view text, size_t limit) {
    if (text.size() <= limit) return std::string(text);
    size_t cut = text.size() - limit;
    while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
    return "...(truncated)...\n" + std::string(text.substr(cut));
}

std::string mask_crash_log_text(std::string_view text) {
    std::string out(text);
    if (auto store = load_account_store())
        for (const auto& account : store->accounts)
            for (const std::string* token : {&account.mc_access_token, &account.mc_refresh_token,
                                             &account.msa_refresh_token})
                replace_all(out, *token, kTokenMask);
    mask_access_token_argument(out);
    out = auth::mask_secrets(out);
    mask_home(out, paths::home_dir().string());
    return out;
}

std::expected<CrashAnalysisResult, std::string> request_crash_analysis(const std::string& error,
                                                                       const std::vector<std::string>& logs,
                                                                       const CrashContext& context) {
    const auto endpoints = qv::endpoints();
    if (endpoints->crash_analysis_api_key.empty())
        return std::unexpected(std::string(kNoServiceKey));

    std::string joined;
    for (size_t i = 0; i < logs.size(); ++i) {
        if (i) joined += '\n';
        joined += logs[i];
    }
    CrashAnalysisRequest body{error, keep_log_tail(mask_crash_log_text(joined), kCrashLogTailBytes), context};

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

    const std::string text = utf8_lossy(raw);
    const std::string status = status_text(response->status);
    write_stdout_line("[QV] ", "Crash analysis raw response (HTTP " + status + "):\n" + text);
    if (!response->ok()) return std::unexpected("Analysis service returned HTTP " + status);

    auto answer = parse_crash_analysis_response_json(text);
    if (!answer) return std::unexpected("Analysis service returned an unexpected response: " + answer.error());
    if (answer->refused) return std::unexpected(answer->reason.value_or("The analysis was declined."));

    CrashAnalysisResult result;
    result.cause = answer->cause.value_or("No cause could be determined.");
    result.fix = answer->fix.value_or("No fix suggestion available.");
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
