#pragma once
// The JSON core: how the program's records map onto JSON and back.
//
// Reading follows one model for text and for already parsed values:
//  - a record is an object (keys in any order, unknown keys skipped, a known
//    key repeated is "duplicate field `k`", a missing required key is
//    "missing field `k`") or an array of its fields in declared order;
//  - scalars are strict (a string field takes only a string, integers only
//    JSON integers within range, null only where a field is optional);
//  - errors read from text end with " at line L column C"; errors read from a
//    parsed value carry no position.
// A record is declared once as a field table (see `Record<T>` below); the
// readers and writers for text, values, compact and pretty output all come
// from that table.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace qv::json {

// An untyped JSON value. Objects keep their members in ascending byte order
// of their keys; a key repeated in one object keeps its last value.
using Value = nlohmann::json;

template <class T>
using Result = std::expected<T, std::string>;

// ------------------------------------------------------------------ errors

// An error while reading. `positioned` is set once a text reader has appended
// " at line L column C".
struct Error {
    std::string message;
    bool positioned = false;
};
template <class T>
using Res = std::expected<T, Error>;

// "what was found" descriptions and messages.
std::string describe_float(double v);  // "4.0", "-0.0", "1000.0"
Error invalid_type(std::string_view found, std::string_view expected);
Error invalid_value(std::string_view found, std::string_view expected);
Error invalid_length(size_t n, std::string_view expected);
Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);
Error unknown_variant(std::string_view name, const std::vector<std::string_view>& names);
Error custom_error(std::string message);

// ------------------------------------------------------------------ sources

// A number as the reader found it.
struct Number {
    enum class Kind { U64, I64, F64 } kind;
    uint64_t u = 0;
    int64_t i = 0;
    double f = 0;
    std::string found() const;  // "integer `5`", "floating point `4.0`"
};

// What the reader is positioned on. Implemented for JSON text and for parsed
// values; the typed readers below speak only to this interface.
class Source {
public:
    virtual ~Source() = default;

    enum class Kind { Null, Bool, Number, String, Array, Object };
    // The kind of the next value (after whitespace). Errors on end of input or
    // a character that starts no value.
    virtual Res<Kind> peek() = 0;

    // Scalars. Any other kind fails with the invalid-type error naming what
    // was found and `expected`.
    virtual Res<std::string> read_string(std::string_view expected) = 0;
    virtual Res<bool> read_bool(std::string_view expected) = 0;
    virtual Res<Number> read_number(std::string_view expected) = 0;
    // For optional fields: consumes and returns true when the next value is null.
    virtual Res<bool> take_null() = 0;
    // For unit values (the inner value of an enum's one-key object form).
    virtual Res<void> read_unit() = 0;
    // Skips one value of any kind.
    virtual Res<void> skip() = 0;
    // Reads one value of any kind into an untyped value.
    virtual Res<Value> read_any() = 0;
    // The invalid-type error for the next value (consuming it when scalar).
    virtual Error invalid_type_here(std::string_view expected) = 0;

    // Compounds. `begin_*` enter the container (the caller has peeked its kind).
    virtual Res<void> begin_object() = 0;
    // The next key, or none at the end of the object. Positions on the value.
    virtual Res<std::optional<std::string>> next_key() = 0;
    // Leaves the object. `inner` is the outcome of reading the members; an
    // error without position gets the position after the closing bracket.
    virtual Res<void> end_object(Res<void> inner) = 0;

    virtual Res<void> begin_array() = 0;
    // True when another element follows; positions on it.
    virtual Res<bool> next_element() = 0;
    // Leaves the array. Elements left unread (a record's array form with more
    // values than fields) are an error: "trailing characters" in text,
    // "invalid length N, expected fewer elements in array" for parsed values.
    virtual Res<void> end_array(Res<void> inner) = 0;

    // For enums: the one-key object form. Text sources refuse an empty object
    // or a second key with "expected value"; value sources with
    // "invalid value: map, expected map with a single key".
    virtual Res<std::string> begin_enum_object() = 0;
    virtual Res<void> end_enum_object() = 0;
    // The error for a value that is neither a string nor an object where an
    // enum is expected.
    virtual Error enum_type_error() = 0;

    // Adds the current position to an error that has none (text only).
    virtual Error locate(Error e) = 0;
};

// ------------------------------------------------------------------ writer

