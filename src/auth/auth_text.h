#pragma once
// Small text helpers shared by the sign-in, the token chain and the refresh:
// percent-coding, form bodies, UTF-8 checks, decimal lifetimes, and the
// masking of secrets in texts that quote a service's reply.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::auth {

// Keeps A-Z a-z 0-9 - . _ ~ and writes every other byte as %XX (upper case).
std::string percent_encode(std::string_view text);

// "%" and two hex digits (either case) become that byte; any other "%" stays;
// "+" stays "+". The result must be UTF-8: otherwise the UTF-8 error text.
std::expected<std::string, std::string> percent_decode(std::string_view text);

// The text of the UTF-8 error of `bytes`, or none when they are valid UTF-8:
// "invalid utf-8 sequence of N bytes from index I" or
// "incomplete utf-8 byte sequence from index I".
std::optional<std::string> utf8_error(std::string_view bytes);

// Splits "a=1&b&c=x=y" into (a,1) (b,"") (c,x=y): at every "&", then at the
// first "="; nothing is decoded.
std::vector<std::pair<std::string_view, std::string_view>> split_pairs(std::string_view text);

// A form body (application/x-www-form-urlencoded) of these fields in order.
std::string form_body(const std::vector<std::pair<std::string, std::string>>& fields);

// An optional "+" followed by at least one digit and nothing else, within the
// unsigned 64-bit range.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);

// `text` with the values of token-bearing keys replaced by "***": JSON
// members ("access_token": "...", "Token": "...", ...), form and query pairs
// (refresh_token=...) and anything that looks like a JSON web token. The rest
// of the text stays as it was, so a quoted reply still reads as the reply.
std::string mask_secrets(std::string_view text);

// True for the key names whose values mask_secrets hides ("access_token",
// "refreshToken", "Password", "pwd", "passwd", "api_key", "X-Api-Key", any
// "...Authorization", ...): compared after lower-casing and dropping "_" and
// "-".
bool is_secret_key(std::string_view key);

// True for the values of the secret key `key` that hold no secret: the
// placeholders of is_placeholder_value, and a path as the value of "pwd",
// which is also the name of the shell's working folder ("PWD=/home/ann").
bool holds_no_secret(std::string_view key, std::string_view value);

// True for the names of Authorization headers and fields: "Authorization",
// "Proxy-Authorization", "X-Authorization", ... (any name ending so, any case).
bool is_authorization_key(std::string_view key);

// True for the values that stand for no credential where one could be:
// "null", "none", "nil", "undefined", "false", "0", "empty", "n/a", "-" and
// the empty value (any case, also in brackets or quotes: "(null)", "<none>",
// "\"\""). A token-bearing key followed by one of them stays readable.
bool is_placeholder_value(std::string_view value);

// True for a word that names an authorization scheme ("Bearer", "Basic",
// "Digest", "XBL3.0", "MSAuth1.0", ...: the common ones and any name with a
// version number): the scheme of "Authorization: <scheme> <credential>"
// stays readable, the credential is masked.
bool is_authorization_scheme(std::string_view word);

// Where the credential of an Authorization value starts: past a leading
// scheme word and its spaces. Before a credential any word shaped like a
// scheme name counts ("JWT abc", "SSWS abc", "XBL3 x=1;abc"); a word alone
// is a scheme only when is_authorization_scheme() names it, and then the
// result is value.size() (no credential). 0 when no scheme leads.
size_t authorization_credential_start(std::string_view value);

// Whether another "key=" pair of a form, a query or a map starts at `i`.
bool starts_pair(std::string_view text, size_t i);

// The length of the unquoted value of a secret key at the start of `text`
// (one line). A plain value ends at white space, ",", ")", "]", "}", and at a
// "&", ";" or quote that ends it: one followed by another "key=", by white
// space, by such an end or by the line's end ("p&ssw0rd" is one value). An
// Authorization value is the rest of the header: it runs through spaces and
// its scheme's parameters (k="v", ...) to the line's end, an "&key=", a
// ", key=" of the next map entry, an unopened bracket or a quote that closes
// around the header; trailing spaces are not part of it.
size_t secret_value_length(std::string_view text, bool authorization);

}  // namespace qv::auth
