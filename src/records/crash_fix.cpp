/*
 * Reads and writes crash-fix steps as JSON, and holds the key tables of the steps, the undo
 * records and the analysis replies. A step is a variant tagged by its "op" name: the name is
 * looked up in kOps, and the index found there picks the reader in kReaders that fills the
 * matching alternative. Writing goes the other way, from the variant's index to the name and then
 * through the step's table. The names, the readers and the variant's alternatives therefore share
 * one order and must change together.
 */
#include "records/crash_fix.h"

#include <array>
#include <utility>

namespace qv {

namespace {

// "op" names, in the order of the variant's alternatives.
constexpr std::array<std::string_view, std::variant_size_v<CrashFixCommand>> kOps{
    "set_ram_gb",
    "increase_ram_gb",
    "set_java_major",
    "set_java_executable",
    "set_jvm_args",
    "clear_jvm_args",
    "set_selected_version",
    "disable_mod",
    "enable_mod",
    "add_mod",
    "remove_mod",
    "set_mod_version",
    "set_modpack_performance",
    "set_active_modpack",
    "clear_dependency_override",
    "set_dependency_override",
    "clear_natives_cache",
    "clear_modpack_cache",
    "clear_java_runtime_cache",
    "clear_launch_caches",
    "set_active_game_instance",
};

}  // namespace

// The command must hold a step: a valueless variant has the index variant_npos, which lies outside
// kOps, and operator[] does not check. The view points at a string literal, so it stays valid
// after the command is gone.
std::string_view crash_fix_op(const CrashFixCommand& command) { return kOps[command.index()]; }

json::Result<std::vector<CrashFixCommand>> crash_fix_commands_from_value(const json::Value& v) {
    return json::from_value<std::vector<CrashFixCommand>>(v);
}
// Takes a value that is already parsed, where parse_crash_fix_command starts from text; both end
// in the same CrashFixCommand codec.
json::Result<CrashFixCommand> parse_crash_fix_command_arg(const json::Value& v) {
    return json::from_value<CrashFixCommand>(v);
}
json::Result<CrashFixCommand> parse_crash_fix_command(std::string_view text) {
    return json::from_text<CrashFixCommand>(text);
}
// Gives the object form, even for a step that was read from the array form.
std::string serialize_crash_fix_command(const CrashFixCommand& command) { return json::to_compact(command); }

json::Result<CrashFixUndoStore> parse_crash_fix_undo_store_json(std::string_view text) {
    return json::from_text<CrashFixUndoStore>(text);
}
// Pretty form, unlike a single command, which is written compact.
std::string serialize_crash_fix_undo_store(const CrashFixUndoStore& store) { return json::to_pretty(store); }

json::Result<CrashAnalysisResponse> parse_crash_analysis_response_json(std::string_view text) {
    return json::from_text<CrashAnalysisResponse>(text);
}

}  // namespace qv

