#pragma once
// Reading a command's arguments out of the call, with the shell's texts for a
// missing key and for a value of the wrong kind.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "app/command_call.h"
#include "records/json.h"

namespace qv {

class CommandArgs {
public:
    explicit CommandArgs(const CommandCall& call) : call_(call) {}

    // A required argument: the key must be present; its value is read as T.
    template <class T>
    std::expected<T, std::string> required(std::string_view key) const {
        auto v = lookup(key);
        if (!v) return std::unexpected(v.error());
        if (*v == nullptr) return std::unexpected(missing(key));
        auto r = json::from_value<T>(**v);
        if (!r) return std::unexpected(invalid(key, r.error()));
        return std::move(*r);
    }

    // An optional argument: a missing key or null is none.
    template <class T>
    std::expected<std::optional<T>, std::string> optional(std::string_view key) const {
        auto v = lookup(key);
        if (!v) return std::unexpected(v.error());
        if (*v == nullptr || (*v)->is_null()) return std::optional<T>{};
        auto r = json::from_value<T>(**v);
        if (!r) return std::unexpected(invalid(key, r.error()));
        return std::optional<T>(std::move(*r));
    }

    std::string missing(std::string_view key) const {
        return "command " + call_.name + " missing required key " + std::string(key);
    }
    std::string invalid(std::string_view key, std::string_view error) const {
        return "invalid args `" + std::string(key) + "` for command `" + call_.name + "`: " + std::string(error);
    }

private:
    // The value under `key`, nullptr when the key is missing; an error when
    // the call carried no JSON arguments at all.
    std::expected<const json::Value*, std::string> lookup(std::string_view key) const;

    const CommandCall& call_;
};

// The answer for a body's result: its error, "null" where the result carries
// no value, else the value as compact JSON.
template <class T>
CommandReply reply_of(const std::expected<T, std::string>& r) {
    if (!r) return std::unexpected(r.error());
    if constexpr (std::is_void_v<T>) return std::string("null");
    else return json::to_compact(*r);
}

inline CommandReply null_or_error(const std::expected<void, std::string>& r) { return reply_of(r); }

}  // namespace qv
