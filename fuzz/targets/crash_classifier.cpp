// The offline crash classifier over a game's log. The first byte gives the
// Java the version asks for (none when zero); up to the first NUL is the
// launcher's exit message, the rest the log.
#include <cstdlib>

#include "crash_ai/crash_classifier.h"
#include "support.h"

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
    return 0;
}