namespace qv::json {

namespace {

using Members = std::vector<std::pair<std::string, Value>>;

// The fields of step V from the members of its object (without "op"), in
// the order they were given.
template <class V>
Res<void> read_step_members(const Members& members, CrashFixCommand& out) {
    // Works on buffered members because "op" may come after the fields it governs, as in
    // {"slug":"x","op":"enable_mod"}. The result goes to `out` only at the end, so a failed read
    // leaves the caller's command as it was.
    const auto& fields = Record<V>::fields();
    V step{};
    // One flag per table entry: it catches a repeated key and later shows which fields still need
    // their absent value.
    std::vector<bool> seen(fields.size(), false);
    for (const auto& [key, value] : members) {
        size_t i = 0;
        while (i < fields.size() && fields[i].key != key) ++i;
        // A key the step does not know is skipped, and since this comes before the duplicate
        // check, an unknown key may even be repeated.
        if (i == fields.size()) continue;
        if (seen[i]) return std::unexpected(duplicate_field(fields[i].key));
        seen[i] = true;
        // The table's readers take a Source, so the buffered value is wrapped in one for the
        // length of this call.
        auto r = with_value_source(value, [&](Source& s) { return fields[i].read(s, step); });
        if (!r) return std::unexpected(custom_error(r.error()));
    }
    // Settles the fields that were not given. For {"op":"add_mod","slug":"x"} only slug was seen,
    // so title, enabled and version_id get their absent values and enabled becomes true. A missing
    // required field ends the read with an error instead.
    for (size_t i = 0; i < fields.size(); ++i) {
        if (seen[i]) continue;
        if (fields[i].presence == FieldDef<V>::Presence::Required) return std::unexpected(missing_field(fields[i].key));
        fields[i].set_absent(step);
    }
    // Assigning a V makes it the active alternative, which is what crash_fix_op later reads the
    // name from.
    out = std::move(step);
    return {};
}

// The fields of step V from the array elements after its name. Only
// defaulted fields may be missing at the end.
template <class V>
Res<void> read_step_elements(Source& s, CrashFixCommand& out) {
    // Reads straight from the source, since in the array form the name comes first and the step
    // type is already known. The caller has consumed the name, so element 0 here is the first
    // field. It asks for no more elements than the step has fields; the closing of the array is
    // left to the caller.
    const auto& fields = Record<V>::fields();
    V step{};
    // Once the array has ended, next_element is not called again and the remaining fields take the
    // branch below.
    bool ended = false;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (!ended) {
            auto more = s.next_element();
            if (!more) return std::unexpected(std::move(more.error()));
            ended = !*more;
        }
        if (ended) {
            // Stricter than the object form, where an optional field may be left out as well.
            // ["add_mod","x"] reads, as its last three fields are defaulted, but
            // ["set_jvm_args","x"] fails at i = 1 with "2 elements" expected, because args is
            // merely optional.
            if (fields[i].presence != FieldDef<V>::Presence::Defaulted)
                return std::unexpected(invalid_length(
                    i, "struct variant CrashFixCommand::" + std::string(Record<V>::name) + " with " +
                           std::to_string(fields.size()) + (fields.size() == 1 ? " element" : " elements")));
            fields[i].set_absent(step);
            continue;
        }
        if (auto r = fields[i].read(s, step); !r) return r;
    }
    out = std::move(step);
    return {};
}

// Puts "op" first and then the fields in table order. The key is written without looking at the
// value, so a step's field is never left out; an unset optional has to be written as null.
template <class V>
void write_step(Writer& w, std::string_view op, const V& step) {
    w.begin_object();
    w.key("op");
    w.string(op);
    for (const auto& f : Record<V>::fields()) {
        w.key(f.key);
        f.write(w, step);
    }
    w.end_object();
}

// The two readers of one step type, one for each JSON form. Plain function pointers let a run-time
// index choose between template instances.
struct StepReaders {
    Res<void> (*members)(const Members&, CrashFixCommand&);
    Res<void> (*elements)(Source&, CrashFixCommand&);
};

// Expands to one entry per index I, built for the alternative at I, so the table follows the
// variant without upkeep by hand.
template <size_t... I>
constexpr std::array<StepReaders, sizeof...(I)> make_readers(std::index_sequence<I...>) {
    return {StepReaders{&read_step_members<std::variant_alternative_t<I, CrashFixCommand>>,
                        &read_step_elements<std::variant_alternative_t<I, CrashFixCommand>>}...};
}
// Indexed by the position found in kOps: "add_mod" is at 9, so kReaders[9] must belong to the
// add-mod alternative. A new alternative gets its readers here by itself, but its name has to be
// put in kOps at the same position; with one name too few, the array still compiles and ends in an
// empty name.
constexpr auto kReaders = make_readers(std::make_index_sequence<std::variant_size_v<CrashFixCommand>>{});

// The step index of an "op" value read from `s`.
Res<size_t> read_op(Source& s) {
    // The match is exact, so a different case or extra spaces make the name unknown.
    auto name = s.read_string("variant identifier");
    if (!name) return std::unexpected(std::move(name.error()));
    for (size_t i = 0; i < kOps.size(); ++i)
        if (kOps[i] == *name) return i;
    // The error is given the whole list of valid names along with the one that was read.
    return std::unexpected(s.locate(unknown_variant(*name, std::vector<std::string_view>(kOps.begin(), kOps.end()))));
}

}  // namespace

