#pragma once
// The game version catalogue of the maker's web site: titles, kinds and
// artwork of game versions, handed to the front end as the JSON object the
// site publishes. Blocking; the command runs it on the blocking pool.
#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "records/json.h"

namespace qv {

inline constexpr std::string_view kVersionCatalogPath = "/minecraftversions/";
inline constexpr std::chrono::seconds kVersionCatalogTimeout{20};  // per request, body included
inline constexpr int kVersionCatalogAttempts = 3;
inline constexpr std::chrono::milliseconds kVersionCatalogRetryStep{400};  // times the attempt number

// Up to three attempts; the last attempt's error when all fail.
std::expected<json::Value, std::string> fetch_minecraft_version_catalog();

}  // namespace qv
