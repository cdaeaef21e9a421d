/*
 * Finds the user's folders from the desktop's settings file, falling back to fixed names, and
 * writes the security policy into pages.
 */
#include "shell/rules/app_config.h"

#include <cctype>
#include <fstream>

#include "platform/paths.h"

namespace qv::shell {

namespace fs = std::filesystem;

fs::path xdg_user_dir(std::string_view name) {
    static const std::map<std::string_view, std::string_view> fallback = {
        {"DOCUMENTS", "Documents"}, {"DOWNLOAD", "Downloads"},
        {"PICTURES", "Pictures"},   {"VIDEOS", "Videos"},
    };
    const fs::path home = paths::home_dir();
    std::ifstream in(paths::config_home() / "user-dirs.dirs");
    const std::string wanted = "XDG_" + std::string(name) + "_DIR=";
    std::string line;
    // A missing or unreadable file yields no lines, so the fallback below answers; a value of
    // neither accepted form is passed over and the search goes on.
    while (std::getline(in, line)) {
        if (!line.starts_with(wanted)) continue;
        std::string v = line.substr(wanted.size());
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        // Six characters cover "$HOME/", so "$HOME/Videos" leaves "Videos"; with its slash kept it
        // would count as absolute and replace the home folder. The minimum keeps a bare "$HOME",
        // five characters, within range.
        if (v.starts_with("$HOME")) return (home / v.substr(std::min<size_t>(v.size(), 6))).lexically_normal();
        if (!v.empty() && v.front() == '/') return fs::path(v).lexically_normal();
    }
    auto it = fallback.find(name);
    return home / (it == fallback.end() ? std::string(name) : std::string(it->second));
}

std::string with_csp_meta(std::string_view html, std::string_view policy) {
    std::string meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"";
    // Inserted unescaped, so the policy must not contain double quotes.
    meta += policy;
    meta += "\">";
    // Lower-casing byte by byte keeps the length, so positions found here also fit the original
    // text.
    std::string lower(html);
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto head = lower.find("<head");
    while (head != std::string::npos && head + 5 < lower.size() && lower[head + 5] != '>' &&
           !std::isspace(static_cast<unsigned char>(lower[head + 5])))
        head = lower.find("<head", head + 5);  // "<header" is not the head
    if (head != std::string::npos) {
        auto close = lower.find('>', head);
        if (close != std::string::npos) {
            std::string out(html);
            out.insert(close + 1, meta);
            return out;
        }
    }
    return meta + std::string(html);
}

}  // namespace qv::shell
