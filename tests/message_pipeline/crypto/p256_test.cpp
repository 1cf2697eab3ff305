// P-256 keys: encodings, validation of every way a key comes in, and ECDH agreement.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/hex.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/crypto/p256.h"
#include "vector_files.h"

namespace tavik::crypto {
namespace {

namespace bj = boost::json;
using test::fromHex;

// The curve's generator and its negation, and the group order.
const std::string kGx = "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296";
const std::string kGy = "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5";
// The field prime minus kGy. A point and its negation share x, so this pairs with kGx.
const std::string kMinusGy = "b01cbd1c01e58065711814b583f061e9d431cca994cea1313449bf97c840ae0a";
// Valid private scalars run from 1 to this value minus one.
const std::string kOrder = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";
// Coordinates must be below this value.
const std::string kFieldPrime = "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff";

// Boost.JSON objects iterate in insertion order, so comparing the returned vector checks the order
// of members as well as their presence.
std::vector<std::string> keysOf(const bj::object& o) {
    std::vector<std::string> keys;
    for (const auto& kv : o) keys.emplace_back(kv.key());
    return keys;
}

// The raw form is 65 bytes, a 04 prefix and two 32-byte coordinates, which makes 130 hex digits.
TEST(P256PublicKey, RawAndHexRoundTrip) {
    const std::string g = "04" + kGx + kGy;
    const auto key = P256PublicKey::fromRaw(fromHex(g));
    EXPECT_EQ(hex::encode(key.raw()), g);
    EXPECT_EQ(P256PublicKey::fromHex(g).hex(), g);
}

// Several cases are near misses. kGy is odd, so 03 plus kGx really is the compressed generator and
// is refused for its form alone. The off-curve case replaces the last digit of kGy, 5, with 6,
// keeping the length and prefix right so that only the curve equation can reject it.
TEST(P256PublicKey, FromRawRefusesAnythingButAnUncompressedCurvePoint) {
    const struct {
        const char* what;
        std::string hex;
    } cases[] = {
        {"empty", ""},
        {"identity encoding", "00"},
        {"missing prefix", kGx + kGy},
        {"one byte short", "04" + kGx + kGy.substr(2)},
        {"one byte long", "04" + kGx + kGy + "00"},
        {"compressed form of a valid point", "03" + kGx},
        {"hybrid prefix", "06" + kGx + kGy},
        {"compressed prefix on 65 bytes", "02" + kGx + kGy},
        {"off the curve (y + 1)", "04" + kGx + kGy.substr(0, 63) + "6"},
        {"origin", "04" + std::string(128, '0')},
        {"x equal to the field prime", "04" + kFieldPrime + kGy},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW(P256PublicKey::fromRaw(fromHex(c.hex)), FormatError);
    }
}

TEST(P256PublicKey, FromHexWantsExactlyLowercase130) {
    std::string upper = "04" + kGx + kGy;
    // The cast to unsigned char is needed because std::toupper is undefined for negative char
    // values. Digits stay as they are, so the string still names the same point and only its case
    // is wrong.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_THROW(P256PublicKey::fromHex(upper), FormatError);
    EXPECT_THROW(P256PublicKey::fromHex("04" + kGx), FormatError);
    // The leading space makes 131 characters; surrounding whitespace is not trimmed.
    EXPECT_THROW(P256PublicKey::fromHex(" 04" + kGx + kGy), FormatError);
}

TEST(P256PrivateKey, ScalarsMapToTheirPointsAndOutOfRangeOnesAreRefused) {
    // 64 hex digits give the 32-byte scalar 1, whose public point is the generator itself.
    const std::string one = std::string(63, '0') + "1";
    EXPECT_EQ(P256PrivateKey::fromScalar(fromHex(one)).publicKey().hex(), "04" + kGx + kGy);
    Bytes orderMinusOne = fromHex(kOrder);
    // Changing the last byte alone is enough: it goes from 0x51 to 0x50 with no borrow. The scalar
    // n - 1 acts as -1, so its point has the generator's x and the negated y.
    orderMinusOne.back() -= 1;
    EXPECT_EQ(P256PrivateKey::fromScalar(orderMinusOne).publicKey().hex(), "04" + kGx + kMinusGy);

    // Zero, the order itself and a value above it are out of range. The 31-byte scalar would be in
    // range as a number, so its length is what gets it refused.
    EXPECT_THROW(P256PrivateKey::fromScalar(Bytes(32, 0)), FormatError);
    EXPECT_THROW(P256PrivateKey::fromScalar(fromHex(kOrder)), FormatError);
    EXPECT_THROW(P256PrivateKey::fromScalar(Bytes(32, 0xff)), FormatError);
    EXPECT_THROW(P256PrivateKey::fromScalar(Bytes(31, 1)), FormatError);
}

TEST(P256PrivateKey, JwkRoundTripKeepsKeyAndMemberOrder) {
    const auto key = P256PrivateKey::generate();
    const bj::object jwk = key.toJwk();
    EXPECT_EQ(keysOf(jwk), (std::vector<std::string>{"kty", "crv", "x", "y", "d"}));
    for (const char* member : {"x", "y", "d"}) {
        SCOPED_TRACE(member);
        EXPECT_EQ(json::requireString(jwk, member).size(), 43u);  // 32 bytes, no padding
    }

    const auto back = P256PrivateKey::fromJwk(jwk);
    // Comparing the serialised text covers the values and the member order together.
    EXPECT_EQ(json::compact(back.toJwk()), json::compact(jwk));
    EXPECT_EQ(back.publicKey().raw(), key.publicKey().raw());

    const bj::object publicJwk = key.publicKey().toJwk();
    // The public form must not contain d, and the exact list of names would expose it.
    EXPECT_EQ(keysOf(publicJwk), (std::vector<std::string>{"kty", "crv", "x", "y"}));
    EXPECT_EQ(P256PublicKey::fromJwk(publicJwk).raw(), key.publicKey().raw());
}

TEST(P256PrivateKey, ToJwkLeftPadsSmallValues) {
    // d = 1: the scalar is 31 zero bytes and a one, and must still encode as 32 bytes.
    const auto key = P256PrivateKey::fromScalar(fromHex(std::string(63, '0') + "1"));
    // 43 base64url characters carry 258 bits, two more than the scalar has. The last character
    // therefore holds the final four bits 0001 followed by two zero bits, which is 4, or E.
    EXPECT_EQ(json::requireString(key.toJwk(), "d"), "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAE");
}

TEST(P256PrivateKey, FromJwkRefusesMalformedOrMismatchedKeys) {
    const bj::object good = P256PrivateKey::generate().toJwk();
    // A second valid key supplies members that are well formed by themselves but don't belong to
    // good.
    const bj::object other = P256PrivateKey::generate().toJwk();
    const std::string d = json::requireString(good, "d");
    const std::string x = json::requireString(good, "x");

    const struct {
        const char* what;
        // Each edit damages one aspect of an otherwise valid JWK in place. Lambdas that capture by
        // reference use d, x and other, which outlive the table.
        std::function<void(bj::object&)> edit;
    } cases[] = {
        {"kty RSA", [](bj::object& j) { j["kty"] = "RSA"; }},
        {"crv P-384", [](bj::object& j) { j["crv"] = "P-384"; }},
        {"kty missing", [](bj::object& j) { j.erase("kty"); }},
        {"d missing", [](bj::object& j) { j.erase("d"); }},
        {"x not a string", [](bj::object& j) { j["x"] = 5; }},
        {"d with padding", [&](bj::object& j) { j["d"] = d + "="; }},
        {"x with padding", [&](bj::object& j) { j["x"] = x + "="; }},
        {"d of 31 bytes", [](bj::object& j) { j["d"] = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"; }},
        {"d of 33 bytes", [&](bj::object& j) { j["d"] = "AAA" + d.substr(0, 41); }},
        {"d = 0", [](bj::object& j) { j["d"] = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"; }},
        {"d = n", [](bj::object& j) { j["d"] = "_____wAAAAD__________7zm-q2nF56E87nKwvxjJVE"; }},
        {"d of another key", [&](bj::object& j) { j["d"] = other.at("d"); }},
        {"y of another key (off the curve)", [&](bj::object& j) { j["y"] = other.at("y"); }},
        {"public point of another key",
         [&](bj::object& j) {
             // With both coordinates replaced the point is valid and on the curve, so the mismatch
             // shows only when the public point is checked against d.
             j["x"] = other.at("x");
             j["y"] = other.at("y");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case keeps one edit from carrying over and hiding the effect of
        // the next.
        bj::object jwk = good;
        c.edit(jwk);
        EXPECT_THROW(P256PrivateKey::fromJwk(jwk), FormatError);
    }
    // The unedited key is still accepted, which ties the refusals above to the edits.
    EXPECT_NO_THROW(P256PrivateKey::fromJwk(good));
}

TEST(P256PublicKey, FromJwkRefusesOtherCurvesAndBadCoordinates) {
    const bj::object good = P256PrivateKey::generate().publicKey().toJwk();
    const struct {
        const char* what;
        std::function<void(bj::object&)> edit;
    } cases[] = {
        {"crv P-256K", [](bj::object& j) { j["crv"] = "P-256K"; }},
        {"kty OKP", [](bj::object& j) { j["kty"] = "OKP"; }},
        {"y missing", [](bj::object& j) { j.erase("y"); }},
        {"x of 31 bytes", [](bj::object& j) { j["x"] = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"; }},
        {"origin",
         [](bj::object& j) {
             // Each string decodes to 32 zero bytes, so the lengths are right. The point (0, 0) is
             // refused because the curve equation has a nonzero constant term.
             j["x"] = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
             j["y"] = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bj::object jwk = good;
        c.edit(jwk);
        EXPECT_THROW(P256PublicKey::fromJwk(jwk), FormatError);
    }
}

TEST(P256Ecdh, BothSidesAgreeAndOthersDoNot) {
    const auto alice = P256PrivateKey::generate();
    const auto bob = P256PrivateKey::generate();
    const auto eve = P256PrivateKey::generate();
    // Each side multiplies the other's public point by its own scalar, so both reach the same
    // point. Its x coordinate is the 32-byte secret. The last two checks swap in a stranger on one
    // side at a time.
    const SecureBytes ab = ecdh(alice, bob.publicKey());
    EXPECT_EQ(ab.size(), 32u);
    EXPECT_EQ(ab, ecdh(bob, alice.publicKey()));
    EXPECT_NE(ab, ecdh(eve, bob.publicKey()));
    EXPECT_NE(ab, ecdh(alice, eve.publicKey()));
}

TEST(P256Keys, MovedFromKeysThrowInsteadOfCrashing) {
    // key and pub can't be const, as std::move on a const object would not select the move
    // constructor. pub is taken while key still holds its key.
    auto key = P256PrivateKey::generate();
    auto pub = key.publicKey();
    const auto movedKey = std::move(key);
    const auto movedPub = std::move(pub);
    EXPECT_THROW(key.toJwk(), StateError);          // NOLINT(bugprone-use-after-move)
    EXPECT_THROW(pub.raw(), StateError);            // NOLINT(bugprone-use-after-move)
    // The private key here is live, so the exception has to come from the moved-from public key.
    EXPECT_THROW(ecdh(movedKey, pub), StateError);  // NOLINT(bugprone-use-after-move)
    // The new owners work normally after the moves and after the failed calls on the old ones.
    EXPECT_EQ(ecdh(movedKey, movedPub).size(), 32u);
}

}  // namespace
}  // namespace tavik::crypto
