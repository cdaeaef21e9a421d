/*
 * Turns crash actions, analyses and whole reports into JSON and masks the texts of a report. The
 * public writers each start their own json::Writer and share the helpers above them, so an action
 * or analysis has the same form alone as nested in a report. Masking changes the report in place,
 * so it has to run before crash_report_to_json for the masked texts to reach the output.
 */
#include "crash_ai/crash_report.h"

#include "platform/overload.h"
#include "records/json.h"

namespace qv {

namespace {

// The visitor has one lambda for each alternative and no catch-all, so a new kind of CrashAction
// does not compile until it is handled here. The "type" key is already open when the visit starts,
// so each lambda must write its type name before any further key.
void write_action(json::Writer& w, const CrashAction& action) {
    w.begin_object();
    w.key("type");
    std::visit(Overload{
                   [&](const IncreaseRam&) { w.string("IncreaseRam"); },
                   [&](const ClearNativesCache&) { w.string("ClearNativesCache"); },
                   [&](const ClearLaunchCaches&) { w.string("ClearLaunchCaches"); },
                   [&](const DisableMod& a) {
                       w.string("DisableMod");
                       // A reader has to test whether this key exists, unlike "action" and
                       // "version_id", which are written as null when unset.
                       if (a.slug_guess) {
                           w.key("slug_guess");
                           w.string(*a.slug_guess);
                       }
                   },
                   [&](const AddMissingDependency& a) {
                       w.string("AddMissingDependency");
                       w.key("mod_id");
                       w.string(a.mod_id);
                       w.key("dependency_id");
                       w.string(a.dependency_id);
                   },
               },
               action);
    w.end_object();
}

// An empty list still writes an empty array, so readers can loop without a null check.
void write_strings(json::Writer& w, const std::vector<std::string>& list) {
    w.begin_array();
    for (const auto& s : list) w.string(s);
    w.end_array();
}

void write_analysis(json::Writer& w, const CrashAnalysis& a) {
    w.begin_object();
    w.key("title");
    w.string(a.title);
    w.key("detail");
    w.string(a.detail);
    w.key("suggestions");
    write_strings(w, a.suggestions);
    // The key is always there, null when the diagnosis suggests nothing.
    w.key("action");
    if (a.action) write_action(w, *a.action);
    else w.null();
    w.end_object();
}

}  // namespace

std::string crash_action_to_json(const CrashAction& action) {
    json::Writer w(false);
    write_action(w, action);
    return w.take();
}

std::string crash_analysis_to_json(const CrashAnalysis& analysis) {
    json::Writer w(false);
    write_analysis(w, analysis);
    return w.take();
}

std::string crash_report_to_json(const CrashReport& report) {
    json::Writer w(false);
    w.begin_object();
    w.key("message");
    w.string(report.message);
    w.key("logs");
    write_strings(w, report.logs);
    w.key("analysis");
    write_analysis(w, report.analysis);
    w.key("version_id");
    if (report.version_id) w.string(*report.version_id);
    else w.null();
    w.end_object();
    return w.take();
}

// Fields are masked one by one: a new text field that can hold log content must be added here too.
// version_id is left as it is.
void mask_crash_report(CrashReport& report, const TextMask& mask) {
    auto one = [&](std::string& text) { text = mask.apply(text); };
    one(report.message);
    for (auto& line : report.logs) one(line);
    one(report.analysis.title);
    one(report.analysis.detail);
    for (auto& line : report.analysis.suggestions) one(line);
}

}  // namespace qv
