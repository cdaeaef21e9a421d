#pragma once
// Masking of the texts the launcher shows, copies or sends about a launch or
// a crash (the launch log, the crash report, the crash-analysis request): the
// tokens of the stored accounts and anything shaped like a token become
// "********", a token-bearing option ("--accessToken <value>", "=<value>" or
// the list form "--accessToken, <value>" that loaders print) keeps its flag
// with the value masked, and the user's home folder, wherever it stands as a
// whole path, becomes "~". Tokens and the home folder are found in the forms
// the game and its libraries write them too: percent-encoded (either hex
// case, in full or in part, "+" for a space, as in "jar:file:" URLs) and
// JSON-escaped ("\/", "\uXXXX"). The same mask serves every one of them, so
// a text looks the same wherever it turns up.
#include <string>
#include <string_view>
#include <vector>

namespace qv {

inline constexpr std::string_view kSecretMask = "********";

class TextMask {
public:
    // The tokens of the accounts stored now and the home folder; a store that
    // cannot be read gives no tokens (the patterns still apply).
    static TextMask for_stored_accounts();

    TextMask(std::vector<std::string> secrets, std::string home);

    // This mask with one more secret (a token that is not stored, such as the
    // one a launch was given).
    TextMask with_secret(std::string secret) const;

    std::string apply(std::string_view text) const;

private:
    std::vector<std::string> secrets_;
    std::string home_;
};

// TextMask::for_stored_accounts().apply(text).
std::string mask_private_text(std::string_view text);

}  // namespace qv
