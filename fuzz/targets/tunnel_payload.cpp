// The game tunnel's payload as the page sends it ({"bytes": Base64}), and the
// strict Base64 decoder under it. What decodes must encode back to the same
// text, and the payload writer's output must read back to the same bytes.
#include <cstdlib>

#include "platform/base64.h"
#include "records/social.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = qv::fuzz::text(data, size);

    if (const auto bytes = qv::base64::decode(text); bytes && qv::base64::encode(*bytes) != text) std::abort();
    if (qv::base64::decode(qv::base64::encode(text)) != std::string(text)) std::abort();

    if (const auto payload = qv::parse_tunnel_bytes_payload_json(text)) {
        const auto again = qv::parse_tunnel_bytes_payload_json(qv::write_tunnel_bytes_payload_json(*payload));
        if (!again || *again != *payload) std::abort();
    }
    return 0;
}
