/*
 * Builds text by consuming the format string from the left: format passes a view of it to the
 * recursive append, which copies literal text up to the next placeholder, renders one argument
 * there, cuts off what it used and calls itself with the remaining arguments. The overload without
 * arguments ends the recursion by copying the tail. The render overloads choose the text form by
 * argument type, and only the numeric ones look at the spec.
 */
#pragma once
// A small stand-in for std::format (which g++ 12 lacks): "{}" placeholders
// filled in order, with the specs "{:x}" (hex integer) and "{:.Nf}" (fixed
// decimals). "{{" and "}}" are literal braces.
#include <charconv>
#include <concepts>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>

namespace qv {

namespace format_detail {

inline std::string render(std::string_view s, std::string_view) { return std::string(s); }
inline std::string render(const std::string& s, std::string_view) { return s; }
inline std::string render(const char* s, std::string_view) { return s; }
inline std::string render(char c, std::string_view) { return std::string(1, c); }

template <std::integral T>
    requires(!std::same_as<T, char> && !std::same_as<T, bool>)
std::string render(T v, std::string_view spec) {
    char buf[32];
    int base = spec == ":x" ? 16 : 10;
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, base);
    return std::string(buf, end);
}

template <std::floating_point T>
std::string render(T v, std::string_view spec) {
    char buf[64];
    if (spec.size() >= 4 && spec.starts_with(":.") && spec.ends_with('f')) {
        // The spec still holds its colon, so "{:.2f}" arrives as ":.2f", the digit is at index 2,
        // and 3.14159 gives "3.14".
        int digits = spec[2] - '0';
        std::snprintf(buf, sizeof buf, "%.*f", digits, static_cast<double>(v));
        return buf;
    }
    // Without a precision this is the shortest text that reads back as the same value, so 0.1
    // gives "0.1".
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, end);
}

inline void append(std::string& out, std::string_view& fmt) {
    // No arguments left: the rest is literal (with brace escapes).
    for (size_t i = 0; i < fmt.size(); ++i) {
        if ((fmt[i] == '{' || fmt[i] == '}') && i + 1 < fmt.size() && fmt[i + 1] == fmt[i]) ++i;
        out += fmt[i];
    }
    fmt = {};
}

template <class A, class... Rest>
void append(std::string& out, std::string_view& fmt, const A& a, const Rest&... rest) {
    size_t i = 0;
    while (i < fmt.size()) {
        char c = fmt[i];
        if ((c == '{' || c == '}') && i + 1 < fmt.size() && fmt[i + 1] == c) {
            out += c;
            i += 2;
            continue;
        }
        if (c == '{') {
            size_t close = fmt.find('}', i);
            std::string_view spec = fmt.substr(i + 1, close - i - 1);
            out += render(a, spec);
            // The view is shared by reference, so the next call starts right after this
            // placeholder.
            fmt.remove_prefix(close + 1);
            append(out, fmt, rest...);
            return;
        }
        out += c;
        ++i;
    }
    // Reached when the placeholders run out before the arguments; the arguments left over are
    // dropped.
    fmt = {};
}

}  // namespace format_detail

template <class... A>
std::string format(std::string_view fmt, const A&... args) {
    std::string out;
    out.reserve(fmt.size() + 16 * sizeof...(A));
    format_detail::append(out, fmt, args...);
    return out;
}

}  // namespace qv