// Compact (no whitespace) or pretty (two spaces per level, LF, no final line
// feed, empty containers as {} and []) JSON text.
class Writer {
public:
    explicit Writer(bool pretty) : pretty_(pretty) {}
    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view k);
    void string(std::string_view s);
    void boolean(bool b);
    void null();
    void u64(uint64_t v);
    void i64(int64_t v);
    void f64(double v);
    void value(const Value& v);  // members of objects in ascending key order
    std::string take() { return std::move(out_); }

private:
    void before_value();
    void newline();
    struct Level {
        bool empty = true;
    };
    bool pretty_;
    bool after_key_ = false;
    std::vector<Level> stack_;
    std::string out_;
};

// ------------------------------------------------------------------ codecs

// Codec<T> reads a T from a Source and writes it to a Writer. Provided for
// std::string, bool, the integer types, float, double, std::optional,
// std::vector, std::map / std::unordered_map from string, Value, every record
// with a Record<T> specialisation and every enum with an Enum<T> one.
template <class T, class = void>
struct Codec;

// How an absent optional value is written.
enum class WriteNone { AsNull, Omit };

// One field of a record. Build with `field`, `optional`, `defaulted`.
template <class R>
struct FieldDef {
    enum class Presence { Required, Optional, Defaulted };
    std::string_view key;
    std::vector<std::string_view> aliases;  // further keys that name this field
    Presence presence = Presence::Required;
    std::function<Res<void>(Source&, R&)> read;
    std::function<void(R&)> set_absent;        // default or none
    std::function<void(Writer&, const R&)> write;
    std::function<bool(const R&)> omit;        // left out when writing
};

// Specialise for a record type:
//   template <> struct Record<Foo> {
//       static constexpr std::string_view name = "Foo";
//       static const std::vector<FieldDef<Foo>>& fields();
//   };
template <class R>
struct Record;

// Specialise for a name enumeration:
//   template <> struct Enum<Base> {
//       static const std::vector<std::pair<Base, std::string_view>>& names();
//   };
template <class E>
struct Enum;

template <class T, class = void>
struct is_record : std::false_type {};
template <class T>
struct is_record<T, std::void_t<decltype(Record<T>::name)>> : std::true_type {};
template <class T, class = void>
struct is_enum_desc : std::false_type {};
template <class T>
struct is_enum_desc<T, std::void_t<decltype(Enum<T>::names())>> : std::true_type {};

// Field builders ---------------------------------------------------------

// A required field.
template <class R, class T>
FieldDef<R> field(std::string_view key, T R::*member);
// An optional field (none when missing or null); written as null or left out.
template <class R, class T>
FieldDef<R> optional(std::string_view key, std::optional<T> R::*member, WriteNone how);
// A field with a default taken when its key is missing (null is refused).
template <class R, class T>
FieldDef<R> defaulted(std::string_view key, T R::*member, T def);
// A field with a default taken when its key is missing or its value is null.
template <class R, class T>
FieldDef<R> defaulted_or_null(std::string_view key, T R::*member, T def);
// Modifiers.
template <class R>
FieldDef<R> omit_when(FieldDef<R> f, std::function<bool(const R&)> pred) {
    f.omit = std::move(pred);
    return f;
}
template <class R>
FieldDef<R> with_aliases(FieldDef<R> f, std::vector<std::string_view> aliases) {
    f.aliases = std::move(aliases);
    return f;
}

// ------------------------------------------------------------------ entry points

// Reads a whole JSON text (only whitespace may follow the value).
template <class T>
Result<T> from_text(std::string_view text);
// Reads an already parsed value (command arguments); errors carry no position.
template <class T>
Result<T> from_value(const Value& v);
// Writers.
template <class T>
std::string to_compact(const T& v);
template <class T>
std::string to_pretty(const T& v);

// Parses JSON text into an untyped value with the same errors as from_text.
Result<Value> parse(std::string_view text);
std::string dump_compact(const Value& v);
std::string dump_pretty(const Value& v);

// Readers for nested use: read a T from an open source.
template <class T>
Res<void> read(Source& src, T& out) {
    return Codec<T>::read(src, out);
}
template <class T>
void write(Writer& w, const T& v) {
    Codec<T>::write(w, v);
}

// Runs `fn` over a text source / value source (used by from_text/from_value;
// exposed for readers with hand-written shapes).
Result<void> with_text_source(std::string_view text, const std::function<Res<void>(Source&)>& fn);
Result<void> with_value_source(const Value& v, const std::function<Res<void>(Source&)>& fn);

}  // namespace qv::json

#include "records/json_codecs.h"
