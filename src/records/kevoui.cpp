/*
 * Moves the interface mod's records to and from JSON text. The parse and serialize functions hand
 * over to the json templates, which learn a record's layout from its Record<T>::fields() table and
 * an enum's spellings from Enum<T>::names(). The progress payload has no such table: it is written
 * key by key, since its float needs care. Each table is a function-local static, built once on
 * first use and returned by reference, and its row order is both the order of the written keys and
 * the positions of the array form.
 */
#include "records/kevoui.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace qv {

json::Result<KevoUiInstallState> parse_kevoui_install_state_json(std::string_view text) {
    return json::from_text<KevoUiInstallState>(text);
}
json::Result<KevoUiExternalAppStore> parse_kevoui_external_app_store_json(std::string_view text) {
    return json::from_text<KevoUiExternalAppStore>(text);
}
std::string serialize_kevoui_install_state(const KevoUiInstallState& state) { return json::to_pretty(state); }
std::string serialize_kevoui_external_app_store(const KevoUiExternalAppStore& store) {
    return json::to_pretty(store);
}
std::string serialize_kevoui_ensure_result(const KevoUiEnsureResult& result) { return json::to_compact(result); }

// Builds the payload by hand, so the calls must alternate: each key() is followed by exactly one
// value, and both branches of every test below write one.
std::string serialize_kevoui_progress(const KevoUiProgress& p) {
    json::Writer w(false);
    w.begin_object();
    w.key("phase");
    w.string(p.phase);
    w.key("filename");
    w.string(p.filename);
    w.key("version");
    if (p.version) w.string(*p.version);
    else w.null();
    w.key("downloaded");
    w.u64(p.downloaded);
    w.key("total");
    if (p.total) w.u64(*p.total);
    else w.null();
    w.key("progress");
    // JSON has no spelling for NaN or infinity, so these are caught before the number is
    // formatted.
    if (!std::isfinite(p.progress)) {
        w.null();
    } else {
        // 0.85, not 0.8500000238418579.
        char buf[32];
        // Without a precision, to_chars picks the shortest digits that identify the float, and 32
        // characters are ample for that. It adds no terminating zero, so the text is cut at `end`
        // and copied into a string before strtod sees it. For 0.1f the text is "0.1" and the
        // double written is 0.1, where plain widening would give 0.10000000149011612.
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, p.progress);
        w.f64(ec == std::errc() ? std::strtod(std::string(buf, end).c_str(), nullptr) : p.progress);
    }
    w.end_object();
    return w.take();
}

}  // namespace qv

namespace qv::json {

namespace {
using OptText = std::optional<std::string>;
}

// Optional values are "defaulted" so that the array forms may leave them off
// where a later required value does not follow.
const std::vector<FieldDef<KevoUiExternalSpec>>& Record<KevoUiExternalSpec>::fields() {
    using S = KevoUiExternalSpec;
    // The required `minecraft` comes last, so an array form has to fill all seven positions; only
    // the object form can leave out the defaulted keys.
    static const std::vector<FieldDef<S>> f{
        field("version", &S::version),
        defaulted("last_updated", &S::last_updated, OptText{}),
        field("filename", &S::filename),
        field("url", &S::url),
        defaulted("size", &S::size, std::optional<uint64_t>{}),
        defaulted("sha256", &S::sha256, OptText{}),
        field("minecraft", &S::minecraft),
    };
    return f;
}

const std::vector<FieldDef<KevoUiInstallState>>& Record<KevoUiInstallState>::fields() {
    using S = KevoUiInstallState;
    // `source` is the last required value, so an array may stop after seven values and leave off
    // only `sha256`.
    static const std::vector<FieldDef<S>> f{
        field("version", &S::version),
        defaulted("last_updated", &S::last_updated, OptText{}),
        defaulted("uploaded_at", &S::uploaded_at, OptText{}),
        defaulted("downloaded_at", &S::downloaded_at, OptText{}),
        field("filename", &S::filename),
        defaulted("minecraft", &S::minecraft, std::string{}),
        field("source", &S::source),
        defaulted("sha256", &S::sha256, OptText{}),
    };
    return f;
}

const std::vector<FieldDef<KevoUiExternalAppStore>>& Record<KevoUiExternalAppStore>::fields() {
    using S = KevoUiExternalAppStore;
    // An object without the key reads as a store with no game versions, not as an error.
    static const std::vector<FieldDef<S>> f{
        defaulted("by_minecraft", &S::by_minecraft, std::map<std::string, KevoUiInstallState>{}),
    };
    return f;
}

// These spellings are what the front end receives, and a new enumerator needs its own row here.
const std::vector<std::pair<KevoUiEnsureStatus, std::string_view>>& Enum<KevoUiEnsureStatus>::names() {
    static const std::vector<std::pair<KevoUiEnsureStatus, std::string_view>> n{
        {KevoUiEnsureStatus::UpToDate, "up_to_date"},
        {KevoUiEnsureStatus::Installed, "installed"},
        {KevoUiEnsureStatus::Failed, "failed"},
    };
    return n;
}

const std::vector<FieldDef<KevoUiEnsureResult>>& Record<KevoUiEnsureResult>::fields() {
    using S = KevoUiEnsureResult;
    // AsNull keeps all six keys in every reply, so a result without an error still carries
    // "error": null.
    static const std::vector<FieldDef<S>> f{
        field("status", &S::status),
        optional("filename", &S::filename, WriteNone::AsNull),
        optional("version", &S::version, WriteNone::AsNull),
        optional("error", &S::error, WriteNone::AsNull),
        optional("last_updated", &S::last_updated, WriteNone::AsNull),
        optional("downloaded_at", &S::downloaded_at, WriteNone::AsNull),
    };
    return f;
}

const std::vector<FieldDef<KevoUiHandOver>>& Record<KevoUiHandOver>::fields() {
    using H = KevoUiHandOver;
    // The two notify flags are plain fields, so the `true` initialisers in the struct are not
    // defaults for JSON that lacks the keys.
    static const std::vector<FieldDef<H>> f{
        optional("background_video_path", &H::background_video_path, WriteNone::AsNull),
        field("ui_quality", &H::ui_quality),
        field("overlay_quality", &H::overlay_quality),
        field("language", &H::language),
        field("notify_friend_online", &H::notify_friend_online),
        field("notify_friend_activity", &H::notify_friend_activity),
    };
    return f;
}

}  // namespace qv::json
