#pragma once
// Shared pieces of the account tests: a fresh home per test and a store with
// a few accounts.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "auth/accounts/account_store.h"
#include "kit/temp_home.h"

namespace qv::test_auth {

using AuthHomeTest = test::HomeTest;

inline StoredAccount account(std::string id, std::string name = "", std::int64_t expires_at = 4102444800) {
    StoredAccount a;
    a.id = id;
    a.username = name.empty() ? "Player_" + id : name;
    a.msa_refresh_token = "msa-refresh-" + id;
    a.mc_access_token = "mc-access-" + id;
    a.mc_refresh_token = "mc-refresh-" + id;
    a.expires_at = expires_at;
    return a;
}

}  // namespace qv::test_auth
