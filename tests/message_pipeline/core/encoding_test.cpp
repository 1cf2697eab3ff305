#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/hex.h"
#include "message_pipeline/core/utf8.h"

namespace tavik {
namespace {

// Every byte value, in lengths that hit each remainder modulo 3.
Bytes patternBytes(std::size_t n) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 37 + 11);
    return out;
}

// ---- hex

TEST(HexTest, EncodesLowercaseAndDecodesBack) {
    EXPECT_EQ(hex::encode({}), "");
    EXPECT_EQ(hex::encode(Bytes{0x00, 0x0f, 0xa0, 0xff}), "000fa0ff");
    EXPECT_EQ(hex::decode("000fa0ff"), (Bytes{0x00, 0x0f, 0xa0, 0xff}));
    EXPECT_EQ(hex::decode(""), Bytes{});
    const Bytes all = patternBytes(256);
    EXPECT_EQ(hex::decode(hex::encode(all)), all);
}

TEST(HexTest, RefusesOddLengthUppercaseAndForeignCharacters) {
    for (const char* bad : {"0", "abc", "AB", "aB", "0g", "0x00", " 00", "00 ", "+0"}) {
        EXPECT_FALSE(hex::tryDecode(bad).has_value()) << bad;
        EXPECT_THROW(hex::decode(bad), FormatError) << bad;
    }
    EXPECT_FALSE(hex::tryDecode(std::string("0\0", 2)).has_value());
}

TEST(HexTest, IsLowerHexChecksLengthAndCase) {
    EXPECT_TRUE(hex::isLowerHex("00ff", 4));
    EXPECT_FALSE(hex::isLowerHex("00ff", 2));
    EXPECT_FALSE(hex::isLowerHex("00FF", 4));
    EXPECT_TRUE(hex::isLowerHex("", 0));
}

// ---- base64

struct Base64Vector {
    const char* plain;
    const char* standard;
    const char* url;
};

TEST(Base64Test, Rfc4648Vectors) {
    const Base64Vector vectors[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    };
    for (const auto& v : vectors) {
        EXPECT_EQ(base64::encode(asBytes(v.plain)), v.standard);
        EXPECT_EQ(toString(base64::decode(v.standard)), v.plain);
        EXPECT_EQ(base64::encodeUrl(asBytes(v.plain)), v.url);
        EXPECT_EQ(toString(base64::decodeUrl(v.url)), v.plain);
    }
}

TEST(Base64Test, AlphabetsDifferOnlyInTheLastTwoCharacters) {
    const Bytes bytes{0xfb, 0xff, 0xbf, 0xfb, 0xf0};
    EXPECT_EQ(base64::encode(bytes), "+/+/+/A=");
    EXPECT_EQ(base64::encodeUrl(bytes), "-_-_-_A");
    EXPECT_EQ(base64::decode("+/+/+/A="), bytes);
    EXPECT_EQ(base64::decodeUrl("-_-_-_A"), bytes);
}

TEST(Base64Test, RoundTripsEveryLength) {
    for (std::size_t n = 0; n <= 70; ++n) {
        const Bytes bytes = patternBytes(n);
        const std::string text = base64::encode(bytes);
        EXPECT_EQ(text.size(), base64::encodedLength(n));
        EXPECT_EQ(base64::decode(text), bytes) << n;
        EXPECT_EQ(base64::decodeUrl(base64::encodeUrl(bytes)), bytes) << n;
    }
}

TEST(Base64Test, StandardFormRefusesAnythingButTheCanonicalText) {
    EXPECT_EQ(toString(base64::decode("QQ==")), "A");
    EXPECT_EQ(toString(base64::decode("QUI=")), "AB");
    for (const char* bad : {
             "Zg",            // padding missing
             "Zg=",           // padding short
             "Zg===",         // padding long
             "Z===",          // one character cannot carry a byte
             "====",          //
             "=Zg=",          // padding inside
             "Zg=a",          //
             "Zm9vZg==Zg==",  // padding in the middle of the text
             "QR==",          // stray bits in the last character
             "QUJ=",          //
             "Zm9vYg==\n",    // whitespace
             "Zm9\nYg==",     //
             " Zm9vYg=",      //
             "Zm9v\r\nYg==",
             "-_-_",      // URL-safe alphabet
             "Zm9v.g==",  //
         }) {
        EXPECT_FALSE(base64::tryDecode(bad).has_value()) << bad;
        EXPECT_THROW(base64::decode(bad), FormatError) << bad;
    }
}

TEST(Base64Test, UrlFormRefusesPaddingForeignCharactersAndStrayBits) {
    for (const char* bad : {"Zg==", "Zm8=", "+/+/", "Z", "Zm9vY", "QR", "QUJ", "Zm9v Yg", "Zm9vYg\n"}) {
        EXPECT_FALSE(base64::tryDecodeUrl(bad).has_value()) << bad;
        EXPECT_THROW(base64::decodeUrl(bad), FormatError) << bad;
    }
}

// ---- UTF-8

TEST(Utf8Test, AcceptsWellFormedTextUpToTheLastCodePoint) {
    for (const std::string& good : {
             std::string(),
             std::string("plain ascii"),
             std::string("\0", 1),             // U+0000 is a character like any other
             std::string("\xc2\x80"),          // U+0080, smallest two-byte
             std::string("\xdf\xbf"),          // U+07FF
             std::string("\xe0\xa0\x80"),      // U+0800, smallest three-byte
             std::string("\xed\x9f\xbf"),      // U+D7FF, just below the surrogates
             std::string("\xee\x80\x80"),      // U+E000, just above them
             std::string("\xef\xbf\xbf"),      // U+FFFF
             std::string("\xf0\x90\x80\x80"),  // U+10000, smallest four-byte
             std::string("\xf4\x8f\xbf\xbf"),  // U+10FFFF, the last code point
             std::string("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"),
         }) {
        EXPECT_TRUE(utf8::isValid(good)) << testing::PrintToString(good);
        EXPECT_NO_THROW(utf8::requireValid(good));
        EXPECT_EQ(utf8::encode(utf8::decode(good)), good);
    }
}