// Accepts two forms, an object with an "op" key or an array that starts with the name, and peeks
// at the kind to choose without consuming anything.
Res<void> Codec<CrashFixCommand>::read(Source& s, CrashFixCommand& out) {
    auto kind = s.peek();
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind == Source::Kind::Object) {
        if (auto b = s.begin_object(); !b) return b;
        // Run as a lambda so that an early return leaves only the lambda: success and failure
        // alike are handed to end_object, which closes what begin_object opened.
        Res<void> inner = [&]() -> Res<void> {
            std::optional<size_t> step;
            // Holds the members other than "op" in the order given, until the step type is known.
            Members members;
            while (true) {
                auto key = s.next_key();
                if (!key) return std::unexpected(std::move(key.error()));
                if (!*key) break;
                if (**key == "op") {
                    // Tested before the second value is read, so a repeated "op" is reported as a
                    // duplicate even if its value is not a valid name.
                    if (step) return std::unexpected(duplicate_field("op"));
                    auto op = read_op(s);
                    if (!op) return std::unexpected(std::move(op.error()));
                    step = *op;
                } else {
                    // Read as a generic value because its type depends on the step. A value of the
                    // wrong type is therefore reported only after the whole object has been read.
                    auto value = s.read_any();
                    if (!value) return std::unexpected(std::move(value.error()));
                    members.emplace_back(std::move(**key), std::move(*value));
                }
            }
            // An empty object ends here, and so does one with fields but no name.
            if (!step) return std::unexpected(missing_field("op"));
            return kReaders[*step].members(members, out);
        }();
        return s.end_object(std::move(inner));
    }
    if (*kind == Source::Kind::Array) {
        if (auto b = s.begin_array(); !b) return b;
        // Same pattern as for the object: each outcome passes through end_array.
        Res<void> inner = [&]() -> Res<void> {
            auto more = s.next_element();
            if (!more) return std::unexpected(std::move(more.error()));
            // An empty array has no name, and is reported like an object without "op".
            if (!*more) return std::unexpected(missing_field("op"));
            auto op = read_op(s);
            if (!op) return std::unexpected(std::move(op.error()));
            return kReaders[*op].elements(s, out);
        }();
        return s.end_array(std::move(inner));
    }
    // Other kinds are refused, so a bare string such as "clear_modpack_cache" is not a step, even
    // though that step has no fields.
    return std::unexpected(s.invalid_type_here("internally tagged enum CrashFixCommand"));
}

// The visitor gets the step with its concrete type, which selects the table, while the name comes
// from the index of the whole variant.
void Codec<CrashFixCommand>::write(Writer& w, const CrashFixCommand& v) {
    std::visit([&](const auto& step) { write_step(w, crash_fix_op(v), step); }, v);
}

// ------------------------------------------------------------------ steps

using W = WriteNone;

