// SHA-256, HMAC-SHA-256, HKDF-SHA-256 and PBKDF2-HMAC-SHA-256 against their published known answers.

#include <QTimer>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/hex.h"
#include "message_pipeline/crypto/hkdf.h"
#include "message_pipeline/crypto/pbkdf2.h"
#include "message_pipeline/crypto/sha256.h"
#include "support/run_task.h"
#include "vector_files.h"

namespace tavik::crypto {
namespace {

using test::fromHex;

// FIPS 180-2 appendix B and RFC 4231 (test cases 2 and 6: a short key and one longer than the block).
TEST(Sha256, KnownAnswers) {
    EXPECT_EQ(hex::encode(sha256(asBytes(""))),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex::encode(sha256(asBytes("abc"))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    EXPECT_EQ(hex::encode(hmacSha256(asBytes("Jefe"), asBytes("what do ya want for nothing?"))),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    const Bytes longKey(131, 0xaa);
    EXPECT_EQ(
        hex::encode(hmacSha256(longKey, asBytes("Test Using Larger Than Block-Size Key - Hash Key First"))),
        "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(Sha256, HmacWithEmptyKeyIsTheZeroPaddedKey) {
    // HMAC pads keys to the 64-byte block with zeros, so an empty key must act as 64 zero bytes (and work at
    // all: libcrypto reads a null key as "no key").
    EXPECT_EQ(hmacSha256({}, asBytes("message")), hmacSha256(Bytes(64, 0), asBytes("message")));
}

struct HkdfCase {
    const char* name;
    const char* ikm;
    const char* salt;
    const char* info;
    std::size_t length;
    const char* okm;
};

// RFC 5869 appendix A, test cases 1 to 3 (SHA-256).
const HkdfCase kRfc5869[] = {
    {"basic", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c",
     "f0f1f2f3f4f5f6f7f8f9", 42,
     "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
    {"longer inputs and outputs",
     "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f3031323"
     "33435"
     "363738393a3b3c3d3e3f404142434445464748494a4b4c4d4e4f",
     "606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f808182838485868788898a8b8c8d8e8f9091929"
     "39495"
     "969798999a9b9c9d9e9fa0a1a2a3a4a5a6a7a8a9aaabacadaeaf",
     "b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedfe0e1e2e"
     "3e4e5"
     "e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
     82,
     "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da32756"
     "00c2f"
     "09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
    {"empty salt and info", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "", 42,
     "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
};

TEST(HkdfSha256, Rfc5869) {
    for (const auto& c : kRfc5869) {
        SCOPED_TRACE(c.name);
        const SecureBytes okm = hkdfSha256(fromHex(c.ikm), fromHex(c.salt), fromHex(c.info), c.length);
        EXPECT_EQ(hex::encode(okm.view()), c.okm);
    }
}

TEST(HkdfSha256, EmptyInputsAndBounds) {
    // An empty salt stands for a block of zeros; an empty IKM is a valid (if weak) input, not an absent one.
    EXPECT_EQ(hkdfSha256({}, {}, asBytes("ctx"), 32), hkdfSha256({}, Bytes(32, 0), asBytes("ctx"), 32));
    EXPECT_EQ(hkdfSha256(asBytes("k"), {}, {}, 8160).size(), 8160u);
    EXPECT_THROW(hkdfSha256(asBytes("k"), {}, {}, 8161), ArgumentError);
    EXPECT_THROW(hkdfSha256(asBytes("k"), {}, {}, 0), ArgumentError);
    EXPECT_EQ(hkdfSha256(asBytes("k"), {}, Bytes(32 * 1024, 1), 32).size(), 32u);
    EXPECT_THROW(hkdfSha256(asBytes("k"), {}, Bytes(32 * 1024 + 1, 1), 32), ArgumentError);
}

struct Pbkdf2Case {
    const char* password;
    const char* salt;
    std::uint32_t iterations;
    std::size_t length;
    const char* dk;
};

// RFC 7914 section 11, the PBKDF2-HMAC-SHA256 vectors.
const Pbkdf2Case kRfc7914[] = {
    {"passwd", "salt", 1, 64,
     "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b39d77ef317c71b84"
     "5b1e30bd5"
     "09112041d3a19783"},
    {"Password", "NaCl", 80000, 64,
     "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56a1d425a1225833549adb841b51c9b3176a272bd"
     "ebba1d078"
     "478f62b397f33c8d"},
};

TEST(Pbkdf2Sha256, Rfc7914) {
    for (const auto& c : kRfc7914) {
        SCOPED_TRACE(c.password);
        EXPECT_EQ(hex::encode(pbkdf2Sha256(c.password, asBytes(c.salt), c.iterations, c.length).view()),
                  c.dk);
    }
}

// Our derivation runs its own iteration loop on the compression function; libcrypto's generic one is the
// reference. The cases sit on the edges that loop handles: a password that is hashed first (over 64 bytes)
// or used as is, salts around the block size, outputs that end inside a digest or span several, and
// iteration counts of one, two and more.
TEST(Pbkdf2Sha256, AgreesWithLibcryptoAcrossBlockEdges) {
    struct Case {
        std::size_t password;
        std::size_t salt;
        std::uint32_t iterations;
        std::size_t length;
    };
    const Case cases[] = {
        {0, 0, 1, 32},      {1, 1, 2, 1},     {63, 16, 3, 31},   {64, 16, 1000, 33},
        {65, 16, 1000, 64}, {200, 55, 2, 65}, {32, 60, 17, 100}, {64, 119, 5, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "password " << c.password << ", salt " << c.salt << ", iterations "
                                        << c.iterations << ", length " << c.length);
        std::string password(c.password, '\0');
        for (std::size_t i = 0; i < password.size(); ++i) password[i] = static_cast<char>('a' + i % 26);
        Bytes salt(c.salt);
        for (std::size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<std::uint8_t>(i * 7);
        Bytes expected(c.length);
        const unsigned char empty = 0;
        ASSERT_EQ(PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                                    salt.empty() ? &empty : salt.data(), static_cast<int>(salt.size()),
                                    static_cast<int>(c.iterations), EVP_sha256(), static_cast<int>(c.length),
                                    expected.data()),
                  1);
        EXPECT_EQ(hex::encode(pbkdf2Sha256(password, salt, c.iterations, c.length).view()),
                  hex::encode(expected));
    }
}

TEST(Pbkdf2Sha256, RefusesZeroIterationsOrLength) {
    EXPECT_THROW(pbkdf2Sha256("pw", asBytes("salt"), 0, 32), ArgumentError);
    EXPECT_THROW(pbkdf2Sha256("pw", asBytes("salt"), 1, 0), ArgumentError);
}

// Marks completion as soon as the derivation resumes the coroutine, so the timer can tell ticks delivered
// while the worker ran from ticks delivered afterwards.
QCoro::Task<SecureBytes> deriveThenMark(std::string password, Bytes salt, std::uint32_t iterations,
                                        bool* finished) {
    SecureBytes key = co_await pbkdf2Sha256OnWorker(std::move(password), std::move(salt), iterations, 32);
    *finished = true;
    co_return key;
}

TEST(Pbkdf2Sha256OnWorker, MatchesTheBlockingCallWhileTheLoopKeepsTurning) {
    constexpr std::uint32_t kIterations = 100000;  // tens of milliseconds: many 1 ms timer periods
    bool finished = false;
    int ticksWhileDeriving = 0;
    QTimer timer;
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (!finished) ++ticksWhileDeriving;
    });
    timer.start();
    const SecureBytes onWorker =
        test::runTask(deriveThenMark("correct horse", toBytes("salt"), kIterations, &finished));
    timer.stop();

    EXPECT_EQ(onWorker, pbkdf2Sha256("correct horse", asBytes("salt"), kIterations, 32));
    // Work done on the loop would have finished before the first tick could be delivered (and an overdue Qt
    // timer fires only once).
    EXPECT_GE(ticksWhileDeriving, 2);
}

TEST(Pbkdf2Sha256OnWorker, RethrowsArgumentErrorsOnTheLoop) {
    EXPECT_THROW(test::runTask(pbkdf2Sha256OnWorker("pw", toBytes("salt"), 0, 32)), ArgumentError);
}

}  // namespace
}  // namespace tavik::crypto
