/*
 * Checks how a pad document is sealed under a password and opened again, using the real key
 * derivation and cipher. The format is tested from both sides: a vault from sealOtp is opened with
 * bare crypto calls, and vaults built by hand go through openOtp. That way a change made to
 * sealing and opening alike still fails here. The remaining tests cover the refusals: wrong bound
 * values, malformed vault JSON, password length and the size limit of a pad file.
 */
#include "message_pipeline/otp/otp_pad_vault.h"

#include <gtest/gtest.h>

#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/crypto/aes_gcm.h"
#include "message_pipeline/crypto/pbkdf2.h"
#include "pad_fixture.h"
#include "support/error_of.h"
#include "support/run_task.h"

namespace tavik {
namespace {

namespace bj = boost::json;
using test::errorOf;
using test::runTask;

const std::string kPassword = "correct horse battery";
const Bytes kSalt(32, 0x11);
const Bytes kNonce(12, 0x22);

// The associated data written out by hand.
std::string associatedData(const std::string& server, const std::string& user, const std::string& padId) {
    // The values are pasted between quotes without JSON escaping, so they must not contain quotes,
    // backslashes or control characters.
    return "[\"tavik-pad-vault\",1,\"" + server + "\",\"" + user + "\",\"" + padId + "\"]";
}

// A vault made from the written-out format, independently of sealOtp.
bj::object handMadeVault(const std::string& plaintext, const std::string& aad) {
    // 600,000 rounds and a 32-byte key are spelled out here instead of taken from the vault code;
    // changing either there would make existing vaults unreadable, and the tests would show it.
    const SecureBytes key = crypto::pbkdf2Sha256(kPassword, kSalt, 600000, 32);
    const Bytes sealed = crypto::aesGcmSeal(key.view(), kNonce, asBytes(plaintext), asBytes(aad));
    return {{"version", 1},
            {"salt", base64::encode(kSalt)},
            {"nonce", base64::encode(kNonce)},
            {"ciphertext", base64::encode(sealed)}};
}

TEST(OtpPadVaultTest, SealsThePadDocumentUnderTheWrittenFormat) {
    const std::string text = test::padText(2);
    const OtpPad pad = OtpPad::parse(text);
    const bj::object vault = runTask(sealOtp(pad, kPassword, "alice"));

    // boost::json objects iterate in insertion order, so this comparison pins the order of the
    // keys as well as their names.
    std::vector<std::string> keys;
    for (const auto& entry : vault) keys.emplace_back(entry.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "salt", "nonce", "ciphertext"}));
    // Comparing the serialized text also fixes the number type: a double would not print as a
    // plain 1.
    EXPECT_EQ(json::compact(vault.at("version")), "1");
    const OtpPadVault read = OtpPadVault::fromJson(vault);

    // Opened by hand: the key derivation, the associated data and the plaintext are as written.
    const SecureBytes key = crypto::pbkdf2Sha256(kPassword, read.salt, 600000, 32);
    const SecureBytes plain =
        crypto::aesGcmOpen(key.view(), read.nonce, read.ciphertext,
                           asBytes(associatedData(test::kServer, "alice", test::kPadId)));
    EXPECT_EQ(plain.asStringView(), text);

    const OtpPad opened = runTask(openOtp(vault, kPassword, test::kServer, "alice", test::kPadId));
    EXPECT_EQ(opened.fingerprint(), pad.fingerprint());
    EXPECT_EQ(opened.users(), pad.users());

    // Sealing the same pad again with the same password must draw a new salt and a new nonce.
    const bj::object again = runTask(sealOtp(pad, kPassword, "alice"));
    EXPECT_NE(again.at("salt"), vault.at("salt"));
    EXPECT_NE(again.at("nonce"), vault.at("nonce"));
}

TEST(OtpPadVaultTest, OpensAHandMadeVaultAndChecksThePadInside) {
    // The associated data names the expected server, user and pad in every case, so decryption
    // succeeds and what is refused is refused for the document inside.
    const std::string aad = associatedData(test::kServer, "alice", test::kPadId);
    bj::object otherId = test::padObject(1);
    // Still a well-formed id, so the pad parses and fails on the comparison: "Wrong pad", not
    // "Invalid pad".
    otherId["pad_id"] = std::string(32, 'f');
    bj::object otherServer = test::padObject(1);
    otherServer["server"] = "https://other.example";
    bj::object otherUsers = test::padObject(1);
    // The vault is opened as alice, who is missing from these two users.
    otherUsers["users"] = bj::array{"bob", "carol"};
    bj::object badPad = test::padObject(1);
    badPad["rows"] = 0;

    struct Case {
        const char* name;
        std::string plaintext;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"the pad it names", test::padText(1), "ok"},
        {"another pad id inside", json::compact(otherId), "Wrong pad"},
        {"another server inside", json::compact(otherServer), "Wrong pad"},
        {"a pad of other users", json::compact(otherUsers), "Wrong pad"},
        {"no valid pad inside", json::compact(badPad), "Invalid pad"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf(openOtp(handMadeVault(c.plaintext, aad), kPassword, test::kServer, "alice",
                                  test::kPadId)),
                  c.error);
    }
}

TEST(OtpPadVaultTest, EverythingBoundIsNeededToOpen) {
    const bj::object vault = runTask(sealOtp(OtpPad::parse(test::padText(1)), kPassword, "alice"));
    struct Case {
        const char* name;
        std::string password;
        std::string server;
        std::string user;
        std::string padId;
    };
    // The wrong password is longer than 12 characters, so it passes the length rule and fails at
    // decryption. bob is a user of this pad, but the vault was sealed for alice and her name is in
    // the associated data.
    const std::vector<Case> cases = {
        {"wrong password", "correct horse battery!", test::kServer, "alice", test::kPadId},
        {"another server", kPassword, "https://other.example", "alice", test::kPadId},
        {"another user, even one of the pad", kPassword, test::kServer, "bob", test::kPadId},
        {"another pad id", kPassword, test::kServer, "alice", std::string(32, 'f')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf(openOtp(vault, c.password, c.server, c.user, c.padId)), "Decryption failed");
    }
}