// This table and those of the other steps serve both forms: the keys name the members of the
// object, and the order of the entries is the order of the array elements. Changing the order
// changes what an array means.
const std::vector<FieldDef<fix::SetRamGb>>& Record<fix::SetRamGb>::fields() {
    static const std::vector<FieldDef<fix::SetRamGb>> f{field("value", &fix::SetRamGb::value)};
    return f;
}
const std::vector<FieldDef<fix::IncreaseRamGb>>& Record<fix::IncreaseRamGb>::fields() {
    static const std::vector<FieldDef<fix::IncreaseRamGb>> f{field("by", &fix::IncreaseRamGb::by)};
    return f;
}
// An object without "version" reads as an unset version, but the array form has to spell out the
// null.
const std::vector<FieldDef<fix::SetJavaMajor>>& Record<fix::SetJavaMajor>::fields() {
    static const std::vector<FieldDef<fix::SetJavaMajor>> f{
        optional("version", &fix::SetJavaMajor::version, W::AsNull)};
    return f;
}
const std::vector<FieldDef<fix::SetJavaExecutable>>& Record<fix::SetJavaExecutable>::fields() {
    static const std::vector<FieldDef<fix::SetJavaExecutable>> f{
        optional("path", &fix::SetJavaExecutable::path, W::AsNull)};
    return f;
}
const std::vector<FieldDef<fix::SetJvmArgs>>& Record<fix::SetJvmArgs>::fields() {
    static const std::vector<FieldDef<fix::SetJvmArgs>> f{field("version_id", &fix::SetJvmArgs::version_id),
                                                          optional("args", &fix::SetJvmArgs::args, W::AsNull)};
    return f;
}
const std::vector<FieldDef<fix::ClearJvmArgs>>& Record<fix::ClearJvmArgs>::fields() {
    static const std::vector<FieldDef<fix::ClearJvmArgs>> f{field("version_id", &fix::ClearJvmArgs::version_id)};
    return f;
}
const std::vector<FieldDef<fix::SetSelectedVersion>>& Record<fix::SetSelectedVersion>::fields() {
    static const std::vector<FieldDef<fix::SetSelectedVersion>> f{
        field("version_id", &fix::SetSelectedVersion::version_id)};
    return f;
}
const std::vector<FieldDef<fix::DisableMod>>& Record<fix::DisableMod>::fields() {
    static const std::vector<FieldDef<fix::DisableMod>> f{field("slug", &fix::DisableMod::slug)};
    return f;
}
const std::vector<FieldDef<fix::EnableMod>>& Record<fix::EnableMod>::fields() {
    static const std::vector<FieldDef<fix::EnableMod>> f{field("slug", &fix::EnableMod::slug)};
    return f;
}
// Only slug has to be given: ["add_mod","x"] and {"op":"add_mod","slug":"x"} both yield an enabled
// mod with no title and no version. Written back, the step carries all four keys.
const std::vector<FieldDef<fix::AddMod>>& Record<fix::AddMod>::fields() {
    using A = fix::AddMod;
    static const std::vector<FieldDef<A>> f{
        field("slug", &A::slug),
        defaulted("title", &A::title, std::optional<std::string>{}),
        defaulted("enabled", &A::enabled, true),
        defaulted("version_id", &A::version_id, std::optional<std::string>{}),
    };
    return f;
}
const std::vector<FieldDef<fix::RemoveMod>>& Record<fix::RemoveMod>::fields() {
    static const std::vector<FieldDef<fix::RemoveMod>> f{field("slug", &fix::RemoveMod::slug)};
    return f;
}
const std::vector<FieldDef<fix::SetModVersion>>& Record<fix::SetModVersion>::fields() {
    static const std::vector<FieldDef<fix::SetModVersion>> f{
        field("slug", &fix::SetModVersion::slug), optional("version_id", &fix::SetModVersion::version_id, W::AsNull)};
    return f;
}
const std::vector<FieldDef<fix::SetModpackPerformance>>& Record<fix::SetModpackPerformance>::fields() {
    static const std::vector<FieldDef<fix::SetModpackPerformance>> f{
        field("enabled", &fix::SetModpackPerformance::enabled)};
    return f;
}
const std::vector<FieldDef<fix::SetActiveModpack>>& Record<fix::SetActiveModpack>::fields() {
    static const std::vector<FieldDef<fix::SetActiveModpack>> f{field("id", &fix::SetActiveModpack::id)};
    return f;
}
const std::vector<FieldDef<fix::ClearDependencyOverride>>& Record<fix::ClearDependencyOverride>::fields() {
    static const std::vector<FieldDef<fix::ClearDependencyOverride>> f{
        field("project_key", &fix::ClearDependencyOverride::project_key)};
    return f;
}
const std::vector<FieldDef<fix::SetDependencyOverride>>& Record<fix::SetDependencyOverride>::fields() {
    static const std::vector<FieldDef<fix::SetDependencyOverride>> f{
        field("project_key", &fix::SetDependencyOverride::project_key),
        field("version_id", &fix::SetDependencyOverride::version_id)};
    return f;
}
const std::vector<FieldDef<fix::ClearNativesCache>>& Record<fix::ClearNativesCache>::fields() {
    static const std::vector<FieldDef<fix::ClearNativesCache>> f{
        optional("version_id", &fix::ClearNativesCache::version_id, W::AsNull)};
    return f;
}
// With no fields the step is just its name: {"op":"clear_modpack_cache"} or
// ["clear_modpack_cache"]. Extra members of the object are ignored.
const std::vector<FieldDef<fix::ClearModpackCache>>& Record<fix::ClearModpackCache>::fields() {
    static const std::vector<FieldDef<fix::ClearModpackCache>> f{};
    return f;
}
const std::vector<FieldDef<fix::ClearJavaRuntimeCache>>& Record<fix::ClearJavaRuntimeCache>::fields() {
    static const std::vector<FieldDef<fix::ClearJavaRuntimeCache>> f{};
    return f;
}
// Defaulted, where clear_natives_cache has an optional: ["clear_launch_caches"] alone is valid,
// while ["clear_natives_cache"] fails for want of its element.
const std::vector<FieldDef<fix::ClearLaunchCaches>>& Record<fix::ClearLaunchCaches>::fields() {
    static const std::vector<FieldDef<fix::ClearLaunchCaches>> f{
        defaulted("version_id", &fix::ClearLaunchCaches::version_id, std::optional<std::string>{})};
    return f;
}
const std::vector<FieldDef<fix::SetActiveGameInstance>>& Record<fix::SetActiveGameInstance>::fields() {
    static const std::vector<FieldDef<fix::SetActiveGameInstance>> f{field("id", &fix::SetActiveGameInstance::id)};
    return f;
}

