#pragma once
// Standard Base64 (RFC 4648 alphabet with "+" and "/", "=" padding).
//
// The decoder is strict and says where it stopped: no white space, padding
// exactly where the standard puts it, and the unused bits of the last symbol
// must be zero. Its texts:
//   "Invalid symbol {byte}, offset {index}."       a byte outside the alphabet,
//                                                  or "=" where no padding fits
//   "Invalid input length: {n}"                    a lone symbol at the end
//   "Invalid last symbol {byte}, offset {index}."  unused bits set
//   "Invalid padding"                              missing or extra "="
#include <expected>
#include <string>
#include <string_view>

namespace qv::base64 {

std::string encode(std::string_view bytes);

std::expected<std::string, std::string> decode(std::string_view text);

}  // namespace qv::base64
