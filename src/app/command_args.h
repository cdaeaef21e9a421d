#pragma once
// Reading a command's arguments out of the call, with the shell's texts for a
// missing key and for a value of the wrong kind.
#include <array>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "app/command_call.h"
#include "platform/utf8.h"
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
// no value, a path as its text, else the value as compact JSON.
template <class T>
CommandReply reply_of(const std::expected<T, std::string>& r) {
    if (!r) return std::unexpected(r.error());
    if constexpr (std::is_void_v<T>) return std::string("null");
    else if constexpr (std::is_same_v<T, std::filesystem::path>) return json::to_compact(utf8_lossy(r->native()));
    else return json::to_compact(*r);
}

// An argument that may be missing or null.
template <class T>
struct Opt {};

template <class T>
struct ArgOf {
    using type = T;
    static std::expected<T, std::string> read(const CommandArgs& a, std::string_view key) { return a.required<T>(key); }
};
template <class T>
struct ArgOf<Opt<T>> {
    using type = std::optional<T>;
    static std::expected<std::optional<T>, std::string> read(const CommandArgs& a, std::string_view key) {
        return a.optional<T>(key);
    }
};

// Reads the arguments in order (the first bad one rejects the call), then
// answers with what `body` returns.
template <class... T, class F>
CommandReply with_args(const CommandCall& call, const std::array<std::string_view, sizeof...(T)>& keys, F&& body) {
    CommandArgs args(call);
    std::tuple<std::optional<typename ArgOf<T>::type>...> values;
    std::optional<std::string> error;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (
            [&] {
                if (error) return;
                auto r = ArgOf<T>::read(args, keys[I]);
                if (!r) error = std::move(r.error());
                else std::get<I>(values).emplace(std::move(*r));
            }(),
            ...);
    }(std::index_sequence_for<T...>{});
    if (error) return std::unexpected(*error);
    return reply_of(std::apply([&](auto&... v) { return body(std::move(*v)...); }, values));
}

inline CommandReply null_or_error(const std::expected<void, std::string>& r) { return reply_of(r); }

}  // namespace qv
