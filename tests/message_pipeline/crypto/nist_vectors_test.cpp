// NIST CAVP vectors as shipped by Debian's python3-cryptography-vectors: AES-256-GCM and P-256 ECDH.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/crypto/aes_gcm.h"
#include "message_pipeline/crypto/p256.h"
#include "support/vectors.h"
#include "vector_files.h"

namespace tavik::crypto {
namespace {

using test::CavpRecord;

class NistVectors : public testing::Test {
protected:
    void SetUp() override {
        const auto dir = test::cryptographyVectorsDir();
        if (!dir) GTEST_SKIP() << "python3-cryptography-vectors is not installed; NIST vectors not run";
        root_ = *dir;
    }

    std::vector<CavpRecord> load(const std::string& relative) const {
        return test::parseCavp(test::readTextFile(root_ / relative));
    }

    std::filesystem::path root_;
};

// Our AEAD is fixed to a 256-bit key, a 96-bit nonce and a 128-bit tag.
bool isOurGcmShape(const CavpRecord& r) {
    return r.setting("Keylen") == "256" && r.setting("IVlen") == "96" && r.setting("Taglen") == "128";
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(NistVectors, AesGcmEncrypt) {
    int run = 0, skipped = 0;
    for (const auto& r : load("ciphers/AES/GCM/gcmEncryptExtIV256.rsp")) {
        if (!isOurGcmShape(r)) {
            ++skipped;
            continue;
        }
        SCOPED_TRACE("gcmEncryptExtIV256.rsp line " + std::to_string(r.line));
        const Bytes key = r.bytes("Key"), iv = r.bytes("IV"), pt = r.bytes("PT"), aad = r.bytes("AAD");
        const Bytes expected = concat(r.bytes("CT"), r.bytes("Tag"));
        EXPECT_EQ(aesGcmSeal(key, iv, pt, aad), expected);
        EXPECT_EQ(aesGcmOpen(key, iv, expected, aad), SecureBytes(pt));
        ++run;
    }
    test::reportCoverage("gcmEncryptExtIV256.rsp", run, skipped, "IV not 96 bits or tag not 128 bits");
}

TEST_F(NistVectors, AesGcmDecryptRefusesTheFailCases) {
    int run = 0, skipped = 0, refused = 0;
    for (const auto& r : load("ciphers/AES/GCM/gcmDecrypt256.rsp")) {
        if (!isOurGcmShape(r)) {
            ++skipped;
            continue;
        }
        SCOPED_TRACE("gcmDecrypt256.rsp line " + std::to_string(r.line));
        const Bytes key = r.bytes("Key"), iv = r.bytes("IV"), aad = r.bytes("AAD");
        const Bytes sealed = concat(r.bytes("CT"), r.bytes("Tag"));
        if (r.fail) {
            EXPECT_THROW(aesGcmOpen(key, iv, sealed, aad), FormatError);
            ++refused;
        } else {
            EXPECT_EQ(aesGcmOpen(key, iv, sealed, aad), SecureBytes(r.bytes("PT")));
        }
        ++run;
    }
    test::reportCoverage("gcmDecrypt256.rsp (" + std::to_string(refused) + " FAIL cases)", run, skipped,
                         "IV not 96 bits or tag not 128 bits");
}

// KAS ECC static-unified "ZZ only" validity files: each record holds both parties' static keys and the
// shared Z, with a result code telling what, if anything, was broken on purpose.
std::string toB64Url(const Bytes& b) {
    return base64::encodeUrl(b);
}

std::optional<P256PrivateKey> tryPrivate(const CavpRecord& r, const std::string& party) {
    boost::json::object jwk{{"kty", "EC"},
                            {"crv", "P-256"},
                            {"x", toB64Url(r.bytes("Qs" + party + "x"))},
                            {"y", toB64Url(r.bytes("Qs" + party + "y"))},
                            {"d", toB64Url(r.bytes("ds" + party))}};
    try {
        return P256PrivateKey::fromJwk(jwk);
    } catch (const FormatError&) {
        return std::nullopt;
    }
}

std::optional<P256PublicKey> tryPublic(const CavpRecord& r, const std::string& party) {
    try {
        return P256PublicKey::fromRaw(
            concat(concat({0x04}, r.bytes("Qs" + party + "x")), r.bytes("Qs" + party + "y")));
    } catch (const FormatError&) {
        return std::nullopt;
    }
}

void checkKasRecord(const CavpRecord& r) {
    const std::string& result = r.field("Result");  // e.g. "P (0 - Correct)", "F (8 - Z changed )"
    const auto open = result.find('(');
    ASSERT_NE(open, std::string::npos) << result;
    const bool pass = result[0] == 'P';
    const int code = std::stoi(result.substr(open + 1));
    const SecureBytes z(r.bytes("Z"));

    const auto iut = tryPrivate(r, "IUT");
    const auto iutPublic = tryPublic(r, "IUT");
    const auto cavs = tryPrivate(r, "CAVS");
    const auto cavsPublic = tryPublic(r, "CAVS");

    if (pass) {  // 0: correct; 13: correct with a Z that starts with a zero nibble
        ASSERT_TRUE(iut && cavs && iutPublic && cavsPublic);
        EXPECT_EQ(ecdh(*iut, *cavsPublic), z);
        EXPECT_EQ(ecdh(*cavs, *iutPublic), z);
        return;
    }
    switch (code) {
        case 1:
        case 2:  // the peer's public key fails validation
            EXPECT_FALSE(cavsPublic.has_value());
            EXPECT_FALSE(cavs.has_value());
            break;
        case 5:
        case 6:  // our own public key fails validation
            EXPECT_FALSE(iutPublic.has_value());
            EXPECT_FALSE(iut.has_value());
            break;
        case 7:  // our private scalar no longer matches our public point
            EXPECT_TRUE(iutPublic.has_value());
            EXPECT_FALSE(iut.has_value());
            break;
        case 8:  // keys fine, Z altered: the derivation must not reproduce it
            ASSERT_TRUE(iut && cavsPublic);
            EXPECT_NE(ecdh(*iut, *cavsPublic), z);
            break;
        default:
            ADD_FAILURE() << "unknown result code: " << result;
    }
}

TEST_F(NistVectors, EcdhP256StaticUnifiedZOnly) {
    for (const char* file : {"KASValidityTest_ECCStaticUnified_NOKC_ZZOnly_init.fax",
                             "KASValidityTest_ECCStaticUnified_NOKC_ZZOnly_resp.fax"}) {
        int run = 0, skipped = 0;
        for (const auto& r : load(std::string("asymmetric/ECDH/") + file)) {
            // Parameter set EC is P-256; EA, EB, ED and EE are other curves.
            if (r.section.rfind("EC ", 0) != 0) {
                ++skipped;
                continue;
            }
            SCOPED_TRACE(std::string(file) + " line " + std::to_string(r.line) + ", " + r.field("Result"));
            checkKasRecord(r);
            ++run;
        }
        test::reportCoverage(file, run, skipped, "curves other than P-256");
    }
}

}  // namespace
}  // namespace tavik::crypto
