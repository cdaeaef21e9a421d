#pragma once
// A command's answer: compact JSON text, or the error text that rejects the
// call; and the callback that carries it back exactly once.
#include <expected>
#include <functional>
#include <string>
namespace qv {
using CommandReply = std::expected<std::string, std::string>;
using Responder = std::function<void(CommandReply)>;
}  // namespace qv
