// Project Wycheproof vectors (tests/vectors/wycheproof), for every primitive of the crypto module.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/crypto/aes_gcm.h"
#include "message_pipeline/crypto/hkdf.h"
#include "message_pipeline/crypto/p256.h"
#include "message_pipeline/crypto/pbkdf2.h"
#include "support/vectors.h"
#include "vector_files.h"

namespace tavik::crypto {
namespace {

namespace bj = boost::json;
using test::fromHex;

class Wycheproof : public testing::Test {
protected:
    void SetUp() override {
        dir_ = test::vectorsDir() / "wycheproof";
    }

    // Calls `check` for every test of every group, with the case's id in the failure trace.
    void forEachCase(const std::string& file,
                     const std::function<void(const bj::object& group, const bj::object& test)>& check) {
        const auto path = dir_ / file;
        // The files come with the project: a missing one is a fault, not a reason to skip.
        ASSERT_TRUE(std::filesystem::exists(path)) << path << " is missing";
        const bj::object root = test::readJsonFile(path);
        for (const auto& group : json::requireArray(root, "testGroups")) {
            const bj::object& g = json::asObject(group, "testGroup");
            for (const auto& test : json::requireArray(g, "tests")) {
                const bj::object& t = json::asObject(test, "test");
                SCOPED_TRACE(file + " tcId " + std::to_string(json::requireInt(t, "tcId")) + ": " +
                             json::requireString(t, "comment"));
                check(g, t);
            }
        }
    }

    static Bytes hexField(const bj::object& t, std::string_view key) {
        return fromHex(json::requireString(t, key));
    }
    static std::string result(const bj::object& t) { return json::requireString(t, "result"); }

    std::filesystem::path dir_;
};

TEST_F(Wycheproof, AesGcm) {
    int run = 0, skipped = 0;
    forEachCase("aes_gcm_test.json", [&](const bj::object& g, const bj::object& t) {
        if (json::requireInt(g, "keySize") != 256 || json::requireInt(g, "ivSize") != 96 ||
            json::requireInt(g, "tagSize") != 128) {
            ++skipped;
            return;
        }
        ++run;
        const Bytes key = hexField(t, "key"), iv = hexField(t, "iv"), aad = hexField(t, "aad");
        Bytes sealed = hexField(t, "ct");
        const Bytes tag = hexField(t, "tag");
        sealed.insert(sealed.end(), tag.begin(), tag.end());
        if (result(t) == "valid") {
            const Bytes msg = hexField(t, "msg");
            EXPECT_EQ(aesGcmSeal(key, iv, msg, aad), sealed);
            EXPECT_EQ(aesGcmOpen(key, iv, sealed, aad), SecureBytes(msg));
        } else {
            EXPECT_THROW(aesGcmOpen(key, iv, sealed, aad), FormatError);
        }
    });
    test::reportCoverage("aes_gcm_test.json", run, skipped, "key not 256 bits or IV not 96 bits");
}

TEST_F(Wycheproof, HkdfSha256) {
    int run = 0;
    forEachCase("hkdf_sha256_test.json", [&](const bj::object&, const bj::object& t) {
        ++run;
        const auto size = static_cast<std::size_t>(json::requireInt(t, "size"));
        const Bytes ikm = hexField(t, "ikm"), salt = hexField(t, "salt"), info = hexField(t, "info");
        if (result(t) == "valid") {
            EXPECT_EQ(hkdfSha256(ikm, salt, info, size), SecureBytes(hexField(t, "okm")));
        } else {  // only output sizes beyond 255 blocks are invalid here
            EXPECT_THROW(hkdfSha256(ikm, salt, info, size), ArgumentError);
        }
    });
    test::reportCoverage("hkdf_sha256_test.json", run, 0);
}

TEST_F(Wycheproof, Pbkdf2HmacSha256) {
    // The file's largest iteration count is 80,000 (tens of milliseconds), so every case runs.
    int run = 0;
    forEachCase("pbkdf2_hmacsha256_test.json", [&](const bj::object&, const bj::object& t) {
        ++run;
        ASSERT_EQ(result(t), "valid");
        const std::string password = toString(hexField(t, "password"));  // may be invalid UTF-8 on purpose
        const auto iterations = static_cast<std::uint32_t>(json::requireInt(t, "iterationCount"));
        const auto length = static_cast<std::size_t>(json::requireInt(t, "dkLen"));
        EXPECT_EQ(pbkdf2Sha256(password, hexField(t, "salt"), iterations, length),
                  SecureBytes(hexField(t, "dk")));
    });
    test::reportCoverage("pbkdf2_hmacsha256_test.json", run, 0);
}

// Wycheproof writes scalars as ASN.1 integers: a leading zero byte when the top bit is set, and no padding
// for small values. Our keys take exactly 32 bytes.
Bytes scalar32(Bytes s) {
    while (s.size() > 32 && s.front() == 0) s.erase(s.begin());
    if (s.size() < 32) s.insert(s.begin(), 32 - s.size(), 0);
    return s;
}

TEST_F(Wycheproof, EcdhP256RawPoints) {
    int valid = 0, refused = 0, acceptable = 0;
    forEachCase("ecdh_secp256r1_ecpoint_test.json", [&](const bj::object& g, const bj::object& t) {
        ASSERT_EQ(json::requireString(g, "curve"), "secp256r1");
        const auto own = P256PrivateKey::fromScalar(scalar32(hexField(t, "private")));
        const Bytes peer = hexField(t, "public");
        const std::string r = result(t);
        if (r == "valid") {
            ++valid;
            EXPECT_EQ(ecdh(own, P256PublicKey::fromRaw(peer)), SecureBytes(hexField(t, "shared")));
        } else {
            // "acceptable" here is only a compressed point: the raw form is defined as uncompressed, so we
            // refuse it like the invalid ones (off-curve points, bad encodings, points on the twist).
            ++(r == "acceptable" ? acceptable : refused);
            EXPECT_THROW(ecdh(own, P256PublicKey::fromRaw(peer)), FormatError) << r;
        }
    });
    test::reportCoverage("ecdh_secp256r1_ecpoint_test.json (" + std::to_string(valid) + " valid matched; " +
                             std::to_string(refused) + " invalid and " + std::to_string(acceptable) +
                             " acceptable refused)",
                         valid + refused + acceptable, 0);
}

TEST_F(Wycheproof, EcdhP256WebCryptoJwk) {
    int valid = 0, refused = 0;
    forEachCase("ecdh_secp256r1_webcrypto_test.json", [&](const bj::object&, const bj::object& t) {
        // Private keys come with x, y and a "kid" member; all of them are sound.
        const auto own = P256PrivateKey::fromJwk(json::requireObject(t, "private"));
        const bj::object& peer = json::requireObject(t, "public");
        if (result(t) == "valid") {
            ++valid;
            EXPECT_EQ(ecdh(own, P256PublicKey::fromJwk(peer)), SecureBytes(hexField(t, "shared")));
        } else {
            ++refused;
            EXPECT_THROW(ecdh(own, P256PublicKey::fromJwk(peer)), FormatError);
        }
    });
    test::reportCoverage("ecdh_secp256r1_webcrypto_test.json (" + std::to_string(valid) + " valid, " +
                             std::to_string(refused) + " invalid refused)",
                         valid + refused, 0);
}

}  // namespace
}  // namespace tavik::crypto
