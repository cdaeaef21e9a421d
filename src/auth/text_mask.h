#pragma once
// Masking of the texts the launcher shows, copies or sends about a launch or
// a crash (the launch log, the game's output, the crash report, the
// crash-analysis request): the tokens of the stored accounts and anything
// shaped like a token become "********", the value of a token-bearing option
// ("--accessToken <value>", "-accessToken <value>", "accessToken: <value>",
// "=<value>", the list forms loaders print, quoted or escaped) is masked with
// the option kept (an Authorization value keeps its scheme, "Bearer ********";
// "null", "none" and the like are no token and stay), and the user's home
// folder under any of its names, wherever it stands as a whole path, becomes
// "~".
//
// The mask looks for meaning, not for listed forms: it undoes up to four
// layers of percent-encoding ("%C3%AB", "%2520", "+" for a space), JSON
// escapes ("\/", "\u00eb", "\\"), shell escapes ("zoë\ ann"), hex and Base64
// of a run of text, composes Unicode (a decomposed "e" + U+0308 is "ë") and
// reads through line breaks, then masks the spans of the original text the
// findings came from. Each stored secret and the home folder are also looked
// for in hex and Base64 inside longer encoded runs. The same mask serves
// every text, so a text looks the same wherever it turns up.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

inline constexpr std::string_view kSecretMask = "********";

class TextMask {
public:
    // The tokens of the accounts stored now and the home folder under every
    // name it goes by (paths::home_dir_names()); a store that cannot be read
    // gives no tokens (the patterns still apply).
    static TextMask for_stored_accounts();

    // Each secret is masked whole, and so is each of its dot-separated parts
    // long enough to be a secret alone (a web token's payload and signature).
    TextMask(std::vector<std::string> secrets, std::string home);
    // The same home folder under several names, each masked as "~".
    TextMask(std::vector<std::string> secrets, std::vector<std::string> homes);

    // This mask with one more secret (a token that is not stored, such as the
    // one a launch was given).
    TextMask with_secret(std::string secret) const;

    // A whole text: a secret or the home folder split across its lines is
    // found as well.
    std::string apply(std::string_view text) const;

    // One line of a stream that comes line by line (the game's output), so
    // that a secret the stream splits across lines is masked on both sides:
    // the end of a line that begins a secret, the home folder or a
    // token-bearing option is masked, and `carry` keeps what the next line
    // needs to recognise the rest. Start each stream with an empty carry.
    std::string apply_line(std::string_view line, std::string& carry) const;

    struct Needles;

private:
    std::vector<std::string> secrets_;
    std::vector<std::string> homes_;
    std::shared_ptr<const Needles> needles_;
};

// TextMask::for_stored_accounts().apply(text).
std::string mask_private_text(std::string_view text);

}  // namespace qv