TEST(Utf8Test, RefusesMalformedSequences) {
    for (const char* bad : {
             "\xc0\x80",                  // overlong U+0000
             "\xc1\xbf",                  // overlong U+007F
             "\xe0\x80\x80",              // overlong
             "\xe0\x9f\xbf",              // overlong U+07FF
             "\xf0\x80\x80\x80",          // overlong
             "\xf0\x8f\xbf\xbf",          // overlong U+FFFF
             "\xed\xa0\x80",              // U+D800
             "\xed\xbf\xbf",              // U+DFFF
             "\xed\xa0\xbd\xed\xb8\x80",  // a surrogate pair spelled as two three-byte sequences
             "\xf4\x90\x80\x80",          // U+110000
             "\xf5\x80\x80\x80",          //
             "\xf8\x88\x80\x80\x80",      // five-byte form
             "\xfe",                      //
             "\xff",                      //
             "\x80",                      // continuation without a lead
             "a\xbf",                     //
             "\xc3",                      // truncated at the end
             "\xe2\x82",                  //
             "\xf0\x9f\x98",              //
             "\xc3(",                     // lead followed by no continuation
             "\xe2(\xa1",                 //
             "\xf0\x9f\x98(",             //
             "\xc3\xa9\xa9",              // one continuation too many
         }) {
        EXPECT_FALSE(utf8::isValid(bad)) << testing::PrintToString(std::string(bad));
        EXPECT_THROW(utf8::requireValid(bad), FormatError);
        EXPECT_THROW(utf8::decode(bad), FormatError);
        EXPECT_THROW(utf8::trim(bad), FormatError);
    }
}

TEST(Utf8Test, CountsUtf16UnitsAndCodePoints) {
    struct Case {
        const char* text;
        std::size_t utf16;
        std::size_t codePoints;
    };
    for (const auto& c : {
             Case{"", 0, 0},
             Case{"abc", 3, 3},
             Case{"\xc3\xa9", 1, 1},          // é
             Case{"\xe2\x82\xac", 1, 1},      // €
             Case{"\xef\xbf\xbf", 1, 1},      // U+FFFF, still one unit
             Case{"\xf0\x9f\x98\x80", 2, 1},  // astral: a surrogate pair
             Case{"\xf4\x8f\xbf\xbf", 2, 1},  // U+10FFFF
             Case{"a\xf0\x9f\x98\x80"
                  "b\xe2\x82\xac",
                  5, 4},
         }) {
        EXPECT_EQ(utf8::utf16Length(c.text), c.utf16) << c.text;
        EXPECT_EQ(utf8::codePointCount(c.text), c.codePoints) << c.text;
    }
}

TEST(Utf8Test, DecodesAndEncodesCodePoints) {
    const std::u32string cps = U"a\u00e9\u20ac\U0001F600\U0010FFFF";
    const std::string text = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf";
    EXPECT_EQ(utf8::decode(text), cps);
    EXPECT_EQ(utf8::encode(cps), text);
}

TEST(Utf8Test, TrimRemovesEveryWhitespaceCharacterAtBothEnds) {
    const std::vector<std::string> whitespace = {
        "\t",           "\n", "\v", "\f", "\r", " ",
        "\xc2\x85",      // U+0085 next line
        "\xc2\xa0",      // U+00A0 no-break space
        "\xe1\x9a\x80",  // U+1680
        "\xe2\x80\x80",  // U+2000
        "\xe2\x80\x8a",  // U+200A
        "\xe2\x80\xa8",  // U+2028 line separator
        "\xe2\x80\xa9",  // U+2029 paragraph separator
        "\xe2\x80\xaf",  // U+202F
        "\xe2\x81\x9f",  // U+205F
        "\xe3\x80\x80",  // U+3000 ideographic space
        "\xef\xbb\xbf",  // U+FEFF byte order mark
    };
    for (const auto& ws : whitespace) {
        EXPECT_EQ(utf8::trim(ws + ws + "a" + ws + "b" + ws), "a" + ws + "b") << testing::PrintToString(ws);
        EXPECT_EQ(utf8::trim(ws), "");
    }
    std::string all;
    for (const auto& ws : whitespace) all += ws;
    EXPECT_EQ(utf8::trim(all + "\xc3\xa9" + all), "\xc3\xa9");
}

TEST(Utf8Test, TrimKeepsCharactersThatOnlyLookEmpty) {
    for (const char* kept : {
             "\xe2\x80\x8b",  // U+200B zero width space
             "\xe2\x81\xa0",  // U+2060 word joiner
             "\xe1\xa0\x8e",  // U+180E, no longer whitespace
             "\xc2\xad",      // U+00AD soft hyphen
             "\x1f",          // a control character that is not whitespace
         }) {
        const std::string text = std::string(kept) + "a" + kept;
        EXPECT_EQ(utf8::trim(text), text) << testing::PrintToString(text);
        EXPECT_EQ(utf8::trim(std::string(" ") + text + " "), text);
    }
}

}  // namespace
}  // namespace tavik