TEST(OtpPadVaultTest, VaultReaderIsStrict) {
    // Valid in shape only: fromJson checks types and lengths, and 16 bytes of ciphertext is just
    // the length of a GCM tag around an empty plaintext.
    const bj::object valid{{"version", 1},
                           {"salt", base64::encode(Bytes(32, 1))},
                           {"nonce", base64::encode(Bytes(12, 2))},
                           {"ciphertext", base64::encode(Bytes(16, 3))}};
    // The value is a template parameter so that 2, 1.0 and "1" reach the JSON as different types.
    // An existing key is replaced, an unknown one is added as a fifth.
    auto with = [&](const char* key, auto value) {
        bj::object v = valid;
        v[key] = value;
        return v;
    };
    auto without = [&](const char* key) {
        bj::object v = valid;
        v.erase(key);
        return v;
    };
    struct Case {
        const char* name;
        bj::object vault;
        bool accepted;
    };
    // 32 bytes encode to 44 base64 characters, the last being "=", so cutting at 43 removes just
    // the padding.
    const std::vector<Case> cases = {
        {"as written", valid, true},
        {"version 2", with("version", 2), false},
        {"version as 1.0", with("version", 1.0), false},
        {"version as text", with("version", "1"), false},
        {"salt of 31 bytes", with("salt", base64::encode(Bytes(31, 1))), false},
        {"nonce of 13 bytes", with("nonce", base64::encode(Bytes(13, 2))), false},
        {"salt without padding", with("salt", base64::encode(Bytes(32, 1)).substr(0, 43)), false},
        {"ciphertext shorter than a tag", with("ciphertext", base64::encode(Bytes(15, 3))), false},
        {"ciphertext not base64", with("ciphertext", "####"), false},
        {"ciphertext missing", without("ciphertext"), false},
        {"fifth key", with("server", "https://chat.example"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const OtpPadVault vault = OtpPadVault::fromJson(c.vault);
            EXPECT_TRUE(c.accepted);
            EXPECT_EQ(OtpPadVault::fromJson(vault.toJson()), vault);
        } catch (const FormatError& e) {
            EXPECT_FALSE(c.accepted);
            EXPECT_STREQ(e.what(), "Invalid vault");
        }
    }
    // Refused before any key derivation.
    EXPECT_EQ(errorOf(openOtp(with("version", 2), "short", test::kServer, "alice", test::kPadId)),
              "Invalid vault");
}

TEST(OtpPadVaultTest, PasswordRule) {
    const OtpPad pad = OtpPad::parse(test::padText(1));
    const std::string rule = "Password must contain at least 12 characters";
    std::string twelveEmoji;
    // One emoji is four bytes of UTF-8, so substr(4) below removes exactly one of the twelve.
    for (int i = 0; i < 12; ++i) twelveEmoji += "\xf0\x9f\x94\x91";
    struct Case {
        const char* name;
        std::string password;
        std::string error;
    };
    // The lower limit counts characters and the upper one bytes: 11 emoji are refused although
    // they take 44 bytes, and 1,025 ASCII letters are refused with the same message as too few.
    const std::vector<Case> cases = {
        {"11 characters", std::string(11, 'p'), rule},
        {"11 emoji (44 bytes)", twelveEmoji.substr(4), rule},
        {"12 emoji", twelveEmoji, "ok"},
        {"1,024 bytes", std::string(1024, 'p'), "ok"},
        {"1,025 bytes", std::string(1025, 'p'), rule},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf(sealOtp(pad, c.password, "alice")), c.error);
    }
    const bj::object vault = runTask(sealOtp(pad, kPassword, "alice"));
    // Opening applies the length rule too, so a short password is reported as such and not as a
    // failed decryption.
    EXPECT_EQ(errorOf(openOtp(vault, std::string(11, 'p'), test::kServer, "alice", test::kPadId)), rule);
}

// The largest file allowed: 4,096 rows, filled up to 48,234,496 characters; one character more is refused.
TEST(OtpPadVaultTest, LargestPadFileImports) {
    std::string text = test::padText(4096);
    // Guards the subtraction below, which is unsigned and would wrap to a huge count if the
    // document were already larger.
    ASSERT_LE(text.size(), 48'234'496u);
    // Trailing spaces are legal JSON whitespace, so the file grows without changing the pad.
    text.append(48'234'496 - text.size(), ' ');
    const OtpPad pad = OtpPad::parse(text);
    EXPECT_EQ(pad.rows(), 4096);

    const bj::object vault = runTask(sealOtp(pad, kPassword, "bob"));
    const OtpPad opened = runTask(openOtp(vault, kPassword, test::kServer, "bob", test::kPadId));
    EXPECT_EQ(opened.fingerprint(), pad.fingerprint());
    // Rows count from 1 and the rows of direction 1 follow those of direction 0, so this row is
    // the final 4,132 bytes of the material.
    const ByteView last = opened.row(1, 4096);
    const Bytes material = test::padMaterial(4096);
    EXPECT_TRUE(std::equal(last.begin(), last.end(), material.end() - 4132));

    // The text is still valid JSON, which leaves its size as the reason for the refusal.
    text.push_back(' ');
    try {
        OtpPad::parse(text);
        FAIL() << "accepted a file over the limit";
    } catch (const FormatError& e) {
        EXPECT_STREQ(e.what(), "Pad too large");
    }
}

}  // namespace
}  // namespace tavik
