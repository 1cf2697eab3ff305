/*
 * Pins down the JSON layer from three sides: the exact bytes of the compact writer, what the
 * parser takes or refuses, and how the typed readers treat wrong, null and absent values. Several
 * tests join the first two by parsing, writing and parsing again, because a value must come
 * through that loop unchanged. Malformed text is expected to raise FormatError, while well-formed
 * JSON of the wrong type raises TypeError. Many checks walk a table and attach the input to the
 * failure message, so a failure points to its row.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"

namespace tavik::json {
namespace {

// ---- compact writer: the bytes of every cryptographic input depend on it

TEST(JsonCompactTest, EscapesOnlyQuoteBackslashAndControlCharacters) {
    std::string controls;
    // Built in a loop because the first of the 32 characters is NUL, which would end a plain C
    // string; the std::string carries its length along.
    for (char c = 0; c < 0x20; ++c) controls.push_back(c);
    EXPECT_EQ(
        compact(bj::value(bj::string(controls))),
        R"("\u0000\u0001\u0002\u0003\u0004\u0005\u0006\u0007\b\t\n\u000b\f\r\u000e\u000f)"
        R"(\u0010\u0011\u0012\u0013\u0014\u0015\u0016\u0017\u0018\u0019\u001a\u001b\u001c\u001d\u001e\u001f")");

    struct Case {
        const char* raw;
        const char* written;
    };
    for (const auto& c : {
             // Raw literals show the output as it is, surrounding quotes included. Rows with bytes
             // outside printable ASCII use ordinary literals, since a raw literal would not
             // interpret their hex escapes.
             Case{"say \"hi\"", R"("say \"hi\"")"},
             Case{"C:\\dir", R"("C:\\dir")"},
             Case{"a/b", R"("a/b")"},                                           // solidus stays
             Case{"\x7f", "\"\x7f\""},                                          // DEL stays raw
             Case{"caf\xc3\xa9", "\"caf\xc3\xa9\""},                            // non-ASCII as UTF-8
             Case{"\xe2\x80\xa8\xe2\x80\xa9", "\"\xe2\x80\xa8\xe2\x80\xa9\""},  // U+2028/9 too
             Case{"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // astral: no surrogate escapes
             Case{"<script>&'", R"("<script>&'")"},
         }) {
        EXPECT_EQ(compact(bj::value(bj::string(c.raw))), c.written) << c.raw;
    }
}

TEST(JsonCompactTest, WritesNoSpacesAndKeepsKeyOrder) {
    // The keys are not in alphabetical order, so a writer that sorted them would put "a" first and
    // fail.
    const bj::object object{{"z", 1}, {"a", bj::array{true, false, nullptr, "x"}}, {"m", bj::object{}}};
    const std::string expected = R"({"z":1,"a":[true,false,null,"x"],"m":{}})";
    EXPECT_EQ(compact(object), expected);
    // An object passed directly and the same object wrapped in a value must give identical text.
    EXPECT_EQ(compact(bj::value(object)), expected);
    // Empty containers and empty strings are written out and not dropped.
    EXPECT_EQ(compact(bj::array{bj::array{}, "", 0}), R"([[],"",0])");
}

TEST(JsonCompactTest, Numbers) {
    EXPECT_EQ(compact(bj::value(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
    // The largest unsigned value shows whether integers take a detour through double, which would
    // round it up to 18446744073709551616.
    EXPECT_EQ(compact(bj::value(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
    // Doubles come out in the library's own form; pinned so that a change shows up here.
    EXPECT_EQ(compact(bj::value(1.0)), "1E0");
    // The form is one digit and a power of ten, so 0.5 is written as 5 times 10 to the power -1.
    EXPECT_EQ(compact(bj::value(0.5)), "5E-1");
}

TEST(JsonCompactTest, ParsedTextRoundTripsByteForByte) {
    for (const char* text : {
             R"({"z":1,"y":{"b":[1,-2,{}],"a":null},"x":"\u0000\n\"\\","w":true,"c":"\u00e9"})",
             R"([9223372036854775807,-9223372036854775808,18446744073709551615,"",[],{}])",
         }) {
        // \u00e9 comes back as raw UTF-8, everything else as it was.
        std::string expected = text;
        // The escape occurs at most once in each text, so one replacement is enough: its 6
        // characters turn into the 2 bytes of the UTF-8 form.
        if (const auto at = expected.find("\\u00e9"); at != std::string::npos)
            expected.replace(at, 6, "\xc3\xa9");
        EXPECT_EQ(compact(parse(text)), expected);
    }
    // Blanks between tokens disappear and optional escapes are resolved: "\/" becomes a plain
    // slash, and the escaped surrogate pair becomes one four-byte character.
    EXPECT_EQ(compact(parse(R"(  { "b" : 1 ,  "a" : [ "\/", "\ud83d\ude00" ] }  )")),
              "{\"b\":1,\"a\":[\"/\",\"\xf0\x9f\x98\x80\"]}");
}

// ---- parse

TEST(JsonParseTest, RefusesMalformedTextAndInvalidUtf8) {
    for (const std::string& bad : {
             std::string(),
             std::string("   "),
             std::string("{\"a\":1,}"),
             std::string("[1,]"),
             std::string("{\"a\":1} x"),
             std::string("// note\n{}"),
             std::string("{'a':1}"),
             std::string("{a:1}"),
             std::string("[NaN]"),
             std::string("[01]"),
             std::string("[+1]"),
             std::string("[\"tab\there\"]"),  // raw control character in a string
             std::string("[\"\\ud800\"]"),    // escaped lone surrogate
             std::string("[\"\\x41\"]"),
             std::string("[\"\xed\xa0\x80\"]"),      // encoded surrogate
             std::string("[\"\xc0\xaf\"]"),          // overlong
             std::string("[\"\xf4\x90\x80\x80\"]"),  // above U+10FFFF
             std::string("[\"\xc3\"]"),              // truncated
             std::string("[\"\xff\"]"),
             std::string("{\"\xed\xa0\x80\":1}"),  // in a key too
         }) {
        // PrintToString escapes the raw control and non-UTF-8 bytes in some rows, which keeps the
        // failure message readable.
        EXPECT_THROW(parse(bad), FormatError) << testing::PrintToString(bad);
    }
}

TEST(JsonParseTest, RefusesNumbersBeyondTheDoubleRangeAtAnyDepth) {
    // Read as an infinity, such a number would be written back as "Infinity", which nothing reads.
    for (const std::string& bad :
         {std::string("1e400"), std::string("[-1E309]"), std::string("{\"a\":{\"b\":[0,1e999]}}"),
          std::string("[[[[\"x\",{\"k\":-2e308}]]]]")}) {
        EXPECT_THROW(parse(bad), FormatError) << bad;
    }
    // The largest finite doubles of both signs must still pass. So must 1e-400, which is too small
    // to represent and reads as zero, not as an infinity.
    for (const std::string& good : {std::string("[1.7976931348623157e308,-1.7976931348623157e308]"),
                                    std::string("{\"tiny\":1e-400}")}) {
        const auto value = parse(good);
        // Values are compared and not texts, because the writer puts doubles into its own form and
        // the spelling may change.
        EXPECT_EQ(parse(compact(value)), value) << good;
    }
}

TEST(JsonParseTest, NumbersSurviveAnyNumberOfSaves) {
    // Each is read as the double nearest to its text, so that writing it and reading it again gives the
    // same value (and the same text from then on): a server's or peer's number never drifts at a save.
    struct Case {
        const char* text;
        double value;
    };
    for (const auto& c : {
             Case{"-1.3e-300", -1.3e-300},
             Case{"2.2222222222222222E23", 2.2222222222222222E23},
             Case{"123456789012345678901234567890", 123456789012345678901234567890.0},  // beyond 64 bits
             Case{"0.1", 0.1},
             Case{"4.9406564584124654e-324", 4.9406564584124654e-324},  // smallest subnormal
             Case{"2.2250738585072011e-308", 2.2250738585072011e-308},  // largest subnormal
             Case{"1.7976931348623157e308", 1.7976931348623157e308},
             Case{"-0.0", -0.0},
             Case{"1e-400", 0.0},  // below the range: zero, as before
         }) {
        SCOPED_TRACE(c.text);
        // Held by value and not by reference, because the parsed array is a temporary that is gone
        // after this statement.
        const bj::value read = parse(std::string("[") + c.text + "]").as_array().at(0);
        // get_double does not check the kind, so the test has to stop here if the number was
        // stored as something else.
        ASSERT_TRUE(read.is_double());
        EXPECT_EQ(read.get_double(), c.value);
        // Negative zero compares equal to zero, so the check above cannot see a lost sign.
        EXPECT_EQ(std::signbit(read.get_double()), std::signbit(c.value));
        const std::string once = compact(read);
        // The second reading starts from the writer's own text, which may be spelled differently
        // from the row's: 0.1 has to survive in exponent form as well.
        const bj::value back = parse(once);
        EXPECT_EQ(back.get_double(), c.value);
        EXPECT_EQ(compact(back), once);
    }
    // Integers within 64 bits stay integers of the same value.
    EXPECT_EQ(parse("-9223372036854775808").as_int64(), std::numeric_limits<std::int64_t>::min());
    // Too large for the signed kind, so it must be held as unsigned; as_uint64 throws if the
    // number was turned into a double.
    EXPECT_EQ(parse("18446744073709551615").as_uint64(), std::numeric_limits<std::uint64_t>::max());
}

TEST(JsonParseTest, ParseObjectWantsAnObject) {
    EXPECT_EQ(parseObject(R"({"a":1})").size(), 1u);
    // All of these are valid JSON, so the parse succeeds and only the type check can refuse them.
    // The quoted "{}" is a string that merely looks like an object.
    for (const char* other : {"[]", "1", "\"{}\"", "null"}) {
        EXPECT_THROW(parseObject(other), TypeError) << other;
    }
    // Broken text fails in the parse, before there is a type to look at, hence the other
    // exception.
    EXPECT_THROW(parseObject("{"), FormatError);
}

// ---- strict readers

TEST(JsonReaderTest, IntegersHaveNoFractionNoExponentAndFitIn64SignedBits) {
    struct Case {
        const char* json;
        bool accepted;
        // Read only for accepted rows; the refused ones carry 0 as a filler.
        std::int64_t value;
    };
    for (const auto& c : {
             Case{"0", true, 0},
             Case{"-0", true, 0},
             Case{"42", true, 42},
             Case{"9223372036854775807", true, std::numeric_limits<std::int64_t>::max()},
             Case{"-9223372036854775808", true, std::numeric_limits<std::int64_t>::min()},
             Case{"9223372036854775808", false, 0},  // fits only unsigned
             Case{"18446744073709551615", false, 0},
             Case{"18446744073709551616", false, 0},  // becomes a double
             Case{"1.0", false, 0},
             Case{"1e0", false, 0},
             Case{"1E2", false, 0},
             Case{"true", false, 0},
             Case{"\"1\"", false, 0},
             Case{"null", false, 0},
             Case{"[1]", false, 0},
         }) {
        // The row is spliced in without quotes, so its spelling decides the kind: 1.0 and 1e0 are
        // refused although their value is whole.
        const bj::object object = parseObject(std::string(R"({"n":)") + c.json + "}");
        EXPECT_EQ(isInteger(object.at("n")), c.accepted) << c.json;
        if (c.accepted) {
            // The three integer readers must agree on every accepted row, the limits of the signed
            // range included.
            EXPECT_EQ(requireInt(object, "n"), c.value) << c.json;
            EXPECT_EQ(asInt(object.at("n"), "n"), c.value);
            EXPECT_EQ(optionalInt(object, "n"), c.value);
        } else {
            EXPECT_THROW(requireInt(object, "n"), TypeError) << c.json;
            EXPECT_THROW(asInt(object.at("n"), "n"), TypeError) << c.json;
            // Null is the one refused row on which the optional reader does not throw: it counts
            // as absent and gives nothing.
            if (std::string(c.json) != "null") {
                EXPECT_THROW(optionalInt(object, "n"), TypeError) << c.json;
            }
        }
    }
    // Built in code rather than parsed, a small value may sit in the unsigned slot.
    EXPECT_EQ(asInt(bj::value(std::uint64_t{7}), "n"), 7);
}

// Each reader against each kind of value: exactly one kind is accepted.
TEST(JsonReaderTest, RequireReadersAcceptOnlyTheirKindAndNeedTheKey) {
    // Each key is named after the kind of its value, so a reader's accepts text is also the one
    // key it may read.
    const bj::object object = parseObject(
        R"({"string":"s","int":1,"double":1.5,"bool":false,"object":{"k":1},"array":[1],"null":null})");
    using Reader = std::function<void(const bj::object&, std::string_view)>;
    struct ReaderCase {
        const char* accepts;
        // One signature for all readers. Their return types differ, so the wrappers discard the
        // result and only throwing or not throwing is observed.
        Reader read;
    };
    const ReaderCase readers[] = {
        {"string", [](const bj::object& o, std::string_view k) { (void)requireString(o, k); }},
        {"int", [](const bj::object& o, std::string_view k) { (void)requireInt(o, k); }},
        {"bool", [](const bj::object& o, std::string_view k) { (void)requireBool(o, k); }},
        {"object", [](const bj::object& o, std::string_view k) { (void)requireObject(o, k); }},
        {"array", [](const bj::object& o, std::string_view k) { (void)requireArray(o, k); }},
    };
    for (const auto& reader : readers) {
        for (const auto& [key, value] : object) {
            if (key == reader.accepts) {
                EXPECT_NO_THROW(reader.read(object, key)) << reader.accepts;
            } else {
                // This includes the integer reader on 1.5 and each reader on null: a required
                // value that is null is refused like one of a wrong type.
                EXPECT_THROW(reader.read(object, key), TypeError) << reader.accepts << " on " << key;
            }
        }
        // An absent key raises the same exception type as a wrong kind, so callers have one
        // failure to handle.
        EXPECT_THROW(reader.read(object, "missing"), TypeError) << reader.accepts;
    }
    EXPECT_EQ(requireString(object, "string"), "s");
    EXPECT_FALSE(requireBool(object, "bool"));
    EXPECT_EQ(requireObject(object, "object").at("k").as_int64(), 1);
    EXPECT_EQ(requireArray(object, "array").size(), 1u);
}

TEST(JsonReaderTest, OptionalReadersTreatAbsentAndNullAlikeButNotAnotherType) {
    const bj::object object = parseObject(R"({"s":"text","i":-3,"b":true,"null":null})");
    EXPECT_EQ(optionalString(object, "s"), "text");
    EXPECT_EQ(optionalInt(object, "i"), -3);
    EXPECT_EQ(optionalBool(object, "b"), true);
    // Null under an existing key and a key that does not exist must be indistinguishable to the
    // caller.
    for (const char* key : {"null", "missing"}) {
        EXPECT_EQ(optionalString(object, key), std::nullopt);
        EXPECT_EQ(optionalInt(object, key), std::nullopt);
        EXPECT_EQ(optionalBool(object, key), std::nullopt);
    }
    // Optional covers absence only. A value that is present with another type is an error and must
    // not be passed off as missing.
    EXPECT_THROW(optionalString(object, "i"), TypeError);
    EXPECT_THROW(optionalInt(object, "s"), TypeError);
    EXPECT_THROW(optionalBool(object, "i"), TypeError);
}

TEST(JsonReaderTest, LenientReadersTreatAbsentNullAndAnotherTypeAsNothing) {
    const bj::object o = parseObject(
        R"({"s":"text","e":"","n":null,"i":1,"t":true,"f":false,"ts":"true","o":{"k":1},"a":[]})");
    struct Case {
        const char* key;
        // Tells whether stringAt finds a string. The text alone cannot show it: "e" holds an empty
        // string and "n" holds none, yet both read as empty text.
        bool string;
        const char* text;
        bool object;
        // Set only for the JSON boolean true; the string "true" under "ts" and the number 1 under
        // "i" do not count.
        bool truth;
    };
    const Case cases[] = {
        {"s", true, "text", false, false},    {"e", true, "", false, false}, {"n", false, "", false, false},
        {"i", false, "", false, false},       {"t", false, "", false, true}, {"f", false, "", false, false},
        {"ts", true, "true", false, false},   {"o", false, "", true, false}, {"a", false, "", false, false},
        {"missing", false, "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(stringAt(o, c.key) != nullptr, c.string);
        EXPECT_EQ(textOf(o, c.key), c.text);
        EXPECT_EQ(stringOf(o, c.key), c.text);
        EXPECT_EQ(objectAt(o, c.key) != nullptr, c.object);
        // This works because the one object in the table has a member; an empty object could not
        // be told from the empty fallback.
        EXPECT_EQ(objectOrEmpty(o, c.key).empty(), !c.object);
        EXPECT_EQ(isTrue(o, c.key), c.truth);
    }
    // Addresses are compared: objectAt must point into the document itself and not at a copy, so
    // the pointer is usable only while that object exists.
    EXPECT_EQ(objectAt(o, "o"), &o.at("o").get_object());
}

TEST(JsonReaderTest, StringsKeepEmbeddedNulAndNonAscii) {
    const bj::object object = parseObject(R"({"s":"a\u0000b\u00e9"})");
    // The length of 5 counts a, NUL, b and the two bytes of the accented letter; without it the
    // expected string would stop after the a.
    EXPECT_EQ(requireString(object, "s"), std::string("a\0b\xc3\xa9", 5));
    EXPECT_EQ(asString(object.at("s"), "s"), std::string("a\0b\xc3\xa9", 5));
    EXPECT_THROW(asObject(object.at("s"), "s"), TypeError);
}

}  // namespace
}  // namespace tavik::json