// ------------------------------------------------------------------ replies

const std::vector<FieldDef<CrashFixChange>>& Record<CrashFixChange>::fields() {
    using C = CrashFixChange;
    // Added after the first six: optional in either form, so the array form
    // of six values still reads.
    auto added = [](std::string_view key, std::optional<std::string> C::*m) {
        // Starts from an optional that is left out when unset, then relaxes its presence so that
        // an array may end before it. Setting the presence alone does not change how the value is
        // written.
        FieldDef<C> f = optional(key, m, WriteNone::Omit);
        f.presence = FieldDef<C>::Presence::Defaulted;
        return f;
    };
    // "at" is the sixth entry and keeps the presence that optional gives it; only "step" may be
    // missing from the end of an array. Further keys belong after "step" and should go through
    // added.
    static const std::vector<FieldDef<C>> f{
        field("store", &C::store),
        field("scope", &C::scope),
        field("field", &C::field),
        field("before", &C::before),
        field("after", &C::after),
        optional("at", &C::at, WriteNone::Omit),
        added("step", &C::step),
    };
    return f;
}

const std::vector<FieldDef<CrashFixUndoOutcome>>& Record<CrashFixUndoOutcome>::fields() {
    static const std::vector<FieldDef<CrashFixUndoOutcome>> f{
        field("summary", &CrashFixUndoOutcome::summary),
        field("kept", &CrashFixUndoOutcome::kept),
    };
    return f;
}

