#include "auth/text_mask.h"

#include <algorithm>

#include "auth/accounts/account_store.h"
#include "auth/auth_text.h"
#include "platform/paths.h"

namespace qv {

namespace {

void replace_all(std::string& text, std::string_view what, std::string_view with) {
    if (what.empty()) return;
    for (size_t pos = 0; (pos = text.find(what, pos)) != std::string::npos; pos += with.size())
        text.replace(pos, what.size(), with);
}

bool is_path_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

// The home folder wherever it stands as a whole path (not "/home/ann" inside
// "/home/anna").
void mask_home(std::string& text, std::string_view home) {
    if (home.empty() || home == "/") return;
    std::string out;
    size_t from = 0;
    for (size_t pos = 0; (pos = text.find(home, pos)) != std::string::npos;) {
        const size_t end = pos + home.size();
        if (end < text.size() && is_path_char(text[end])) {
            pos = end;
            continue;
        }
        out.append(text, from, pos - from).append("~");
        from = pos = end;
    }
    out.append(text, from);
    text = std::move(out);
}

// "--accessToken <value>" as the game's command line carries it.
void mask_access_token_argument(std::string& text) {
    constexpr std::string_view flag = "--accessToken";
    for (size_t pos = 0; (pos = text.find(flag, pos)) != std::string::npos;) {
        size_t start = pos + flag.size();
        while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
        size_t end = start;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\n' && text[end] != '\r')
            ++end;
        if (end > start && text.compare(start, end - start, kSecretMask) != 0)
            text.replace(start, end - start, kSecretMask);
        pos = start;
    }
}

}  // namespace

TextMask TextMask::for_stored_accounts() {
    std::vector<std::string> secrets;
    if (auto store = load_account_store())
        for (const auto& account : store->accounts)
            for (const std::string* token :
                 {&account.mc_access_token, &account.mc_refresh_token, &account.msa_refresh_token})
                if (!token->empty()) secrets.push_back(*token);
    return TextMask(std::move(secrets), paths::home_dir().string());
}

TextMask::TextMask(std::vector<std::string> secrets, std::string home)
    : secrets_(std::move(secrets)), home_(std::move(home)) {
    // Longest first, so a token that holds another one is masked whole.
    std::erase(secrets_, std::string());
    std::ranges::sort(secrets_, [](const auto& a, const auto& b) { return a.size() > b.size(); });
}

std::string TextMask::apply(std::string_view text) const {
    std::string out(text);
    for (const auto& secret : secrets_) replace_all(out, secret, kSecretMask);
    mask_access_token_argument(out);
    out = auth::mask_secrets(out);
    mask_home(out, home_);
    return out;
}

std::string mask_private_text(std::string_view text) { return TextMask::for_stored_accounts().apply(text); }

}  // namespace qv
