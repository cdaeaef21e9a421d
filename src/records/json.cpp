/*
 * Offers JSON text or an already parsed Value tree as a series of typed reads, and writes JSON
 * back out. with_text_source and with_value_source build a Source and hand it to a callback, which
 * pulls values from it. One implementation parses text and adds line and column to errors, the
 * other walks the tree, and both word type errors through the same helpers. A successful begin
 * call is paired with its end call, and in text the value after a key must be read or skipped
 * before the next key. Writer goes the other way, using a stack of open levels to place commas and
 * indentation.
 */
#include "records/json.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/utf8.h"

namespace qv::json {

// ====================================================================== errors

namespace {

std::string backticked(std::string_view s) { return "`" + std::string(s) + "`"; }

std::string quote_found(std::string_view s) {
    // What a string value looked like: the text in double quotes, with the
    // escapes a reader needs to see where it starts and ends.
    std::string out = "string \"";
    for (char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    out += '"';
    return out;
}

// Plain decimal digits of `v` (no exponent), shortest form that reads back.
std::string plain_decimal(double v) {
    // The shortest round-trip form needs at most 17 digits plus sign, point and exponent, so 64
    // bytes leave ample room.
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    if (ec != std::errc()) return "0";
    std::string sci(buf, end);
    bool neg = false;
    size_t pos = 0;
    if (sci[0] == '-') {
        neg = true;
        pos = 1;
    }
    size_t e = sci.find('e');
    std::string mant = sci.substr(pos, e - pos);
    // std::stoi accepts the sign that to_chars writes, so "+03" gives 3 and "-02" gives -2.
    int exp = std::stoi(sci.substr(e + 1));
    std::string digits;
    for (char c : mant)
        if (c != '.') digits += c;
    // value = 0.digits * 10^(exp+1)
    int point = exp + 1;  // digits before the decimal point
    std::string out;
    // The three cases place the point before, after or inside the digits. 0.05 is "5e-02", so
    // point is -1 and the result is "0." + "0" + "5". 1500 is "1.5e+03", so point is 4 and "15"
    // gets two zeros. 12.5 is "1.25e+01", so point is 2 and splits "125" into "12" and "5".
    if (point <= 0) {
        out = "0." + std::string(static_cast<size_t>(-point), '0') + digits;
    } else if (static_cast<size_t>(point) >= digits.size()) {
        out = digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
    } else {
        out = digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
    }
    return (neg ? "-" : "") + out;
}

}  // namespace

// NaN and the infinities are handled first because plain_decimal relies on finding an exponent in
// the formatted digits. Whole numbers get ".0" so that 3.0 in a message can't be mistaken for the
// integer 3.
std::string describe_float(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    std::string s = plain_decimal(v);
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

// Reads just the member that `kind` selects, so whoever fills a Number must set both together.
std::string Number::found() const {
    switch (kind) {
    case Kind::U64: return "integer `" + std::to_string(u) + "`";
    case Kind::I64: return "integer `" + std::to_string(i) + "`";
    case Kind::F64: return "floating point `" + describe_float(f) + "`";
    }
    return {};
}

// This and the next few builders make errors without a position. TextSource::at adds one later,
// and a tree has no position to add.
Error invalid_type(std::string_view found, std::string_view expected) {
    return {"invalid type: " + std::string(found) + ", expected " + std::string(expected)};
}
Error invalid_value(std::string_view found, std::string_view expected) {
    return {"invalid value: " + std::string(found) + ", expected " + std::string(expected)};
}
Error invalid_length(size_t n, std::string_view expected) {
    return {"invalid length " + std::to_string(n) + ", expected " + std::string(expected)};
}
Error missing_field(std::string_view key) { return {"missing field " + backticked(key)}; }
Error duplicate_field(std::string_view key) { return {"duplicate field " + backticked(key)}; }
// The wording depends on the count: two names give "expected `a` or `b`", three give "expected one
// of `a`, `b`, `c`", and an empty list says that there are no variants.
Error unknown_variant(std::string_view name, const std::vector<std::string_view>& names) {
    std::string list;
    if (names.empty()) {
        list = "there are no variants";
    } else if (names.size() == 1) {
        list = backticked(names[0]);
    } else if (names.size() == 2) {
        list = backticked(names[0]) + " or " + backticked(names[1]);
    } else {
        list = "one of ";
        for (size_t i = 0; i < names.size(); ++i) {
            if (i) list += ", ";
            list += backticked(names[i]);
        }
    }
    return {"unknown variant " + backticked(name) + ", expected " + list};
}
Error custom_error(std::string message) { return {std::move(message)}; }

namespace detail {
std::string struct_expectation(std::string_view name) { return "struct " + std::string(name); }
std::string struct_len_expectation(std::string_view name, size_t n) {
    return "struct " + std::string(name) + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}
}  // namespace detail

// ====================================================================== text source

namespace {

// Starting value of the nesting countdown in TextSource::enter. The countdown fails on reaching
// zero, so 127 nested levels pass and the 128th is refused.
constexpr int kMaxDepth = 128;

// Syntax errors of the text source. The wording is in code_text, so a new code needs a case there
// too or its message comes out empty.
enum class Code {
    EofList,
    EofObject,
    EofString,
    EofValue,
    ExpectedColon,
    ExpectedListCommaOrEnd,
    ExpectedObjectCommaOrEnd,
    ExpectedIdent,
    ExpectedValue,
    InvalidEscape,
    InvalidNumber,
    NumberOutOfRange,
    InvalidUnicode,
    ControlChar,
    KeyMustBeString,
    LoneLeadingSurrogate,
    TrailingComma,
    TrailingCharacters,
    UnexpectedEndOfHexEscape,
    RecursionLimit,
};

const char* code_text(Code c) {
    switch (c) {
    case Code::EofList: return "EOF while parsing a list";
    case Code::EofObject: return "EOF while parsing an object";
    case Code::EofString: return "EOF while parsing a string";
    case Code::EofValue: return "EOF while parsing a value";
    case Code::ExpectedColon: return "expected `:`";
    case Code::ExpectedListCommaOrEnd: return "expected `,` or `]`";
    case Code::ExpectedObjectCommaOrEnd: return "expected `,` or `}`";
    case Code::ExpectedIdent: return "expected ident";
    case Code::ExpectedValue: return "expected value";
    case Code::InvalidEscape: return "invalid escape";
    case Code::InvalidNumber: return "invalid number";
    case Code::NumberOutOfRange: return "number out of range";
    case Code::InvalidUnicode: return "invalid unicode code point";
    case Code::ControlChar: return "control character (\\u0000-\\u001F) found while parsing a string";
    case Code::KeyMustBeString: return "key must be a string";
    case Code::LoneLeadingSurrogate: return "lone leading surrogate in hex escape";
    case Code::TrailingComma: return "trailing comma";
    case Code::TrailingCharacters: return "trailing characters";
    case Code::UnexpectedEndOfHexEscape: return "unexpected end of hex escape";
    case Code::RecursionLimit: return "recursion limit exceeded";
    }
    return "";
}

// Length of the valid UTF-8 sequence starting at s[i], or 0 when invalid.
size_t utf8_seq_len(std::string_view s, size_t i) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    size_t n;
    uint32_t cp;
    if (c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0) {
        n = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // Checked before the continuation bytes are read, so a sequence cut off by the end of the text
    // is invalid and nothing past the end is touched.
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // A code point that fits a shorter sequence is overlong. The bytes C0 80 decode to 0 with n =
    // 2, and 0 < 0x80 rejects them.
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

// Pull parser over a text view. `pos_` moves forward only, so a value can be read once, while
// looking at its first character leaves it in place. Errors made here carry the position at which
// they arose. Errors that come from the caller get theirs through locate or when the enclosing
// object or array is closed.
class TextSource final : public Source {
public:
    explicit TextSource(std::string_view text) : s_(text) {}

    // ---- positions

    Error at(Error e, size_t index) const {
        if (e.positioned) return e;
        size_t i = std::min(index, s_.size());
        size_t line = 1, start = 0;
        for (size_t k = 0; k < i; ++k)
            if (s_[k] == '\n') {
                ++line;
                start = k + 1;
            }
        // The column is the number of bytes between the line start and the index, not a count of
        // characters. An index just after a newline gives column 0.
        e.message += " at line " + std::to_string(line) + " column " + std::to_string(i - start);
        e.positioned = true;
        return e;
    }
    // Position of what has been consumed so far, for errors about a character that was already
    // taken.
    Error error(Code c) const { return at(Error{code_text(c)}, pos_); }
    // Counts one byte more than error(), so the column names the unread character. In "{x" the
    // cursor is at index 1 and the message says column 2.
    Error peek_error(Code c) const { return at(Error{code_text(c)}, pos_ + 1); }
    Error locate(Error e) override { return at(std::move(e), pos_); }

    // ---- low level

    // After a key the colon is read only when its value is: an error found
    // between key and value (a duplicate key, an unknown variant) is then
    // reported right after the key.
    Res<void> colon() {
        // Does nothing when no key is waiting, so value readers can call it first without knowing
        // whether they are inside an object. It also lets peek() be followed by a read: the first
        // call takes the colon and the second finds the flag cleared.
        if (!pending_colon_) return {};
        pending_colon_ = false;
        int d = ws();
        if (d == ':') {
            ++pos_;
            return {};
        }
        if (d < 0) return std::unexpected(peek_error(Code::EofObject));
        return std::unexpected(peek_error(Code::ExpectedColon));
    }

    bool eof() const { return pos_ >= s_.size(); }
    char cur() const { return s_[pos_]; }
    // Skips whitespace; returns the next character or -1 at the end.
    int ws() {
        while (pos_ < s_.size()) {
            char c = s_[pos_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') ++pos_;
            else return static_cast<unsigned char>(c);
        }
        return -1;
    }

    // Matches the rest of a literal after its first letter has been consumed. A wrong character is
    // consumed before the error is made, so for "nul}" the column is 4, that of the brace. What
    // follows the literal is left to the next read.
    Res<void> ident(const char* rest) {
        for (const char* p = rest; *p; ++p) {
            if (eof()) return std::unexpected(error(Code::EofValue));
            char c = s_[pos_++];
            if (c != *p) return std::unexpected(error(Code::ExpectedIdent));
        }
        return {};
    }

    // Parses a string; `pos_` is on the opening quote.
    Res<std::string> parse_string() {
        ++pos_;
        std::string out;
        while (true) {
            // Start of a span of plain bytes. Spans are copied in one append, and the inner loop
            // stops at a quote, a backslash, a control character or the end.
            size_t run = pos_;
            while (pos_ < s_.size()) {
                unsigned char c = static_cast<unsigned char>(s_[pos_]);
                if (c == '"' || c == '\\' || c < 0x20) break;
                if (c < 0x80) {
                    ++pos_;
                    continue;
                }
                size_t n = utf8_seq_len(s_, pos_);
                if (n == 0) {
                    // Steps over the offending byte so that the reported column includes it.
                    ++pos_;
                    return std::unexpected(error(Code::InvalidUnicode));
                }
                pos_ += n;
            }
            out.append(s_.substr(run, pos_ - run));
            if (eof()) return std::unexpected(error(Code::EofString));
            // The inner loop stopped here, so this byte is a quote, a backslash or a raw control
            // character. The last is an error because JSON wants it escaped.
            char c = s_[pos_++];
            if (c == '"') return out;
            if (c != '\\') return std::unexpected(error(Code::ControlChar));
            if (eof()) return std::unexpected(error(Code::EofString));
            char e = s_[pos_++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                auto hi = hex4();
                if (!hi) return std::unexpected(hi.error());
                uint32_t cp = *hi;
                if (cp >= 0xDC00 && cp <= 0xDFFF) return std::unexpected(error(Code::LoneLeadingSurrogate));
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (eof()) return std::unexpected(error(Code::EofString));
                    if (s_[pos_] != '\\') {
                        ++pos_;
                        return std::unexpected(error(Code::UnexpectedEndOfHexEscape));
                    }
                    ++pos_;
                    if (eof()) return std::unexpected(error(Code::EofString));
                    if (s_[pos_] != 'u') {
                        ++pos_;
                        return std::unexpected(error(Code::UnexpectedEndOfHexEscape));
                    }
                    ++pos_;
                    auto lo = hex4();
                    if (!lo) return std::unexpected(lo.error());
                    if (*lo < 0xDC00 || *lo > 0xDFFF) return std::unexpected(error(Code::LoneLeadingSurrogate));
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
                }
                append_utf8(out, cp);
                break;
            }
            default: return std::unexpected(error(Code::InvalidEscape));
            }
        }
    }

    // Reads exactly four hex digits in either case, with `pos_` just after the 'u'. "00e9" gives
    // 14 * 16 + 9 = 233. Surrogates are returned as they are, and pairing them is up to
    // parse_string.
    Res<uint32_t> hex4() {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            if (eof()) return std::unexpected(error(Code::EofString));
            char c = s_[pos_++];
            uint32_t d;
            if (c >= '0' && c <= '9') d = static_cast<uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') d = static_cast<uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') d = static_cast<uint32_t>(c - 'A' + 10);
            else return std::unexpected(error(Code::InvalidEscape));
            v = v * 16 + d;
        }
        return v;
    }

    // Parses a number; `pos_` is on '-' or a digit.
    Res<Number> parse_number() {
        size_t start = pos_;
        bool negative = false;
        if (s_[pos_] == '-') {
            negative = true;
            ++pos_;
        }
        if (eof()) return std::unexpected(error(Code::EofValue));
        char first = s_[pos_++];
        bool is_float = false;
        // Set once and not cleared again. From then on the value of `sig` no longer matters, but
        // the digits are still consumed so that the token handed to strtod is complete.
        bool overflow = false;
        uint64_t sig = 0;
        if (first == '0') {
            // JSON allows no leading zeros. "01" is refused here with the column of the second
            // digit.
            if (!eof() && s_[pos_] >= '0' && s_[pos_] <= '9') return std::unexpected(peek_error(Code::InvalidNumber));
        } else if (first >= '1' && first <= '9') {
            sig = static_cast<uint64_t>(first - '0');
            while (!eof() && s_[pos_] >= '0' && s_[pos_] <= '9') {
                uint64_t d = static_cast<uint64_t>(s_[pos_] - '0');
                // Tests before multiplying, as unsigned arithmetic would wrap silently. With sig =
                // 1844674407370955161, a last digit of 5 passes and gives UINT64_MAX, while for 6
                // the limit drops to 1844674407370955160 and overflow is set.
                if (sig > (UINT64_MAX - d) / 10) overflow = true;
                else sig = sig * 10 + d;
                ++pos_;
            }
        } else {
            return std::unexpected(error(Code::InvalidNumber));
        }
        if (!eof() && s_[pos_] == '.') {
            is_float = true;
            ++pos_;
            bool digit = false;
            while (!eof() && s_[pos_] >= '0' && s_[pos_] <= '9') {
                ++pos_;
                digit = true;
            }
            // A point needs at least one digit after it: "1." at the end of the text is an EOF
            // error and "1.x" an invalid number.
            if (!digit) {
                if (eof()) return std::unexpected(peek_error(Code::EofValue));
                return std::unexpected(peek_error(Code::InvalidNumber));
            }
        }
        if (!eof() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            is_float = true;
            ++pos_;
            if (!eof() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
            // After the optional sign the exponent needs a digit as well, so "1e" and "1e+" fail
            // here when the text ends.
            if (eof()) return std::unexpected(error(Code::EofValue));
            char c = s_[pos_++];
            if (c < '0' || c > '9') return std::unexpected(error(Code::InvalidNumber));
            while (!eof() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
        }
        Number n{};
        if (!is_float && !overflow) {
            // Integers without a minus sign become U64 even when they would fit a signed type. I64
            // therefore means strictly negative, and ValueSource::read_number keeps to the same
            // rule.
            if (!negative) {
                n.kind = Number::Kind::U64;
                n.u = sig;
                return n;
            }
            // Accepts magnitudes up to 2^63. Zero is left out because an integer can't hold -0,
            // which goes on to the floating point path and keeps its sign.
            if (sig != 0 && sig <= static_cast<uint64_t>(INT64_MAX) + 1) {
                n.kind = Number::Kind::I64;
                // 2^63 doesn't fit in int64_t, so it can't be cast and then negated. That one
                // magnitude maps straight to INT64_MIN.
                n.i = sig == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(sig);
                return n;
            }
        }
        // Fractions, exponents, -0 and integers beyond 64 bits are floating point.
        std::string token(s_.substr(start, pos_ - start));
        char* endp = nullptr;
        errno = 0;
        double v = std::strtod(token.c_str(), &endp);
        // A magnitude too large for a double, such as 1e999, is an error. One too small for a
        // double is accepted with whatever strtod returns.
        if (std::isinf(v)) return std::unexpected(error(Code::NumberOutOfRange));
        n.kind = Number::Kind::F64;
        n.f = v;
        return n;
    }

    // The "what was found" error for the next value, consuming scalars.
    Error invalid_type_here(std::string_view expected) override {
        int c = ws();
        switch (c) {
        case 'n':
            ++pos_;
            if (auto r = ident("ull"); !r) return r.error();
            return locate(invalid_type("null", expected));
        case 't':
            ++pos_;
            if (auto r = ident("rue"); !r) return r.error();
            return locate(invalid_type("boolean `true`", expected));
        case 'f':
            ++pos_;
            if (auto r = ident("alse"); !r) return r.error();
            return locate(invalid_type("boolean `false`", expected));
        case '"': {
            auto s = parse_string();
            if (!s) return s.error();
            return locate(invalid_type(quote_found(*s), expected));
        }
        // Arrays and objects are named without being read, so the cursor stays on the bracket and
        // the position is the one just before it.
        case '[': return locate(invalid_type("sequence", expected));
        case '{': return locate(invalid_type("map", expected));
        default:
            if (c == '-' || (c >= '0' && c <= '9')) {
                auto n = parse_number();
                if (!n) return n.error();
                return locate(invalid_type(n->found(), expected));
            }
            if (c < 0) return peek_error(Code::EofValue);
            return peek_error(Code::ExpectedValue);
        }
    }

    // ---- Source

    Res<Kind> peek() override {
        if (auto c0 = colon(); !c0) return std::unexpected(std::move(c0.error()));
        int c = ws();
        switch (c) {
        case 'n': return Kind::Null;
        case 't':
        case 'f': return Kind::Bool;
        case '"': return Kind::String;
        case '[': return Kind::Array;
        case '{': return Kind::Object;
        default:
            if (c == '-' || (c >= '0' && c <= '9')) return Kind::Number;
            if (c < 0) return std::unexpected(peek_error(Code::EofValue));
            return std::unexpected(peek_error(Code::ExpectedValue));
        }
    }

    Res<std::string> read_string(std::string_view expected) override {
        if (auto c0 = colon(); !c0) return std::unexpected(std::move(c0.error()));
        int c = ws();
        if (c < 0) return std::unexpected(peek_error(Code::EofValue));
        // Reached with the colon taken and whitespace skipped, the state that invalid_type_here
        // expects. The other typed readers end in the same way.
        if (c != '"') return std::unexpected(invalid_type_here(expected));
        return parse_string();
    }

    Res<bool> read_bool(std::string_view expected) override {
        if (auto c0 = colon(); !c0) return std::unexpected(std::move(c0.error()));
        int c = ws();
        if (c < 0) return std::unexpected(peek_error(Code::EofValue));
        if (c == 't') {
            ++pos_;
            if (auto r = ident("rue"); !r) return std::unexpected(r.error());
            return true;
        }
        if (c == 'f') {
            ++pos_;
            if (auto r = ident("alse"); !r) return std::unexpected(r.error());
            return false;
        }
        return std::unexpected(invalid_type_here(expected));
    }

    // Returns the number in whichever of the three kinds it was written. Range checks for a
    // narrower type are not made here.
    Res<Number> read_number(std::string_view expected) override {
        if (auto c0 = colon(); !c0) return std::unexpected(std::move(c0.error()));
        int c = ws();
        if (c < 0) return std::unexpected(peek_error(Code::EofValue));
        if (c == '-' || (c >= '0' && c <= '9')) return parse_number();
        return std::unexpected(invalid_type_here(expected));
    }

    // Lets a caller try for null before the real type. On false the value is untouched, though the
    // colon is gone, and the following read copes with that because the flag is cleared.
    Res<bool> take_null() override {
        if (auto c0 = colon(); !c0) return std::unexpected(std::move(c0.error()));
        int c = ws();
        if (c < 0) return std::unexpected(peek_error(Code::EofValue));
        if (c != 'n') return false;
        ++pos_;
        if (auto r = ident("ull"); !r) return std::unexpected(r.error());
        return true;
    }

    // Accepts null and nothing else. Unlike take_null, another value is a type error here.
    Res<void> read_unit() override {
        if (auto c0 = colon(); !c0) return std::unexpected(std::move(c0.error()));
        int c = ws();
        if (c < 0) return std::unexpected(peek_error(Code::EofValue));
        if (c == 'n') {
            ++pos_;
            return ident("ull");
        }
        return std::unexpected(invalid_type_here("unit"));
    }

    // The value is still parsed in full, so syntax errors and too deep nesting inside an ignored
    // field fail the read as well.
    Res<void> skip() override {
        auto v = read_any_impl(/*keep=*/false);
        if (!v) return std::unexpected(std::move(v.error()));
        return {};
    }

    Res<Value> read_any() override { return read_any_impl(true); }

    // Recursive reader behind read_any and skip. With `keep` false the same checks run, but
    // strings are dropped and arrays and objects come back empty, so the result is of no use
    // beyond success or failure.
    Res<Value> read_any_impl(bool keep) {
        if (auto c0 = colon(); !c0) return std::unexpected(std::move(c0.error()));
        int c = ws();
        switch (c) {
        case 'n':
            ++pos_;
            if (auto r = ident("ull"); !r) return std::unexpected(r.error());
            return Value(nullptr);
        case 't':
            ++pos_;
            if (auto r = ident("rue"); !r) return std::unexpected(r.error());
            return Value(true);
        case 'f':
            ++pos_;
            if (auto r = ident("alse"); !r) return std::unexpected(r.error());
            return Value(false);
        case '"': {
            auto s = parse_string();
            if (!s) return std::unexpected(std::move(s.error()));
            return keep ? Value(std::move(*s)) : Value();
        }
        case '[': {
            if (auto b = begin_array(); !b) return std::unexpected(std::move(b.error()));
            Value arr = Value::array();
            // The loop runs in a lambda so that an error inside lands in `inner` and doesn't leave
            // the method. end_array then runs on both paths and restores the depth and the flag
            // stack.
            Res<void> inner = [&]() -> Res<void> {
                while (true) {
                    auto more = next_element();
                    if (!more) return std::unexpected(std::move(more.error()));
                    if (!*more) return {};
                    auto v = read_any_impl(keep);
                    if (!v) return std::unexpected(std::move(v.error()));
                    if (keep) arr.push_back(std::move(*v));
                }
            }();
            if (auto e = end_array(std::move(inner)); !e) return std::unexpected(std::move(e.error()));
            return arr;
        }
        case '{': {
            if (auto b = begin_object(); !b) return std::unexpected(std::move(b.error()));
            Value obj = Value::object();
            // Same scheme as for arrays: end_object gets the outcome of the loop and runs either
            // way. next_key leaves the closing brace for it to consume.
            Res<void> inner = [&]() -> Res<void> {
                while (true) {
                    auto key = next_key();
                    if (!key) return std::unexpected(std::move(key.error()));
                    if (!*key) return {};
                    auto v = read_any_impl(keep);
                    if (!v) return std::unexpected(std::move(v.error()));
                    if (keep) obj[std::move(**key)] = std::move(*v);  // last wins
                }
            }();
            if (auto e = end_object(std::move(inner)); !e) return std::unexpected(std::move(e.error()));
            return obj;
        }
        default:
            if (c == '-' || (c >= '0' && c <= '9')) {
                auto n = parse_number();
                if (!n) return std::unexpected(std::move(n.error()));
                // The cases cover the three kinds parse_number can set, so a parsed number returns
                // from inside this switch.
                switch (n->kind) {
                case Number::Kind::U64: return Value(n->u);
                case Number::Kind::I64: return Value(n->i);
                case Number::Kind::F64: return Value(n->f);
                }
            }
            if (c < 0) return std::unexpected(peek_error(Code::EofValue));
            return std::unexpected(peek_error(Code::ExpectedValue));
        }
    }

    // Takes the opening bracket without checking which one it is, so callers must know what comes
    // next, usually from peek(). The limit keeps the recursive readers from using up the call
    // stack on deeply nested text. On failure the bracket is not consumed and the error points at
    // it.
    Res<void> enter() {
        if (--remaining_depth_ == 0) return std::unexpected(peek_error(Code::RecursionLimit));
        ++pos_;
        return {};
    }

    Res<void> begin_object() override {
        if (auto c0 = colon(); !c0) return std::unexpected(std::move(c0.error()));
        ws();
        if (auto r = enter(); !r) return r;
        // Pushed after enter() has succeeded, so a refused level leaves no entry behind. next_key
        // and end_object rely on this entry being on top.
        first_.push_back(true);
        return {};
    }

    // Returns an empty optional at the closing brace without consuming it. The caller has to read
    // or skip the value before asking again, otherwise the ':' is found where a comma or brace is
    // expected.
    Res<std::optional<std::string>> next_key() override {
        int c = ws();
        // The reference stays valid because nothing is pushed to first_ while this method runs.
        char& first = first_.back();
        if (c == '}') return std::optional<std::string>{};
        if (c < 0) return std::unexpected(peek_error(Code::EofObject));
        // From the second key on a comma must come first. In {"a":1,} it is consumed, the brace
        // follows, and the check further down reports a trailing comma at column 8.
        if (!first) {
            if (c != ',') return std::unexpected(peek_error(Code::ExpectedObjectCommaOrEnd));
            ++pos_;
            c = ws();
        }
        first = false;
        if (c == '"') {
            auto key = parse_string();
            if (!key) return std::unexpected(std::move(key.error()));
            // Leaves the colon for the next value read. Until then `pos_` is just after the key,
            // which is where errors about the key belong.
            pending_colon_ = true;
            return std::optional<std::string>(std::move(*key));
        }
        if (c == '}') return std::unexpected(peek_error(Code::TrailingComma));
        if (c < 0) return std::unexpected(peek_error(Code::EofValue));
        return std::unexpected(peek_error(Code::KeyMustBeString));
    }

    // Closes the level whether or not the fields were read successfully, undoing what begin_object
    // and enter changed. Call it once for each begin_object that succeeded.
    Res<void> end_object(Res<void> inner) override {
        first_.pop_back();
        ++remaining_depth_;
        int c = ws();
        Res<void> closing;
        if (c == '}') {
            ++pos_;
        } else if (c == ',') {
            closing = std::unexpected(peek_error(Code::TrailingComma));
        } else if (c < 0) {
            closing = std::unexpected(peek_error(Code::EofObject));
        } else {
            closing = std::unexpected(peek_error(Code::TrailingCharacters));
        }
        // An inner error comes before a closing one, as it happened earlier. It is located after
        // the brace was consumed, so a missing field in "{}" is reported at column 2.
        if (!inner) return std::unexpected(locate(std::move(inner.error())));
        return closing;
    }

    Res<void> begin_array() override {
        if (auto c0 = colon(); !c0) return std::unexpected(std::move(c0.error()));
        ws();
        if (auto r = enter(); !r) return r;
        first_.push_back(true);
        return {};
    }

    // Works like next_key: false at the closing bracket, which is left for end_array. On true the
    // cursor is on the element, and the caller must read or skip it before the next call.
    Res<bool> next_element() override {
        int c = ws();
        char& first = first_.back();
        if (c == ']') return false;
        if (c < 0) return std::unexpected(peek_error(Code::EofList));
        if (!first) {
            if (c != ',') return std::unexpected(peek_error(Code::ExpectedListCommaOrEnd));
            ++pos_;
            c = ws();
            // Checked here because after a comma the bracket would otherwise be handed to the
            // element reader as if it were a value.
            if (c == ']') return std::unexpected(peek_error(Code::TrailingComma));
            if (c < 0) return std::unexpected(peek_error(Code::EofValue));
        }
        first = false;
        return true;
    }

    Res<void> end_array(Res<void> inner) override {
        first_.pop_back();
        ++remaining_depth_;
        int c = ws();
        Res<void> closing;
        if (c == ']') {
            ++pos_;
        } else if (c == ',') {
            // Reached when the caller stopped before the end of the array. Reading two elements
            // from [1,2,3] leaves ",3]", where the comma is consumed and the 3 gives "trailing
            // characters", while "]" after the comma would give "trailing comma".
            ++pos_;
            int d = ws();
            closing = std::unexpected(peek_error(d == ']' ? Code::TrailingComma : Code::TrailingCharacters));
        } else if (c < 0) {
            closing = std::unexpected(peek_error(Code::EofList));
        } else {
            closing = std::unexpected(peek_error(Code::TrailingCharacters));
        }
        if (!inner) return std::unexpected(locate(std::move(inner.error())));
        return closing;
    }

    // Opens an object holding one key, the variant name, and leaves the cursor after it. Doesn't
    // take a pending colon, so when the enum is itself a field value, peek() must come first. No
    // entry goes on first_, as a second key is not allowed, and end_enum_object accordingly
    // removes none.
    Res<std::string> begin_enum_object() override {
        ws();
        if (auto r = enter(); !r) return std::unexpected(r.error());
        int c = ws();
        if (c == '"') {
            auto key = parse_string();
            if (!key) return std::unexpected(std::move(key.error()));
            pending_colon_ = true;
            return std::move(*key);
        }
        if (c < 0) return std::unexpected(peek_error(Code::EofValue));
        return std::unexpected(peek_error(Code::ExpectedValue));
    }

    // Gives back the depth taken by begin_enum_object and accepts nothing but the brace. In
    // {"a":1,"b":2} the comma after the 1 fails with "expected value".
    Res<void> end_enum_object() override {
        ++remaining_depth_;
        int c = ws();
        if (c == '}') {
            ++pos_;
            return {};
        }
        if (c < 0) return std::unexpected(error(Code::EofObject));
        return std::unexpected(error(Code::ExpectedValue));
    }

    // For something that is neither a string nor an object. The text source answers with a syntax
    // error, whereas ValueSource names the type it found.
    Error enum_type_error() override {
        int c = ws();
        if (c < 0) return peek_error(Code::EofValue);
        return peek_error(Code::ExpectedValue);
    }

    // Only whitespace may follow the value.
    Res<void> finish() {
        if (ws() >= 0) return std::unexpected(peek_error(Code::TrailingCharacters));
        return {};
    }

private:
    // A view, so the text must outlive the source.
    std::string_view s_;
    // Index of the next unread byte, equal to the size at the end of the text.
    size_t pos_ = 0;
    int remaining_depth_ = kMaxDepth;
    // One entry per open object or array, true until its first member is reached. Holds char
    // because vector<bool> can't hand out the plain reference that next_key and next_element keep.
    std::vector<char> first_;
    // True between a key and the first attempt to read its value.
    bool pending_colon_ = false;
};

// ====================================================================== value source

std::string found_of(const Value& v) {
    switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case Value::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case Value::value_t::number_float: return "floating point `" + describe_float(v.get<double>()) + "`";
    case Value::value_t::string: return quote_found(v.get_ref<const std::string&>());
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    default: return "unit";
    }
}

// Walks a parsed tree that it borrows, so the tree must outlive the source and stay unchanged
// meanwhile. `cur_` points at the value to read next. The next_ methods move it to a child and the
// end_ methods bring it back to the container, so reading a value consumes nothing.
class ValueSource final : public Source {
public:
    explicit ValueSource(const Value& v) : cur_(&v) {}

    // A tree has no lines or columns, so errors pass through without a position.
    Error locate(Error e) override { return e; }

    Res<Kind> peek() override {
        switch (cur_->type()) {
        case Value::value_t::null: return Kind::Null;
        case Value::value_t::boolean: return Kind::Bool;
        case Value::value_t::number_unsigned:
        case Value::value_t::number_integer:
        case Value::value_t::number_float: return Kind::Number;
        case Value::value_t::string: return Kind::String;
        case Value::value_t::array: return Kind::Array;
        case Value::value_t::object: return Kind::Object;
        default: return Kind::Null;
        }
    }

    Error invalid_type_here(std::string_view expected) override { return invalid_type(found_of(*cur_), expected); }

    Res<std::string> read_string(std::string_view expected) override {
        if (!cur_->is_string()) return std::unexpected(invalid_type_here(expected));
        return cur_->get<std::string>();
    }
    Res<bool> read_bool(std::string_view expected) override {
        if (!cur_->is_boolean()) return std::unexpected(invalid_type_here(expected));
        return cur_->get<bool>();
    }
    // A tree may store a non-negative number as signed. It is turned into U64 here, so that 5
    // arrives in the same kind as it does from text.
    Res<Number> read_number(std::string_view expected) override {
        Number n{};
        if (cur_->is_number_unsigned()) {
            n.kind = Number::Kind::U64;
            n.u = cur_->get<uint64_t>();
        } else if (cur_->is_number_integer()) {
            int64_t i = cur_->get<int64_t>();
            if (i >= 0) {
                n.kind = Number::Kind::U64;
                n.u = static_cast<uint64_t>(i);
            } else {
                n.kind = Number::Kind::I64;
                n.i = i;
            }
        } else if (cur_->is_number_float()) {
            n.kind = Number::Kind::F64;
            n.f = cur_->get<double>();
        } else {
            return std::unexpected(invalid_type_here(expected));
        }
        return n;
    }
    Res<bool> take_null() override { return cur_->is_null(); }
    Res<void> read_unit() override {
        if (!cur_->is_null()) return std::unexpected(invalid_type_here("unit"));
        return {};
    }
    // Nothing to do, because the next position comes from the frame and not from where reading
    // stopped.
    Res<void> skip() override { return {}; }
    // Copies the whole subtree into the result.
    Res<Value> read_any() override { return *cur_; }

    // Collects pointers to the keys up front so that next_key can step by index. They point into
    // the tree, which is why it must not change during the walk. The current value has to be an
    // object, because array iterators have no key.
    Res<void> begin_object() override {
        frames_.push_back(Frame{cur_, 0, {}});
        auto& f = frames_.back();
        for (auto it = cur_->begin(); it != cur_->end(); ++it) f.keys.push_back(&it.key());
        return {};
    }
    Res<std::optional<std::string>> next_key() override {
        auto& f = frames_.back();
        if (f.index >= f.keys.size()) return std::optional<std::string>{};
        const std::string& k = *f.keys[f.index++];
        // The key was taken from this same container, so the lookup finds an entry.
        cur_ = &(*f.container)[k];
        return std::optional<std::string>(k);
    }
    // Restores the parent and passes `inner` on unchanged. Keys that were not visited are no error
    // at this point.
    Res<void> end_object(Res<void> inner) override {
        cur_ = frames_.back().container;
        frames_.pop_back();
        return inner;
    }
    Res<void> begin_array() override {
        frames_.push_back(Frame{cur_, 0, {}});
        return {};
    }
    // `index` counts the elements handed out so far, which end_array compares with the size.
    Res<bool> next_element() override {
        auto& f = frames_.back();
        if (f.index >= f.container->size()) return false;
        cur_ = &(*f.container)[f.index++];
        return true;
    }
    Res<void> end_array(Res<void> inner) override {
        // Copied, since a reference into frames_ would dangle after the pop.
        Frame f = frames_.back();
        frames_.pop_back();
        cur_ = f.container;
        if (!inner) return inner;
        // Elements are left when the caller stopped early. Reading a pair from [1,2,3] ends with
        // index 2 and size 3 and gives "invalid length 3, expected fewer elements in array".
        if (f.index < f.container->size())
            return std::unexpected(invalid_length(f.container->size(), "fewer elements in array"));
        return {};
    }
    Res<std::string> begin_enum_object() override {
        // An enum with data is a map from the variant name to its content, so both an empty map
        // and one with two keys are refused.
        if (cur_->size() != 1) return std::unexpected(invalid_value("map", "map with a single key"));
        auto it = cur_->begin();
        enum_parent_ = cur_;
        std::string name = it.key();
        cur_ = &it.value();
        return name;
    }
    Res<void> end_enum_object() override {
        cur_ = enum_parent_;
        return {};
    }
    Error enum_type_error() override { return invalid_type(found_of(*cur_), "string or map"); }

private:
    // One open object or array. `index` is the next child to visit, and `keys` is filled for
    // objects but stays empty for arrays.
    struct Frame {
        const Value* container;
        size_t index;
        std::vector<const std::string*> keys;
    };
    const Value* cur_;
    const Value* enum_parent_ = nullptr;
    std::vector<Frame> frames_;
};

}  // namespace

// Runs `fn` on the text and then requires that nothing but whitespace is left, so "1 2" fails even
// though `fn` was satisfied. Just the message is returned, and no position is added at this stage.
Result<void> with_text_source(std::string_view text, const std::function<Res<void>(Source&)>& fn) {
    TextSource src(text);
    if (auto r = fn(src); !r) return std::unexpected(std::move(r.error().message));
    if (auto r = src.finish(); !r) return std::unexpected(std::move(r.error().message));
    return {};
}

// Needs no closing check, as a tree can't have trailing text.
Result<void> with_value_source(const Value& v, const std::function<Res<void>(Source&)>& fn) {
    ValueSource src(v);
    if (auto r = fn(src); !r) return std::unexpected(std::move(r.error().message));
    return {};
}

Result<Value> parse(std::string_view text) { return from_text<Value>(text); }

// ====================================================================== writer

namespace {

// Copies spans that need no escape in one piece and breaks off at a character that does. For a,
// newline, b the span "a" is appended, then \n, and `run` moves to 2 so that the final append
// writes "b".
void write_escaped(std::string& out, std::string_view s) {
    static const char* hex = "0123456789abcdef";
    out += '"';
    size_t run = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        const char* esc = nullptr;
        switch (c) {
        case '"': esc = "\\\""; break;
        case '\\': esc = "\\\\"; break;
        case '\b': esc = "\\b"; break;
        case '\f': esc = "\\f"; break;
        case '\n': esc = "\\n"; break;
        case '\r': esc = "\\r"; break;
        case '\t': esc = "\\t"; break;
        default:
            // The continue belongs to the for loop, so an ordinary byte just extends the span.
            // Bytes from 0x80 up pass unchanged, which means that UTF-8 is copied and not checked.
            if (c >= 0x20) continue;
        }
        out.append(s.substr(run, i - run));
        if (esc) {
            out += esc;
        } else {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
        run = i + 1;
    }
    out.append(s.substr(run));
    out += '"';
}

// Floating point the way the other end's readers expect it: shortest
// round-trip digits, "1.0" rather than "1", exponent only for very large or
// small magnitudes.
std::string format_f64(double v) {
    // JSON has no notation for NaN or infinity.
    if (!std::isfinite(v)) return "null";
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string sci(buf, end);
    bool neg = sci[0] == '-';
    size_t e = sci.find('e');
    std::string digits;
    for (size_t k = neg ? 1 : 0; k < e; ++k)
        if (sci[k] != '.') digits += sci[k];
    int exp = std::stoi(sci.substr(e + 1));
    int kk = exp + 1;  // position of the decimal point relative to the digits
    int len = static_cast<int>(digits.size());
    std::string out = neg ? "-" : "";
    // Whole numbers with up to 16 digits before the point: 1e15 has kk = 16 and is padded to
    // "1000000000000000.0", while 1e16 has kk = 17 and ends up in the exponent form.
    if (len <= kk && kk <= 16) {
        out += digits + std::string(static_cast<size_t>(kk - len), '0') + ".0";
    } else if (0 < kk && kk <= 16) {
        out += digits.substr(0, static_cast<size_t>(kk)) + "." + digits.substr(static_cast<size_t>(kk));
    } else if (-5 < kk && kk <= 0) {
        out += "0." + std::string(static_cast<size_t>(-kk), '0') + digits;
    } else {
        out += digits.substr(0, 1);
        if (len > 1) out += "." + digits.substr(1);
        // kk is one more than the exponent, so it is reduced again. to_string leaves out the plus
        // sign and the zero padding of to_chars, giving "1e16" and not "1e+16".
        out += "e" + std::to_string(kk - 1);
    }
    return out;
}

}  // namespace

// Two spaces per open level. The end methods pop first, so the closing bracket lines up with the
// line that opened it.
void Writer::newline() {
    out_ += '\n';
    out_.append(stack_.size() * 2, ' ');
}

// Must run before anything is written for a value, as it supplies the comma and line break that
// separate it from the previous one. After a key it just clears the flag, since key() has already
// done that work for the pair. At the top level there is nothing to separate.
void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (stack_.empty()) return;
    Level& l = stack_.back();
    if (!l.empty) out_ += ',';
    l.empty = false;
    if (pretty_) newline();
}

void Writer::begin_object() {
    // Comes before the push, so that the comma and the `empty` flag concern the parent and not the
    // new object.
    before_value();
    out_ += '{';
    stack_.push_back({});
}

void Writer::end_object() {
    // Needs an open level. The flag is saved before the pop, and an empty object stays "{}" even
    // in pretty output.
    bool empty = stack_.back().empty;
    stack_.pop_back();
    if (pretty_ && !empty) newline();
    out_ += '}';
}

void Writer::begin_array() {
    before_value();
    out_ += '[';
    stack_.push_back({});
}

void Writer::end_array() {
    bool empty = stack_.back().empty;
    stack_.pop_back();
    if (pretty_ && !empty) newline();
    out_ += ']';
}

void Writer::key(std::string_view k) {
    // A key takes the separator on behalf of its pair. In {"a":1,"b":2} the comma is written here
    // for "b", and the flag set below keeps the value 2 from getting another.
    before_value();
    write_escaped(out_, k);
    out_ += pretty_ ? ": " : ":";
    after_key_ = true;
}

void Writer::string(std::string_view s) {
    before_value();
    write_escaped(out_, s);
}

void Writer::boolean(bool b) {
    before_value();
    out_ += b ? "true" : "false";
}

void Writer::null() {
    before_value();
    out_ += "null";
}

void Writer::u64(uint64_t v) {
    before_value();
    out_ += std::to_string(v);
}

void Writer::i64(int64_t v) {
    before_value();
    out_ += std::to_string(v);
}

void Writer::f64(double v) {
    before_value();
    out_ += format_f64(v);
}

// Writes a whole tree through the public methods, so separators and indentation come out as they
// do for hand-made calls, and a subtree can be written in the middle of other output, for instance
// right after key().
void Writer::value(const Value& v) {
    switch (v.type()) {
    case Value::value_t::null: null(); break;
    case Value::value_t::boolean: boolean(v.get<bool>()); break;
    case Value::value_t::number_unsigned: u64(v.get<uint64_t>()); break;
    case Value::value_t::number_integer: i64(v.get<int64_t>()); break;
    case Value::value_t::number_float: f64(v.get<double>()); break;
    case Value::value_t::string: string(v.get_ref<const std::string&>()); break;
    case Value::value_t::array:
        begin_array();
        for (const auto& e : v) value(e);
        end_array();
        break;
    case Value::value_t::object:
        begin_object();
        for (auto it = v.begin(); it != v.end(); ++it) {
            key(it.key());
            value(it.value());
        }
        end_object();
        break;
    // Value types with no JSON form are written as null, which keeps the output well formed.
    default: null(); break;
    }
}

std::string dump_compact(const Value& v) { return to_compact(v); }
std::string dump_pretty(const Value& v) { return to_pretty(v); }

}  // namespace qv::json
