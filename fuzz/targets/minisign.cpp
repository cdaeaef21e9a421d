// Minisign public keys (file text and the setting's Base64 form) and
// signature files with their trusted comment. The first byte picks the form.
// A signature that parses is checked against a fixed key and file: it must
// be refused, never crash.
#include <cstdlib>
#include <fstream>

#include "platform/base64.h"
#include "support.h"
#include "updater/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view text = qv::fuzz::text(data + 1, size - 1);
    switch (data[0] % 3) {
    case 0: {
        const auto key = qv::parse_minisign_public_key(text);
        // The setting's form is the same text in Base64: both roads agree.
        const auto via_setting = qv::decode_minisign_public_key(qv::base64::encode(text));
        if (key.has_value() != via_setting.has_value()) std::abort();
        if (key && (key->key != via_setting->key || key->key_id != via_setting->key_id)) std::abort();
        break;
    }
    case 1:
        (void)qv::decode_minisign_public_key(text);
        break;
    default: {
        const auto sig = qv::parse_minisign_signature(text);
        if (!sig) break;
        static const std::filesystem::path file = [] {
            const auto p = qv::fuzz::private_home() / "signed-file";
            std::ofstream(p) << "release bytes\n";
            return p;
        }();
        qv::MinisignPublicKey key;
        key.key_id = sig->key_id;  // past the id check, into the signature checks
        if (qv::verify_minisign_file(file, *sig, key)) std::abort();
        (void)qv::minisign_key_id_text(sig->key_id);
    }
    }
    return 0;
}
