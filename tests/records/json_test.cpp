#include <gtest/gtest.h>

#include <string>

#include "records/json.h"

namespace {

struct Manifest {
    std::string version;
    std::optional<std::string> notes;
};

struct Numbers {
    uint32_t u32 = 0;
    int32_t i32 = 0;
    std::optional<uint64_t> big;
};

enum class Base { Vanilla, Fabric, Quilt };

struct WithEnum {
    Base base = Base::Vanilla;
    bool flag = false;
    std::vector<std::string> list;
    std::map<std::string, std::string> map;
};

}  // namespace

namespace qv::json {
template <>
struct Record<Manifest> {
    static constexpr std::string_view name = "UpdateManifest";
    static const std::vector<FieldDef<Manifest>>& fields() {
        static const std::vector<FieldDef<Manifest>> f{
            field("version", &Manifest::version),
            defaulted("notes", &Manifest::notes, std::optional<std::string>{}),
        };
        return f;
    }
};
template <>
struct Record<Numbers> {
    static constexpr std::string_view name = "Numbers";
    static const std::vector<FieldDef<Numbers>>& fields() {
        static const std::vector<FieldDef<Numbers>> f{
            field("u32", &Numbers::u32),
            defaulted("i32", &Numbers::i32, 0),
            optional("big", &Numbers::big, WriteNone::Omit),
        };
        return f;
    }
};
template <>
struct Enum<Base> {
    static const std::vector<std::pair<Base, std::string_view>>& names() {
        static const std::vector<std::pair<Base, std::string_view>> n{
            {Base::Vanilla, "vanilla"}, {Base::Fabric, "fabric"}, {Base::Quilt, "quilt"}};
        return n;
    }
};
template <>
struct Record<WithEnum> {
    static constexpr std::string_view name = "WithEnum";
    static const std::vector<FieldDef<WithEnum>>& fields() {
        static const std::vector<FieldDef<WithEnum>> f{
            field("base", &WithEnum::base),
            defaulted("flag", &WithEnum::flag, false),
            defaulted("list", &WithEnum::list, {}),
            defaulted("map", &WithEnum::map, {}),
        };
        return f;
    }
};
}  // namespace qv::json

