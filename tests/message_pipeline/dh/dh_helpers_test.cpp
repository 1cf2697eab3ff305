// Hex text, random bytes, fingerprints and public-key checks.

#include "message_pipeline/dh/dh_helpers.h"

#include <gtest/gtest.h>

#include "dh_fixtures.h"
#include "message_pipeline/core/errors.h"
#include "support/run_task.h"

namespace tavik {
namespace {

using namespace dh_helpers;

TEST(DhHelpers, ParseHexTakesExactlyTwoLowercaseDigitsPerByte) {
    EXPECT_EQ(parseHex("00ff7a", 3), (Bytes{0x00, 0xff, 0x7a}));
    EXPECT_EQ(parseHex("", 0), Bytes{});

    // Three bytes need exactly six digits. The last case has the right length, so it is refused
    // for its 'x': a 0x prefix is not skipped.
    const struct {
        const char* text;
        std::size_t n;
    } refused[] = {
        {"00FF7A", 3},  // uppercase
        {"00fF7a", 3},  // one uppercase digit
        {"00ff7", 3},   // odd length
        {"00ff", 3},    // short
        {"00ff7a00", 3}, {"00ff7g", 3}, {" 0ff7a", 3}, {"0x00ff", 3},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.text);
        try {
            parseHex(c.text, c.n);
            ADD_FAILURE() << "accepted";
        } catch (const FormatError& e) {
            // One message serves every refusal, whether the length or a digit is wrong.
            EXPECT_STREQ(e.what(), "Invalid encoding");
        }
    }
}

TEST(DhHelpers, HexBytesIsLowercaseAndReadsBack) {
    const Bytes bytes = {0xde, 0xad, 0x0b, 0xef};
    EXPECT_EQ(hexBytes(bytes), "dead0bef");
    EXPECT_EQ(parseHex(hexBytes(bytes), bytes.size()), bytes);
}

TEST(DhHelpers, RandomBytesAreFreshAndCapped) {
    const Bytes a = randomBytes(16);
    EXPECT_EQ(a.size(), 16u);
    // Two honest draws of 16 bytes coincide with a chance of 1 in 2^128, so this does not fail by
    // accident.
    EXPECT_NE(a, randomBytes(16));
    // The cap itself is still allowed; the first size refused is one above it.
    EXPECT_EQ(randomBytes(kMaxRandomBytes).size(), kMaxRandomBytes);
    EXPECT_THROW(randomBytes(kMaxRandomBytes + 1), ArgumentError);
}

TEST(DhHelpers, FingerprintIsSha256OfThePointBytes) {
    EXPECT_EQ(publicFingerprint(test::kAlicePublic),
              "2bad0fd610d99eae443e932a26142bca1e5fa995b4518452827e78ef1f317ff0");
    // Cutting two digits drops the leading 04 byte and leaves 64 bytes of plain coordinates, which
    // must be refused and not hashed.
    EXPECT_THROW(publicFingerprint(test::kAlicePublic.substr(2)), FormatError);
}

TEST(DhHelpers, ValidateDhPublicKeyWantsAPointOnTheCurve) {
    EXPECT_NO_THROW(test::runTask(validateDhPublicKey(test::kAlicePublic)));

    std::string offCurve = test::kAlicePublic;
    // Turns the final 4 into a 5: y grows by one while x stays, so the text is still well-formed
    // hex but the point leaves the curve.
    offCurve.back() = offCurve.back() == '4' ? '5' : '4';
    const std::string upper = "040217E617" + test::kAlicePublic.substr(10);
    // Besides the altered point: uppercase digits, a key one byte short, the point (0, 0), which
    // is not on P-256, and a compressed-point tag in front of a full-length key.
    const std::string cases[] = {offCurve, upper, test::kAlicePublic.substr(0, 128),
                                 "04" + std::string(128, '0'), "02" + test::kAlicePublic.substr(2)};
    for (const auto& key : cases) {
        SCOPED_TRACE(key);
        EXPECT_THROW(test::runTask(validateDhPublicKey(key)), FormatError);
    }
}

}  // namespace
}  // namespace tavik