const std::vector<FieldDef<CrashFixUndoEntry>>& Record<CrashFixUndoEntry>::fields() {
    using E = CrashFixUndoEntry;
    // Keys added after the first nine: optional in either form, so an array
    // form of nine values (as older builds wrote them) still reads.
    auto added = []<class T>(std::string_view key, std::optional<T> E::*m) {
        // The same relaxing as for CrashFixChange, but as a template, since the members passed to
        // it can hold different types.
        FieldDef<E> f = optional(key, m, WriteNone::Omit);
        f.presence = FieldDef<E>::Presence::Defaulted;
        return f;
    };
    // The first nine entries must keep their places, because an array is matched by position. A
    // new key goes at the end through added, so that undo files without it still load.
    static const std::vector<FieldDef<E>> f{
        field("id", &E::id),
        field("applied_at", &E::applied_at),
        field("summary", &E::summary),
        field("settings_before", &E::settings_before),
        field("modpack_id_before", &E::modpack_id_before),
        field("modpack_before", &E::modpack_before),
        field("active_modpack_id_before", &E::active_modpack_id_before),
        field("instances_active_id_before", &E::instances_active_id_before),
        field("destructive_ops", &E::destructive_ops),
        added("pending", &E::pending),
        added("changes", &E::changes),
    };
    return f;
}

const std::vector<FieldDef<CrashFixUndoStore>>& Record<CrashFixUndoStore>::fields() {
    static const std::vector<FieldDef<CrashFixUndoStore>> f{field("entries", &CrashFixUndoStore::entries)};
    return f;
}

// undo_id stays in the reply as null when there is none, so a reader can count on the key.
const std::vector<FieldDef<CrashFixResult>>& Record<CrashFixResult>::fields() {
    static const std::vector<FieldDef<CrashFixResult>> f{
        field("applied", &CrashFixResult::applied),
        field("warnings", &CrashFixResult::warnings),
        optional("undo_id", &CrashFixResult::undo_id, W::AsNull),
    };
    return f;
}

// A shorter view of an undo entry: it carries no "before" values and adds the flag
// has_destructive_ops next to the list. The table does not tie the two together, so the code that
// fills the record must keep them in step.
const std::vector<FieldDef<CrashFixUndoSummary>>& Record<CrashFixUndoSummary>::fields() {
    using S = CrashFixUndoSummary;
    static const std::vector<FieldDef<S>> f{
        field("id", &S::id),
        field("applied_at", &S::applied_at),
        field("summary", &S::summary),
        field("has_destructive_ops", &S::has_destructive_ops),
        field("destructive_ops", &S::destructive_ops),
    };
    return f;
}

const std::vector<FieldDef<CrashFixUndoInfo>>& Record<CrashFixUndoInfo>::fields() {
    static const std::vector<FieldDef<CrashFixUndoInfo>> f{field("entries", &CrashFixUndoInfo::entries)};
    return f;
}

const std::vector<FieldDef<CrashAnalysisResponse>>& Record<CrashAnalysisResponse>::fields() {
    using R = CrashAnalysisResponse;
    // Every key defaulted, so the array form may stop anywhere.
    static const std::vector<FieldDef<R>> f{
        defaulted("cause", &R::cause, std::optional<std::string>{}),
        defaulted("fix", &R::fix, std::optional<std::string>{}),
        defaulted("direct_fix", &R::direct_fix, false),
        defaulted("commands", &R::commands, std::vector<CrashFixCommand>{}),
        defaulted("refused", &R::refused, false),
        defaulted("reason", &R::reason, std::optional<std::string>{}),
    };
    return f;
}

// Unlike the response above, this has no "refused" or "reason" key, so a refusal has to be dealt
// with before a result is built.
const std::vector<FieldDef<CrashAnalysisResult>>& Record<CrashAnalysisResult>::fields() {
    using R = CrashAnalysisResult;
    static const std::vector<FieldDef<R>> f{
        field("cause", &R::cause),
        field("fix", &R::fix),
        field("direct_fix", &R::direct_fix),
        field("commands", &R::commands),
    };
    return f;
}

}  // namespace qv::json
