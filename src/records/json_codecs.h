/*
 * Converts C++ values to and from JSON by choosing a Codec specialisation from the value's type.
 * An entry point opens a Source or Writer and hands it to the codec of the outermost type, which
 * calls the codecs of its elements or fields in turn. Compound readers peek first, enter the
 * container, read the members, and pass the outcome to the matching end call, which may add a
 * position or raise its own error. A failed codec read leaves the caller's `out` as it was,
 * because results are assigned only on success. Records go through their field table, whose
 * closures call back into the codecs.
 */
#pragma once
// Template part of the JSON core; included by json.h only.
#include <limits>

namespace qv::json {

namespace detail {

// The name serves only as the expected-type text in errors; the range checks take their limits
// from numeric_limits.
template <class Int>
constexpr std::string_view int_name() {
    if constexpr (std::is_same_v<Int, uint8_t>) return "u8";
    else if constexpr (std::is_same_v<Int, uint16_t>) return "u16";
    else if constexpr (std::is_same_v<Int, uint32_t>) return "u32";
    else if constexpr (std::is_same_v<Int, uint64_t>) return "u64";
    else if constexpr (std::is_same_v<Int, int8_t>) return "i8";
    else if constexpr (std::is_same_v<Int, int16_t>) return "i16";
    else if constexpr (std::is_same_v<Int, int32_t>) return "i32";
    else return "i64";
}

// Reads a record (object or array form) described by `fields`.
template <class R>
Res<void> read_record(Source& src, R& out, std::string_view name,
                      const std::vector<FieldDef<R>>& fields);
// Both record functions are declared ahead because the record codec calls them by qualified name,
// which must be visible where that template is defined.
template <class R>
void write_record(Writer& w, const R& v, const std::vector<FieldDef<R>>& fields);

std::string struct_expectation(std::string_view name);
// `n` is the number of declared fields, not the number of elements found.
std::string struct_len_expectation(std::string_view name, size_t n);

}  // namespace detail

// ------------------------------------------------------------------ scalars

template <>
struct Codec<std::string> {
    static Res<void> read(Source& s, std::string& out) {
        auto r = s.read_string("a string");
        if (!r) return std::unexpected(std::move(r.error()));
        out = std::move(*r);
        return {};
    }
    static void write(Writer& w, const std::string& v) { w.string(v); }
};

template <>
struct Codec<bool> {
    static Res<void> read(Source& s, bool& out) {
        auto r = s.read_bool("a boolean");
        if (!r) return std::unexpected(std::move(r.error()));
        out = *r;
        return {};
    }
    static void write(Writer& w, bool v) { w.boolean(v); }
};

// bool is excluded because it is an integral type too and has its own codec above.
template <class Int>
struct Codec<Int, std::enable_if_t<std::is_integral_v<Int> && !std::is_same_v<Int, bool>>> {
    // Takes whichever kind the source tagged the number with and narrows it after a range check. A
    // floating point number is refused even when it is whole, so 4.0 is an invalid type for an
    // integer field, while an integer that does not fit is an invalid value.
    static Res<void> read(Source& s, Int& out) {
        constexpr std::string_view name = detail::int_name<Int>();
        auto r = s.read_number(name);
        if (!r) return std::unexpected(std::move(r.error()));
        const Number& n = *r;
        switch (n.kind) {
        case Number::Kind::F64:
            return std::unexpected(s.locate(invalid_type(n.found(), name)));
        case Number::Kind::U64:
            // The maximum is never negative, so widening it to uint64_t is exact for signed
            // targets too. For uint8_t, 255 passes and 256 is refused.
            if (n.u > static_cast<uint64_t>(std::numeric_limits<Int>::max()))
                return std::unexpected(s.locate(invalid_value(n.found(), name)));
            out = static_cast<Int>(n.u);
            return {};
        case Number::Kind::I64:
            // An unsigned target refuses a number tagged I64 without looking at its value, so a
            // source has to tag non-negative integers as U64. The `if constexpr` also keeps the
            // signed comparison from being compiled for unsigned types.
            if constexpr (std::is_unsigned_v<Int>) {
                return std::unexpected(s.locate(invalid_value(n.found(), name)));
            } else {
                // Both ends are checked before the cast: for int8_t, -128 passes and -129 is
                // refused.
                if (n.i < static_cast<int64_t>(std::numeric_limits<Int>::min()) ||
                    n.i > static_cast<int64_t>(std::numeric_limits<Int>::max()))
                    return std::unexpected(s.locate(invalid_value(n.found(), name)));
                out = static_cast<Int>(n.i);
                return {};
            }
        }
        return {};
    }
    static void write(Writer& w, Int v) {
        if constexpr (std::is_unsigned_v<Int>) w.u64(v);
        else w.i64(v);
    }
};

template <class F>
struct Codec<F, std::enable_if_t<std::is_floating_point_v<F>>> {
    // Integers are accepted here, unlike floats in an integer field: 4 reads as 4.0. An integer
    // with more digits than F can hold is rounded by the cast.
    static Res<void> read(Source& s, F& out) {
        auto r = s.read_number(std::is_same_v<F, float> ? "f32" : "f64");
        if (!r) return std::unexpected(std::move(r.error()));
        switch (r->kind) {
        case Number::Kind::U64: out = static_cast<F>(r->u); break;
        case Number::Kind::I64: out = static_cast<F>(r->i); break;
        case Number::Kind::F64: out = static_cast<F>(r->f); break;
        }
        return {};
    }
    static void write(Writer& w, F v) { w.f64(static_cast<double>(v)); }
};

template <>
struct Codec<Value> {
    static Res<void> read(Source& s, Value& out) {
        auto r = s.read_any();
        if (!r) return std::unexpected(std::move(r.error()));
        out = std::move(*r);
        return {};
    }
    static void write(Writer& w, const Value& v) { w.value(v); }
};

// ------------------------------------------------------------------ containers

template <class T>
struct Codec<std::optional<T>> {
    // take_null consumes a null and otherwise leaves the source on the value, so the inner codec
    // can read it from its start. With nested optionals the outermost one takes the null.
    static Res<void> read(Source& s, std::optional<T>& out) {
        auto n = s.take_null();
        if (!n) return std::unexpected(std::move(n.error()));
        if (*n) {
            out.reset();
            return {};
        }
        // The inner value is built separately, which requires T to be default constructible and
        // keeps `out` unchanged if the read fails.
        T v{};
        if (auto r = Codec<T>::read(s, v); !r) return r;
        out = std::move(v);
        return {};
    }
    static void write(Writer& w, const std::optional<T>& v) {
        if (v) Codec<T>::write(w, *v);
        else w.null();
    }
};

template <class T>
struct Codec<std::vector<T>> {
    static Res<void> read(Source& s, std::vector<T>& out) {
        auto k = s.peek();
        if (!k) return std::unexpected(std::move(k.error()));
        // The kind is checked before entering because begin_array relies on the caller having
        // peeked an array.
        if (*k != Source::Kind::Array) return std::unexpected(s.invalid_type_here("a sequence"));
        if (auto b = s.begin_array(); !b) return b;
        std::vector<T> items;
        // Reading inside a lambda lets an early return on error still reach end_array, which needs
        // the outcome to place the error.
        Res<void> inner = [&]() -> Res<void> {
            while (true) {
                auto more = s.next_element();
                if (!more) return std::unexpected(std::move(more.error()));
                if (!*more) return {};
                T v{};
                if (auto r = Codec<T>::read(s, v); !r) return r;
                items.push_back(std::move(v));
            }
        }();
        // A failure here is either the error from an element or one raised while closing the
        // array.
        if (auto e = s.end_array(std::move(inner)); !e) return e;
        out = std::move(items);
        return {};
    }
    static void write(Writer& w, const std::vector<T>& v) {
        w.begin_array();
        for (const auto& item : v) Codec<T>::write(w, item);
        w.end_array();
    }
};

// Shared by the ordered and unordered map codecs. Unlike a record, a map accepts a repeated key.
template <class M>
struct MapCodec {
    using T = typename M::mapped_type;
    static Res<void> read(Source& s, M& out) {
        auto k = s.peek();
        if (!k) return std::unexpected(std::move(k.error()));
        if (*k != Source::Kind::Object) return std::unexpected(s.invalid_type_here("a map"));
        if (auto b = s.begin_object(); !b) return b;
        M items;
        Res<void> inner = [&]() -> Res<void> {
            while (true) {
                auto key = s.next_key();
                if (!key) return std::unexpected(std::move(key.error()));
                if (!*key) return {};
                T v{};
                if (auto r = Codec<T>::read(s, v); !r) return r;
                items.insert_or_assign(std::move(**key), std::move(v));  // a repeated key: last wins
            }
        }();
        if (auto e = s.end_object(std::move(inner)); !e) return e;
        out = std::move(items);
        return {};
    }
    // Members come out in the container's own iteration order: ascending for std::map, unspecified
    // for std::unordered_map.
    static void write(Writer& w, const M& v) {
        w.begin_object();
        for (const auto& [key, item] : v) {
            w.key(key);
            Codec<T>::write(w, item);
        }
        w.end_object();
    }
};

template <class T>
struct Codec<std::map<std::string, T>> : MapCodec<std::map<std::string, T>> {};
template <class T>
struct Codec<std::unordered_map<std::string, T>> : MapCodec<std::unordered_map<std::string, T>> {};

// ------------------------------------------------------------------ records

template <class R>
struct Codec<R, std::enable_if_t<is_record<R>::value>> {
    static Res<void> read(Source& s, R& out) {
        return detail::read_record(s, out, Record<R>::name, Record<R>::fields());
    }
    static void write(Writer& w, const R& v) { detail::write_record(w, v, Record<R>::fields()); }
};

// A type may specialise Record or Enum but not both, since both codecs would then match it and the
// choice would be ambiguous.
template <class E>
struct Codec<E, std::enable_if_t<is_enum_desc<E>::value>> {
    // Accepts the bare name or an object with that name as its single key, so "A" and {"A": null}
    // read alike. The object form is closed only after the name is known to be valid.
    static Res<void> read(Source& s, E& out) {
        const auto& names = Enum<E>::names();
        auto k = s.peek();
        if (!k) return std::unexpected(std::move(k.error()));
        std::string name;
        bool object_form = false;
        if (*k == Source::Kind::String) {
            auto r = s.read_string("variant identifier");
            if (!r) return std::unexpected(std::move(r.error()));
            name = std::move(*r);
        } else if (*k == Source::Kind::Object) {
            auto r = s.begin_enum_object();
            if (!r) return std::unexpected(std::move(r.error()));
            name = std::move(*r);
            object_form = true;
        } else {
            return std::unexpected(s.enum_type_error());
        }
        // Points into the table returned by names(), which must therefore outlive this call. The
        // scan does not stop at a match, so if a name is listed twice the later entry wins.
        const E* found = nullptr;
        for (const auto& [value, n] : names)
            if (n == name) found = &value;
        if (!found) {
            std::vector<std::string_view> all;
            for (const auto& [value, n] : names) all.push_back(n);
            return std::unexpected(s.locate(unknown_variant(name, all)));
        }
        // The order matters: begin_enum_object leaves the source on the inner value, which has to
        // be consumed before the object can be closed.
        if (object_form) {
            if (auto u = s.read_unit(); !u) return u;
            if (auto e = s.end_enum_object(); !e) return e;
        }
        out = *found;
        return {};
    }
    // The first entry with this value supplies the name. Listing a value under several names thus
    // makes them all readable, while the first is the one written.
    static void write(Writer& w, const E& v) {
        for (const auto& [value, n] : Enum<E>::names())
            if (value == v) {
                w.string(n);
                return;
            }
        // A value that has no entry in the table is written as null rather than failing.
        w.null();
    }
};

// ------------------------------------------------------------------ field builders

template <class R, class T>
FieldDef<R> field(std::string_view key, T R::*member) {
    // The closures hold the member pointer and not a record, so one table serves all instances.
    // The key is a string_view, so its text must outlive the table. A std::optional member
    // declared this way has a key that must be present but may be null.
    FieldDef<R> f;
    f.key = key;
    f.presence = FieldDef<R>::Presence::Required;
    f.read = [member](Source& s, R& r) { return Codec<T>::read(s, r.*member); };
    // Nothing to do: read_record reports a missing required field before it would call this.
    f.set_absent = [](R&) {};
    f.write = [member](Writer& w, const R& r) { Codec<T>::write(w, r.*member); };
    return f;
}

template <class R, class T>
FieldDef<R> optional(std::string_view key, std::optional<T> R::*member, WriteNone how) {
    FieldDef<R> f;
    f.key = key;
    f.presence = FieldDef<R>::Presence::Optional;
    f.read = [member](Source& s, R& r) { return Codec<std::optional<T>>::read(s, r.*member); };
    f.set_absent = [member](R& r) { (r.*member).reset(); };
    f.write = [member](Writer& w, const R& r) { Codec<std::optional<T>>::write(w, r.*member); };
    // For AsNull the predicate stays empty, and write_record then always writes the field.
    if (how == WriteNone::Omit) f.omit = [member](const R& r) { return !(r.*member).has_value(); };
    return f;
}

// T is deduced from both the member and the default, so their types must match exactly: a
// std::string member needs std::string("x"), not a bare literal.
template <class R, class T>
FieldDef<R> defaulted(std::string_view key, T R::*member, T def) {
    FieldDef<R> f;
    f.key = key;
    f.presence = FieldDef<R>::Presence::Defaulted;
    f.read = [member](Source& s, R& r) { return Codec<T>::read(s, r.*member); };
    f.set_absent = [member, def](R& r) { r.*member = def; };
    f.write = [member](Writer& w, const R& r) { Codec<T>::write(w, r.*member); };
    return f;
}

template <class R, class T>
FieldDef<R> defaulted_or_null(std::string_view key, T R::*member, T def) {
    // Only the reader is replaced; the presence and the handling of a missing key stay those of
    // `defaulted`.
    FieldDef<R> f = defaulted(key, member, def);
    f.read = [member, def](Source& s, R& r) -> Res<void> {
        auto n = s.take_null();
        if (!n) return std::unexpected(std::move(n.error()));
        if (*n) {
            r.*member = def;
            return {};
        }
        return Codec<T>::read(s, r.*member);
    };
    return f;
}

namespace detail {

// Fills a fresh record and moves it into `out` at the end. Members of R that are not in the table
// therefore end up with their initial values, not with what `out` held before.
template <class R>
Res<void> read_record(Source& s, R& out, std::string_view name, const std::vector<FieldDef<R>>& fields) {
    auto k = s.peek();
    if (!k) return std::unexpected(std::move(k.error()));
    R rec{};
    if (*k == Source::Kind::Object) {
        if (auto b = s.begin_object(); !b) return b;
        // Runs parallel to `fields`; it drives both the duplicate check and the search for absent
        // fields.
        std::vector<bool> seen(fields.size(), false);
        Res<void> inner = [&]() -> Res<void> {
            while (true) {
                auto key = s.next_key();
                if (!key) return std::unexpected(std::move(key.error()));
                if (!*key) break;
                const std::string& kk = **key;
                // fields.size() stands for "not found". The outer loop stops after the first field
                // that matches by key or alias, so table order settles a name claimed by two
                // fields.
                size_t idx = fields.size();
                for (size_t i = 0; i < fields.size() && idx == fields.size(); ++i) {
                    if (fields[i].key == kk) idx = i;
                    for (auto a : fields[i].aliases)
                        if (a == kk) idx = i;
                }
                if (idx == fields.size()) {
                    // The value must be consumed even though it is unused, or the next next_key
                    // call would start on it.
                    if (auto r = s.skip(); !r) return r;
                    continue;
                }
                // Checked before the value is read. A key and its alias share one index, so giving
                // both is a duplicate, reported under the main key. Repeated unknown keys are not
                // tracked.
                if (seen[idx]) return std::unexpected(duplicate_field(fields[idx].key));
                seen[idx] = true;
                if (auto r = fields[idx].read(s, rec); !r) return r;
            }
            // Runs only once all members are read, because keys may come in any order. The first
            // absent required field in table order is the one reported: with required a and b, {}
            // names a.
            for (size_t i = 0; i < fields.size(); ++i) {
                if (seen[i]) continue;
                if (fields[i].presence == FieldDef<R>::Presence::Required)
                    return std::unexpected(missing_field(fields[i].key));
                fields[i].set_absent(rec);
            }
            return {};
        }();
        // Duplicate and missing-field errors are created without a position; passing them through
        // end_object lets a text source add one.
        if (auto e = s.end_object(std::move(inner)); !e) return e;
    } else if (*k == Source::Kind::Array) {
        if (auto b = s.begin_array(); !b) return b;
        Res<void> inner = [&]() -> Res<void> {
            // Elements are matched to fields by index, so table order is part of the accepted
            // input and reordering the table changes what an array means. Aliases play no part
            // here.
            for (size_t i = 0; i < fields.size(); ++i) {
                auto more = s.next_element();
                if (!more) return std::unexpected(std::move(more.error()));
                if (!*more) {
                    // Only defaulted fields may be absent from a short array; an optional one
                    // needs an explicit null. With a required, b defaulted and c optional, [1]
                    // defaults b and then fails at c with index 2. After the end is reached
                    // next_element is asked again for each later field, so a source must keep
                    // answering false.
                    if (fields[i].presence == FieldDef<R>::Presence::Defaulted) {
                        fields[i].set_absent(rec);
                        continue;
                    }
                    return std::unexpected(invalid_length(i, struct_len_expectation(name, fields.size())));
                }
                if (auto r = fields[i].read(s, rec); !r) return r;
            }
            return {};
        }();
        if (auto e = s.end_array(std::move(inner)); !e) return e;
    } else {
        return std::unexpected(s.invalid_type_here(struct_expectation(name)));
    }
    out = std::move(rec);
    return {};
}

// Writes the object form with main keys in table order; the array form and aliases are for reading
// only.
template <class R>
void write_record(Writer& w, const R& v, const std::vector<FieldDef<R>>& fields) {
    w.begin_object();
    for (const auto& f : fields) {
        // An empty std::function must be tested before the call, since calling one throws.
        if (f.omit && f.omit(v)) continue;
        w.key(f.key);
        f.write(w, v);
    }
    w.end_object();
}

}  // namespace detail

// ------------------------------------------------------------------ entry points

template <class T>
Result<T> from_text(std::string_view text) {
    // T must be default constructible. The codec fills this local through the reference, and it is
    // discarded if the run reports an error, even one raised after the codec succeeded.
    T out{};
    auto r = with_text_source(text, [&](Source& s) { return Codec<T>::read(s, out); });
    if (!r) return std::unexpected(std::move(r.error()));
    return out;
}

template <class T>
Result<T> from_value(const Value& v) {
    T out{};
    auto r = with_value_source(v, [&](Source& s) { return Codec<T>::read(s, out); });
    if (!r) return std::unexpected(std::move(r.error()));
    return out;
}

template <class T>
std::string to_compact(const T& v) {
    Writer w(false);
    Codec<T>::write(w, v);
    // take() moves the text out, so the writer is used for one value only.
    return w.take();
}

template <class T>
std::string to_pretty(const T& v) {
    // The flag is the sole difference from to_compact; codecs do not know which layout is being
    // written.
    Writer w(true);
    Codec<T>::write(w, v);
    return w.take();
}

}  // namespace qv::json
