#pragma once
// The mod blacklist: a small document on the maker's backend
// ("/backend/blacklist.json") naming pairs of catalogue mods that do not work
// together at certain versions. Fetched afresh on every call and handed to the
// front end, which decides what to pin; nothing is stored.
//
// The fetch never fails: a failed request (the time-out included), a status
// outside 2xx, an unreadable body or a document that does not read each log
// one "[Blacklist]" line and answer none. Every line goes to standard output
// and to the page as "blacklist:log".
#include <chrono>
#include <optional>
#include <string_view>

#include "records/mods.h"

namespace qv {

class Shell;

inline constexpr std::chrono::seconds kBlacklistTimeout{30};

void emit_blacklist_log(Shell& shell, std::string_view line);

std::optional<ModBlacklist> fetch_mod_blacklist(Shell& shell,
                                                std::chrono::milliseconds timeout = kBlacklistTimeout);

}  // namespace qv
