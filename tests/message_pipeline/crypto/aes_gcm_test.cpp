// AES-256-GCM behaviour around the vectors: sizes, framing and refusal of any tampering.

#include <gtest/gtest.h>

#include <functional>

#include "message_pipeline/core/errors.h"
#include "message_pipeline/crypto/aes_gcm.h"

namespace tavik::crypto {
namespace {

// Members are initialised in declaration order, so sealed must stay last: its initialiser reads
// the four inputs above it. GoogleTest builds a new fixture for each test.
class AesGcmTest : public testing::Test {
protected:
    const Bytes key = Bytes(32, 0x42);
    const Bytes nonce = Bytes(12, 0x24);
    const Bytes plaintext = toBytes("attachment body spanning more than one sixteen-byte block");
    const Bytes aad = toBytes(R"({"chat":"c1","seq":7})");
    const Bytes sealed = aesGcmSeal(key, nonce, plaintext, aad);

    // Passes only if open throws FormatError with exactly this message, so that different causes
    // of refusal look the same to the caller. ADD_FAILURE records a failure without throwing, and
    // an exception of another type leaves the helper and fails the test.
    static void expectRefused(const std::function<void()>& open) {
        try {
            open();
            ADD_FAILURE() << "tampered input was opened";
        } catch (const FormatError& e) {
            EXPECT_STREQ(e.what(), "Decryption failed");
        }
    }
};

TEST_F(AesGcmTest, SealIsCiphertextThenTagAndOpensBack) {
    ASSERT_EQ(sealed.size(), plaintext.size() + kAesGcmTagSize);
    EXPECT_NE(Bytes(sealed.begin(), sealed.begin() + plaintext.size()), plaintext);
    EXPECT_EQ(aesGcmOpen(key, nonce, sealed, aad), SecureBytes(plaintext));

    // Empty plaintext and empty associated data are ordinary inputs: a bare tag.
    const Bytes bare = aesGcmSeal(key, nonce, {}, {});
    ASSERT_EQ(bare.size(), kAesGcmTagSize);
    EXPECT_TRUE(aesGcmOpen(key, nonce, bare, {}).empty());
}

TEST_F(AesGcmTest, RefusesAnyFlippedBit) {
    struct Case {
        const char* what;
        std::size_t sealedByte;  // index into sealed, or npos
        std::size_t aadByte;     // index into aad, or npos
    };
    // Marks the side a case leaves alone; zero can't serve, because it is a real index.
    constexpr auto none = static_cast<std::size_t>(-1);
    // The plaintext is 57 bytes, so ciphertext fills indices 0 to 56 of sealed and the 16-byte tag
    // 57 to 72. The cases hit both ends of each range.
    const Case cases[] = {
        {"first ciphertext byte", 0, none},
        {"last ciphertext byte", plaintext.size() - 1, none},
        {"first tag byte", plaintext.size(), none},
        {"last tag byte", sealed.size() - 1, none},
        {"associated data", none, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes s = sealed;
        Bytes a = aad;
        if (c.sealedByte != none) s[c.sealedByte] ^= 0x01;
        if (c.aadByte != none) a[c.aadByte] ^= 0x80;
        expectRefused([&] { aesGcmOpen(key, nonce, s, a); });
    }

    SCOPED_TRACE("wrong key, nonce, missing or extra associated data");
    Bytes otherKey = key;
    // The altered key and nonce keep their correct lengths, so they get past the size checks and
    // fail in authentication, as FormatError and not ArgumentError.
    otherKey[31] ^= 1;
    Bytes otherNonce = nonce;
    otherNonce[0] ^= 1;
    expectRefused([&] { aesGcmOpen(otherKey, nonce, sealed, aad); });
    expectRefused([&] { aesGcmOpen(key, otherNonce, sealed, aad); });
    expectRefused([&] { aesGcmOpen(key, nonce, sealed, {}); });
    // Losing one byte leaves 72, still more than a tag. The last 16 bytes are then taken as the
    // tag from one position too early, so authentication fails.
    expectRefused([&] { aesGcmOpen(key, nonce, Bytes(sealed.begin(), sealed.end() - 1), aad); });
}

TEST_F(AesGcmTest, RefusesWrongKeyAndNonceSizes) {
    // 16 and 24 bytes are valid AES key lengths, but not for AES-256; 31 and 33 sit on either side
    // of the one accepted size.
    for (std::size_t size : {0, 16, 24, 31, 33}) {
        SCOPED_TRACE("key of " + std::to_string(size) + " bytes");
        EXPECT_THROW(aesGcmSeal(Bytes(size, 1), nonce, plaintext, aad), ArgumentError);
        EXPECT_THROW(aesGcmOpen(Bytes(size, 1), nonce, sealed, aad), ArgumentError);
    }
    // GCM itself is defined for other nonce lengths, yet this wrapper accepts 12 bytes only.
    for (std::size_t size : {0, 8, 11, 13, 16}) {
        SCOPED_TRACE("nonce of " + std::to_string(size) + " bytes");
        EXPECT_THROW(aesGcmSeal(key, Bytes(size, 1), plaintext, aad), ArgumentError);
        EXPECT_THROW(aesGcmOpen(key, Bytes(size, 1), sealed, aad), ArgumentError);
    }
}

TEST_F(AesGcmTest, RefusesInputShorterThanATag) {
    // 15 bytes is one short of a tag. This counts as bad data, hence FormatError, whereas wrong
    // key or nonce sizes are caller mistakes and give ArgumentError.
    EXPECT_THROW(aesGcmOpen(key, nonce, Bytes(15, 0), aad), FormatError);
    EXPECT_THROW(aesGcmOpen(key, nonce, {}, aad), FormatError);
}

}  // namespace
}  // namespace tavik::crypto
