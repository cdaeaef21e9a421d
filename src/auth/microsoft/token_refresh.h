#pragma once
// The silent refresh pass over the stored accounts, and the account list.
//
// Tokens that expire within 300 seconds (or have expired) are renewed: first
// by the game services refresh, else with the Microsoft refresh token and the
// whole Xbox chain. A failing account keeps its old tokens; its failure is
// not reported.
//
// The pass reads a snapshot of the store and makes its requests without
// holding the store's lock; then, in one change of the store, it applies the
// new token fields by id to the accounts that are still there with the
// tokens it started from. A removal, a switch or a fresh sign-in made in the
// meantime therefore stays as it is. A Microsoft refresh token that the
// service rotated is kept even when a later step of that account's chain
// fails, since the old one may no longer work. Passes run one at a time.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "records/accounts.h"

namespace qv {

inline constexpr std::int64_t kRefreshThresholdSeconds = 300;

using UnixClock = std::function<std::int64_t()>;

// Fails only when the store cannot be loaded or the final save fails.
std::expected<void, std::string> refresh_expiring_accounts(const UnixClock& now = {});

// The refresh pass, then the stored accounts without their tokens.
std::expected<AccountList, std::string> list_accounts();

}  // namespace qv
