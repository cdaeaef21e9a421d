// The sign-in chain's readers of what comes back from outside: the sign-in
// window's redirect address, the token replies (form or JSON), the Xbox Live,
// XSTS and game login replies and their error texts, and the masking that
// keeps a reply's tokens out of those texts. Every input goes through all of
// them.
//  - A token value standing as a JSON member of a secret key (or a string in
//    such a member's array) never survives the masking.
//  - Percent-coding and form bodies read back what was written, and a
//    redirect carrying a code gives that code.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "auth/auth_text.h"
#include "auth/microsoft/microsoft_login.h"
#include "auth/minecraft/xbox_chain.h"
#include "records/json.h"
#include "support.h"

namespace {

namespace auth = qv::auth;

size_t count(std::string_view text, std::string_view part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Values a reader keeps verbatim in the raw text: long enough to be a token
// and made only of characters that never need an escape.
bool token_like(const std::string& s) {
    return s.size() >= 8 && std::all_of(s.begin(), s.end(), [](unsigned char c) {
               return std::isalnum(c) || c == '.' || c == '_' || c == '-';
           });
}

void collect_secrets(const qv::json::Value& v, std::vector<std::string>& out) {
    if (v.is_object()) {
        for (const auto& [key, member] : v.items()) {
            if (auth::is_secret_key(key)) {
                if (member.is_string()) out.push_back(member.get<std::string>());
                if (member.is_array())
                    for (const auto& e : member)
                        if (e.is_string()) out.push_back(e.get<std::string>());
            }
            collect_secrets(member, out);
        }
    } else if (v.is_array()) {
        for (const auto& e : v) collect_secrets(e, out);
    }
}

void masking(std::string_view body) {
    const std::string masked = auth::mask_secrets(body);
    // Escapes would let the raw text differ from the values read.
    if (body.find('\\') != std::string_view::npos) return;
    const auto value = qv::json::parse(body);
    if (!value) return;
    std::vector<std::string> secrets;
    collect_secrets(*value, secrets);
    for (const auto& s : secrets) {
        if (!token_like(s)) continue;
        const size_t members = static_cast<size_t>(std::count(secrets.begin(), secrets.end(), s));
        // Each member's value is gone; other places that hold it may stay.
        if (count(masked, s) + members > count(body, s)) std::abort();
    }
}

void coding(std::string_view text) {
    if (auth::utf8_error(text)) return;
    const std::string raw(text);
    const auto back = auth::percent_decode(auth::percent_encode(raw));
    if (!back || *back != raw) std::abort();

    // Fields from the text's lines: "key<TAB>value".
    std::vector<std::pair<std::string, std::string>> fields;
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        const size_t tab = line.find('\t');
        fields.emplace_back(std::string(line.substr(0, tab)),
                            tab == std::string_view::npos ? "" : std::string(line.substr(tab + 1)));
        start = end + 1;
    }
    const std::string body = auth::form_body(fields);
    const auto pairs = auth::split_pairs(body);
    if (pairs.size() != fields.size()) std::abort();
    for (size_t i = 0; i < fields.size(); ++i) {
        const auto key = auth::percent_decode(pairs[i].first), value = auth::percent_decode(pairs[i].second);
        if (!key || !value || *key != fields[i].first || *value != fields[i].second) std::abort();
    }

    const auto code = qv::read_login_redirect("https://login.example/oauth20_desktop.srf?code=" +
                                              auth::percent_encode(raw) + "&lc=1033");
    if (!code || *code != raw) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = qv::fuzz::text(data, size);

    (void)qv::read_login_redirect(text);
    (void)qv::parse_microsoft_token_response(text);
    (void)qv::parse_xbox_token_response(text);
    (void)qv::parse_xsts_response(text);
    (void)qv::parse_minecraft_login_response(text);
    (void)qv::xbox_error_message(text, 401);
    (void)auth::parse_decimal_u64(text);

    masking(text);
    coding(text);
    return 0;
}