namespace {

using qv::json::from_text;
using qv::json::from_value;
using qv::json::parse;
using qv::json::Value;

template <class T>
std::string text_error(std::string_view text) {
    auto r = from_text<T>(text);
    return r ? std::string("<ok>") : r.error();
}

template <class T>
std::string value_error(std::string_view text) {
    auto v = parse(text);
    if (!v) return "<bad fixture: " + v.error() + ">";
    auto r = from_value<T>(*v);
    return r ? std::string("<ok>") : r.error();
}

struct Case {
    const char* text;
    const char* from_text;   // expected error reading the text
    const char* from_value;  // expected error reading the parsed value (nullptr: text does not parse)
};

TEST(JsonRecordRead, ErrorTable) {
    const Case cases[] = {
        // missing field
        {R"({})", "missing field `version` at line 1 column 2", "missing field `version`"},
        {R"({"notes":"x"})", "missing field `version` at line 1 column 13", "missing field `version`"},
        // wrong types
        {R"({"version":5})", "invalid type: integer `5`, expected a string at line 1 column 12",
         "invalid type: integer `5`, expected a string"},
        {R"({"version":null})", "invalid type: null, expected a string at line 1 column 15",
         "invalid type: null, expected a string"},
        {R"({"version":[1]})", "invalid type: sequence, expected a string at line 1 column 11",
         "invalid type: sequence, expected a string"},
        {R"("1.0")", "invalid type: string \"1.0\", expected struct UpdateManifest at line 1 column 5",
         "invalid type: string \"1.0\", expected struct UpdateManifest"},
        {R"(null)", "invalid type: null, expected struct UpdateManifest at line 1 column 4",
         "invalid type: null, expected struct UpdateManifest"},
        // duplicate field (text only: a parsed value keeps the last)
        {R"({"version":"1","version":"2"})", "duplicate field `version` at line 1 column 24", "<ok>"},
        // unknown keys are skipped, whatever their value
        {R"({"version":"1","published":{"a":[1,{"b":null}]}})", "<ok>", "<ok>"},
        // array form
        {R"(["1"])", "<ok>", "<ok>"},
        {R"(["1","notes"])", "<ok>", "<ok>"},
        {R"([])", "invalid length 0, expected struct UpdateManifest with 2 elements at line 1 column 2",
         "invalid length 0, expected struct UpdateManifest with 2 elements"},
        {R"(["1","n",3])", "trailing characters at line 1 column 10",
         "invalid length 3, expected fewer elements in array"},
        // trailing characters, whitespace
        {"{\"version\":\"1\"} \n\t ", "<ok>", "<ok>"},
        {R"({"version":"1"} x)", "trailing characters at line 1 column 17", nullptr},
        {R"({"version":"1"}{})", "trailing characters at line 1 column 16", nullptr},
        // syntax
        {"", "EOF while parsing a value at line 1 column 0", nullptr},
        {"{\"version\":\"1\"", "EOF while parsing an object at line 1 column 14", nullptr},
        {"{\"version\" \"1\"}", "expected `:` at line 1 column 12", nullptr},
        {"{\"version\":\"1\",}", "trailing comma at line 1 column 16", nullptr},
        {"{\n  \"version\": \"1\",\n  \"notes\": tru\n}", "expected ident at line 4 column 0", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(text_error<Manifest>(c.text), c.from_text);
        if (c.from_value) {
            EXPECT_EQ(value_error<Manifest>(c.text), c.from_value);
        }
    }
}

TEST(JsonRecordRead, IntegerRanges) {
    const Case cases[] = {
        {R"({"u32":4294967295})", "<ok>", "<ok>"},
        {R"({"u32":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 17",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"u32":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 9",
         "invalid value: integer `-1`, expected u32"},
        {R"({"u32":4.0})", "invalid type: floating point `4.0`, expected u32 at line 1 column 10",
         "invalid type: floating point `4.0`, expected u32"},
        {R"({"u32":1e3})", "invalid type: floating point `1000.0`, expected u32 at line 1 column 10",
         "invalid type: floating point `1000.0`, expected u32"},
        {R"({"u32":-0})", "invalid type: floating point `-0.0`, expected u32 at line 1 column 9",
         "invalid type: floating point `-0.0`, expected u32"},
        {R"({"u32":"4"})", "invalid type: string \"4\", expected u32 at line 1 column 10",
         "invalid type: string \"4\", expected u32"},
        {R"({"u32":1,"i32":-2147483648})", "<ok>", "<ok>"},
        {R"({"u32":1,"i32":-2147483649})",
         "invalid value: integer `-2147483649`, expected i32 at line 1 column 26",
         "invalid value: integer `-2147483649`, expected i32"},
        {R"({"u32":1,"i32":null})", "invalid type: null, expected i32 at line 1 column 19",
         "invalid type: null, expected i32"},
        {R"({"u32":1,"big":18446744073709551615})", "<ok>", "<ok>"},
        {R"({"u32":1,"big":18446744073709551616})",
         "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 35",
         "invalid type: floating point `18446744073709552000.0`, expected u64"},
        {R"({"u32":01})", "invalid number at line 1 column 9", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(text_error<Numbers>(c.text), c.from_text);
        if (c.from_value) {
            EXPECT_EQ(value_error<Numbers>(c.text), c.from_value);
        }
    }
}

TEST(JsonRecordRead, EnumsListsMaps) {
    const Case cases[] = {
        {R"({"base":"fabric"})", "<ok>", "<ok>"},
        {R"({"base":{"quilt":null}})", "<ok>", "<ok>"},
        {R"({"base":"Fabric"})",
         "unknown variant `Fabric`, expected one of `vanilla`, `fabric`, `quilt` at line 1 column 16",
         "unknown variant `Fabric`, expected one of `vanilla`, `fabric`, `quilt`"},
        {R"({"base":{"quilt":{}}})", "invalid type: map, expected unit at line 1 column 17",
         "invalid type: map, expected unit"},
        {R"({"base":{}})", "expected value at line 1 column 10",
         "invalid value: map, expected map with a single key"},
        {R"({"base":5})", "expected value at line 1 column 9", "invalid type: integer `5`, expected string or map"},
        {R"({"base":"quilt","list":{}})", "invalid type: map, expected a sequence at line 1 column 23",
         "invalid type: map, expected a sequence"},
        {R"({"base":"quilt","map":[]})", "invalid type: sequence, expected a map at line 1 column 22",
         "invalid type: sequence, expected a map"},
        {R"({"base":"quilt","map":{"a":"1","a":"2"}})", "<ok>", "<ok>"},
        {R"({"base":"quilt","map":{"a":1}})", "invalid type: integer `1`, expected a string at line 1 column 28",
         "invalid type: integer `1`, expected a string"},
        {R"({"base":"quilt","flag":"true"})", "invalid type: string \"true\", expected a boolean at line 1 column 29",
         "invalid type: string \"true\", expected a boolean"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(text_error<WithEnum>(c.text), c.from_text);
        if (c.from_value) {
            EXPECT_EQ(value_error<WithEnum>(c.text), c.from_value);
        }
    }
    auto m = from_text<WithEnum>(R"({"base":"quilt","map":{"a":"1","a":"2"}})");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->map.at("a"), "2");  // a repeated map key keeps the later value
}

TEST(JsonRecordRead, NestingLimit) {
    std::string ok = std::string(127, '[') + std::string(127, ']');
    EXPECT_TRUE(parse(ok));
    std::string deep = std::string(128, '[') + std::string(128, ']');
    EXPECT_EQ(parse(deep).error(), "recursion limit exceeded at line 1 column 128");
    // Skipped unknown values are held to the same limit.
    std::string skipped = R"({"version":"1","x":)" + deep + "}";
    EXPECT_TRUE(text_error<Manifest>(skipped).starts_with("recursion limit exceeded"));
}

TEST(JsonValue, ParsedValuesAreSortedLastWinsAndKeepNumberKinds) {
    auto v = parse(R"({"b":1,"a":[-0,1.5,-7,18446744073709551616],"b":2,"é":"\u00e9\ud83d\ude00"})");
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(qv::json::dump_compact(*v),
              R"({"a":[-0.0,1.5,-7,1.8446744073709552e19],"b":2,"é":"é😀"})");
    EXPECT_EQ(parse(R"("\ud800")").error(), "unexpected end of hex escape at line 1 column 8");
    EXPECT_EQ(parse("\"a\x01\"").error(),
              "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3");
    EXPECT_EQ(parse("\"\xff\"").error(), "invalid unicode code point at line 1 column 2");
    EXPECT_EQ(parse("\xEF\xBB\xBF{}").error(), "expected value at line 1 column 1");
}

TEST(JsonWrite, PrettyAndCompactForms) {
    WithEnum w{Base::Fabric, true, {}, {}};
    EXPECT_EQ(qv::json::to_compact(w), R"({"base":"fabric","flag":true,"list":[],"map":{}})");
    EXPECT_EQ(qv::json::to_pretty(w),
              "{\n  \"base\": \"fabric\",\n  \"flag\": true,\n  \"list\": [],\n  \"map\": {}\n}");
    w.list = {"Default.mp4"};
    w.map = {{"k", "a\"b\\c\n\x01"}};
    EXPECT_EQ(qv::json::to_pretty(w),
              "{\n  \"base\": \"fabric\",\n  \"flag\": true,\n  \"list\": [\n    \"Default.mp4\"\n  ],\n"
              "  \"map\": {\n    \"k\": \"a\\\"b\\\\c\\n\\u0001\"\n  }\n}");
    Numbers n{7, -3, std::nullopt};
    EXPECT_EQ(qv::json::to_compact(n), R"({"u32":7,"i32":-3})");
    Manifest m{"2.0", std::nullopt};
    EXPECT_EQ(qv::json::to_compact(m), R"({"version":"2.0","notes":null})");
    auto back = from_text<Manifest>(qv::json::to_pretty(m));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->version, "2.0");
    EXPECT_FALSE(back->notes);
}

}  // namespace
