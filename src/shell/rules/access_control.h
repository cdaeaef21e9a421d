#pragma once
// Which window may call which shell and plug-in command.
//
// Keys are "plugin:<plug-in>|<command>". The main window may call every key
// of the list; the sign-in window shows only remote pages and gets no bridge,
// so it is granted nothing; any other label gets nothing either. The
// application's own commands (no "plugin:" prefix) run for local pages of any
// window and never for remote pages.
#include <expected>
#include <string>
#include <string_view>

namespace qv::shell {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kSignInWindow = "microsoft-login";

enum class PageOrigin { Local, Remote };

// "Command <key> not allowed by ACL" when the call may not run.
std::expected<void, std::string> check_command_access(std::string_view key,
                                                      std::string_view window_label,
                                                      PageOrigin origin);

// Whether `key` is in the access list at all (for any window).
bool is_listed_command(std::string_view key);

// The opener hands only web addresses and mail and phone links ("http://",
// "https://", "mailto:", "tel:") to the system: "Not allowed to open url
// <url>" otherwise.
std::expected<void, std::string> check_opener_url(std::string_view url);

}  // namespace qv::shell
