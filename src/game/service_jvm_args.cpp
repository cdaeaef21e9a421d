/*
 * Checks JVM arguments against fixed tables and drops whatever matches none of them.
 * filter_service_jvm_args cuts the text into pieces and asks is_allowed_service_jvm_arg about
 * each; that function picks a table by prefix, and value_fits judges the value by the kind stored
 * beside the name. Allowing another tuning or property of an existing kind therefore takes only a
 * table row and the new array size.
 */
#include "game/service_jvm_args.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/decimal.h"
#include "platform/unicode.h"

namespace qv {

namespace {

// The form a value must have. The tables below pair names with these kinds, except UnsafeAccess,
// which is_allowed_service_jvm_arg uses directly.
enum class Value { Count, Percent, Size, Charset, Boolean, UnsafeAccess };

// The array size must equal the number of names. A larger one would add empty names, and then a
// bare "-XX:+" would match.
constexpr std::array<std::string_view, 14> kSwitches{
    "UseG1GC",           "UseZGC",         "ZGenerational",          "UseShenandoahGC",
    "UseParallelGC",     "UseSerialGC",    "UseConcMarkSweepGC",     "UnlockExperimentalVMOptions",
    "ParallelRefProcEnabled", "DisableExplicitGC", "AlwaysPreTouch", "PerfDisableSharedMem",
    "UseStringDeduplication", "UseNUMA",
};

constexpr std::array<std::pair<std::string_view, Value>, 20> kTunings{{
    {"MaxGCPauseMillis", Value::Count},
    {"G1MixedGCCountTarget", Value::Count},
    {"SurvivorRatio", Value::Count},
    {"MaxTenuringThreshold", Value::Count},
    {"ParallelGCThreads", Value::Count},
    {"ConcGCThreads", Value::Count},
    {"G1NewSizePercent", Value::Percent},
    {"G1MaxNewSizePercent", Value::Percent},
    {"G1ReservePercent", Value::Percent},
    {"G1HeapWastePercent", Value::Percent},
    {"G1MixedGCLiveThresholdPercent", Value::Percent},
    {"G1RSetUpdatingPauseTimePercent", Value::Percent},
    {"InitiatingHeapOccupancyPercent", Value::Percent},
    {"G1HeapRegionSize", Value::Size},
    {"MetaspaceSize", Value::Size},
    {"MaxMetaspaceSize", Value::Size},
    {"ReservedCodeCacheSize", Value::Size},
    {"MaxDirectMemorySize", Value::Size},
    {"PermSize", Value::Size},
    {"MaxPermSize", Value::Size},
}};

constexpr std::array<std::pair<std::string_view, Value>, 12> kProperties{{
    {"file.encoding", Value::Charset},
    {"sun.jnu.encoding", Value::Charset},
    {"stdout.encoding", Value::Charset},
    {"stderr.encoding", Value::Charset},
    {"sun.stdout.encoding", Value::Charset},
    {"sun.stderr.encoding", Value::Charset},
    {"java.net.preferIPv4Stack", Value::Boolean},
    {"java.net.preferIPv6Addresses", Value::Boolean},
    {"java.awt.headless", Value::Boolean},
    {"log4j2.formatMsgNoLookups", Value::Boolean},
    {"fml.ignoreInvalidMinecraftCertificates", Value::Boolean},
    {"fml.ignorePatchDiscrepancies", Value::Boolean},
}};

constexpr std::array<std::string_view, 4> kHeapOptions{"-Xmx", "-Xms", "-Xmn", "-Xss"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_count(std::string_view s) { return all_ascii_digits(s) && s.size() <= 9; }

bool is_size(std::string_view s) {
    // The search starts at the last character, so it tests only the unit. The length test comes
    // first: it keeps size() - 1 from wrapping and leaves at least one digit for front(). "512m"
    // passes, while "512", "m" and "0512m" fail.
    if (s.size() < 2 || s.find_first_of("kKmMgG", s.size() - 1) == std::string_view::npos) return false;
    const std::string_view digits = s.substr(0, s.size() - 1);
    return all_ascii_digits(digits) && digits.size() <= 8 && digits.front() != '0';
}

bool is_charset(std::string_view s) {
    if (s.empty() || s.size() > 40) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '_' || c == '-';
    });
}

bool value_fits(Value kind, std::string_view v) {
    switch (kind) {
        case Value::Count: return is_count(v);
        // The digit and length tests run before stoi, which would throw on a number too large for
        // int. "100" passes; "101" and "0100" fail.
        case Value::Percent: return is_count(v) && v.size() <= 3 && std::stoi(std::string(v)) <= 100;
        case Value::Size: return is_size(v);
        case Value::Charset: return is_charset(v);
        case Value::Boolean: return v == "true" || v == "false";
        case Value::UnsafeAccess: return v == "allow" || v == "warn" || v == "debug" || v == "deny";
    }
    return false;
}

// "<name>=<value>" with `name` in `table` and a value of its kind.
template <size_t N>
bool named_value_fits(const std::array<std::pair<std::string_view, Value>, N>& table, std::string_view rest) {
    // The first "=" splits name and value. A further "=" stays in the value, where no kind used in
    // the tables accepts it.
    const size_t eq = rest.find('=');
    if (eq == std::string_view::npos) return false;
    const std::string_view name = rest.substr(0, eq);
    for (const auto& [known, kind] : table)
        if (known == name) return value_fits(kind, rest.substr(eq + 1));
    return false;
}

}  // namespace

bool is_allowed_service_jvm_arg(std::string_view arg) {
    for (std::string_view option : kHeapOptions)
        if (arg.starts_with(option)) return is_size(arg.substr(option.size()));
    // Has to come before the "-XX:" test below, which matches these arguments too and would look
    // for a "=" that a switch doesn't have.
    if (arg.starts_with("-XX:+") || arg.starts_with("-XX:-"))
        return std::find(kSwitches.begin(), kSwitches.end(), arg.substr(5)) != kSwitches.end();
    if (arg.starts_with("-XX:")) return named_value_fits(kTunings, arg.substr(4));
    if (arg.starts_with("-D")) return named_value_fits(kProperties, arg.substr(2));
    constexpr std::string_view unsafe_access = "--sun-misc-unsafe-memory-access=";
    if (arg.starts_with(unsafe_access)) return value_fits(Value::UnsafeAccess, arg.substr(unsafe_access.size()));
    return false;
}

ServiceJvmArgs filter_service_jvm_args(std::string_view args) {
    ServiceJvmArgs out;
    std::vector<std::string> kept;
    for (auto& piece : split_white_space(args)) {
        if (is_allowed_service_jvm_arg(piece)) kept.push_back(std::move(piece));
        else out.dropped.push_back(std::move(piece));
    }
    // The launch cuts a custom line at ASCII white space only: a text with
    // other white space between its pieces is rewritten with plain spaces.
    const bool ascii = std::all_of(args.begin(), args.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // Keeps the original spacing when nothing has to change; empty input also returns here with
    // empty text.
    if (out.dropped.empty() && ascii) {
        out.text = std::string(args);
        return out;
    }
    // "-Xmx4g -Xfoo -XX:+UseG1GC" gives the text "-Xmx4g -XX:+UseG1GC" and one dropped piece,
    // "-Xfoo". If no piece passed, the text stays empty.
    for (size_t i = 0; i < kept.size(); ++i) out.text += (i ? " " : "") + kept[i];
    return out;
}

}  // namespace qv
