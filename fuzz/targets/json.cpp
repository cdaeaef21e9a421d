// The strict JSON reader on any text. Whatever it accepts must survive the
// writers: compact and pretty output read back to the same value.
#include <cstdlib>

#include "records/json.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace json = qv::json;
    const auto value = json::parse(qv::fuzz::text(data, size));
    if (!value) {
        if (value.error().empty()) std::abort();  // every refusal says why
        return 0;
    }
    for (const std::string& out : {json::dump_compact(*value), json::dump_pretty(*value)}) {
        const auto back = json::parse(out);
        if (!back || *back != *value) std::abort();
    }
    return 0;
}
