/*
 * Reads and edits a space-separated flag string without splitting it into a list. find_flag()
 * locates a whole flag, and both the yes-or-no tests and the edits build on it. The edits return a
 * new string and add only what is absent, so applying them twice changes nothing more.
 */
#include "platform/engine_flags.h"

#include <algorithm>

namespace qv {

namespace {

// Where the whole flag starts, or npos.
size_t find_flag(std::string_view flags, std::string_view flag) {
    // A hit inside a longer flag is passed over and the search goes on: "--no-sandbox" is not
    // found in "--no-sandbox-x", but is in "--no-sandbox-x --no-sandbox".
    for (size_t at = flags.find(flag); at != std::string_view::npos; at = flags.find(flag, at + 1)) {
        const size_t end = at + flag.size();
        const bool starts = at == 0 || flags[at - 1] == ' ';
        const bool ends = end == flags.size() || flags[end] == ' ' || flags[end] == '=';
        if (starts && ends) return at;
    }
    return std::string_view::npos;
}

}  // namespace

bool has_engine_flag(std::string_view flags, std::string_view flag) {
    return find_flag(flags, flag) != std::string_view::npos;
}

std::string with_disabled_feature(std::string_view flags, std::string_view feature) {
    constexpr std::string_view kFlag = "--disable-features";
    std::string out(flags);
    const size_t at = find_flag(flags, kFlag);
    if (at == std::string_view::npos) {
        if (!out.empty() && out.back() != ' ') out += ' ';
        out.append(kFlag).append("=").append(feature);
        return out;
    }
    size_t value = at + kFlag.size();
    // The value runs to the next space; min() turns npos into the end of the text for the last
    // flag.
    const size_t end = std::min(flags.find(' ', value), flags.size());
    if (value < end && flags[value] == '=') ++value;
    const std::string_view list = flags.substr(value, end - value);
    // Whole names are compared, so "Foo" is not taken as present in "FooBar". The last name sets
    // `from` to one past the list's size, which ends the loop.
    for (size_t from = 0; from <= list.size();) {
        const size_t comma = std::min(list.find(',', from), list.size());
        if (list.substr(from, comma - from) == feature) return out;
        from = comma + 1;
    }
    std::string insert;
    if (value == at + kFlag.size()) insert = "=";  // "--disable-features" with no value
    else if (!list.empty()) insert = ",";
    insert.append(feature);
    // `end` was measured in `flags`, and `out` is still an equal copy, so it fits here. Adding C
    // to "--disable-features=A,B --x" gives "--disable-features=A,B,C --x".
    out.insert(end, insert);
    return out;
}

std::string with_lean_engine_flags(std::string_view flags) {
    std::string out = with_disabled_feature(flags, "AudioServiceOutOfProcess");
    // `out` already holds at least the feature flag, so the leading space always separates two
    // flags.
    if (!has_engine_flag(out, "--no-unsandboxed-zygote")) out += " --no-unsandboxed-zygote";
    return out;
}

bool engine_sandbox_off(const char* disable_sandbox_env, std::string_view flags) {
    return disable_sandbox_env != nullptr || has_engine_flag(flags, "--no-sandbox");
}

}  // namespace qv
