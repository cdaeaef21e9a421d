#include <gtest/gtest.h>

#include "auth/auth_text.h"
#include "platform/unicode.h"

namespace qv::auth {
namespace {

TEST(MaskSecrets, TokenValuesGoTheRestStays) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {R"({"access_token": "abc", "token_type":"bearer","expires_in":3600})",
         R"({"access_token": "***", "token_type":"bearer","expires_in":3600})"},
        {R"({"Token":"x\"y","DisplayClaims":{"xui":[{"uhs":"123"}]}})",
         R"({"Token":"***","DisplayClaims":{"xui":[{"uhs":"123"}]}})"},
        {R"({"Properties":{"UserTokens":["a","b"]},"refreshToken":"r"})",
         R"({"Properties":{"UserTokens":["***","***"]},"refreshToken":"***"})"},
        {"access_token=EwA%2Bx&refresh_token=M.R3&scope=s", "access_token=***&refresh_token=***&scope=s"},
        {"denied: error=e&id_token=abc def", "denied: error=e&id_token=*** def"},
        {"bearer eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiIxIn0.sig-part_1 end", "bearer *** end"},
        {"no secrets here: token_type=bearer, eyJ alone", "no secrets here: token_type=bearer, eyJ alone"},
        {R"({"access_token":"unterminated)", R"({"access_token":"***")"},
        // The scheme stays, the credential goes; a value that holds no token stays.
        {R"({"Authorization":"XBL3.0 x=123;tok","access_token":"","id_token":"null","Token":null})",
         R"({"Authorization":"XBL3.0 ***","access_token":"","id_token":"null","Token":null})"},
        {"authorization=Bearer tok&refresh_token=none&password=0", "authorization=Bearer ***&refresh_token=none&password=0"},
        // A value runs to its end: through an "&" or ";" that starts no other pair, and all of a quoted one.
        {"password=p&ssw0rd&user=ann", "password=***&user=ann"},
        {"access_token=abc;def; path=/", "access_token=***; path=/"},
        {"password=\"two words\" end", "password=\"***\" end"},
        // Only an Authorization value has a scheme; any scheme word stays, for every header so named.
        {"password=Summer2024.1 was rejected", "password=*** was rejected"},
        {R"({"Authorization":"JWT a.b","Proxy-Authorization":"SSWS c","password":"Summer2024.1 d"})",
         R"({"Authorization":"JWT ***","Proxy-Authorization":"SSWS ***","password":"***"})"},
        {"X-Authorization=XBL3 x=1;tok&next=2", "X-Authorization=XBL3 ***&next=2"},
        // The other names of a password and of a service's key.
        {"Server=db;Uid=ann;Pwd=Summer2024.1;", "Server=db;Uid=ann;Pwd=***;"},
        {"user=ann&passwd=p4ss&api_key=Qz7k9&apikey=Wv3x2&X-Api-Key=Tok3n",
         "user=ann&passwd=***&api_key=***&apikey=***&X-Api-Key=***"},
        {R"({"pwd":"a","passwd":"b","api_key":"c","apiKey":"d","X-Api-Key":"e","key":"f"})",
         R"({"pwd":"***","passwd":"***","api_key":"***","apiKey":"***","X-Api-Key":"***","key":"f"})"},
        // PWD of an environment is the working folder; a password that starts as a path does not pass for it.
        {"HOME=/home/ann PWD=/home/ann/.minecraft", "HOME=/home/ann PWD=/home/ann/.minecraft"},
        {R"({"PWD":"C:\Games","PWD":"~/x"})", R"({"PWD":"C:\Games","PWD":"~/x"})"},
        {R"(Uid=ann;Pwd=/Xq9;pwd=~/k7 "pwd":"C:\k")", R"(Uid=ann;Pwd=***;pwd=*** "pwd":"***")"},
    };
    for (const auto& c : cases) EXPECT_EQ(mask_secrets(c.in), c.out) << c.in;
}

TEST(AuthText, DecodingAndTrimming) {
    EXPECT_EQ(percent_decode("a%2fb%2F%zz%4"), "a/b/%zz%4");
    EXPECT_EQ(percent_encode("a b/~-._"), "a%20b%2F~-._");
    EXPECT_EQ(parse_decimal_u64("+18446744073709551615"), UINT64_MAX);
    EXPECT_EQ(parse_decimal_u64("18446744073709551616"), std::nullopt);
    EXPECT_EQ(parse_decimal_u64("+"), std::nullopt);
    EXPECT_EQ(qv::trim("\u3000\u00a0 x y\u2029\t"), "x y");
    EXPECT_EQ(qv::trim("\xff "), "\xff");
}

}  // namespace
}  // namespace qv::auth
