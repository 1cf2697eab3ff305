// Key derivation, identities and their password-sealed vaults.

#include "message_pipeline/dh/dh_identity.h"

#include <QTimer>

#include <gtest/gtest.h>

#include "dh_fixtures.h"
#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/hex.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/crypto/aes_gcm.h"
#include "message_pipeline/crypto/pbkdf2.h"
#include "support/run_task.h"

namespace tavik {
namespace {

using test::alice;
using test::bob;
using test::kAlicePublic;
using test::kBobPublic;
using test::kVaultPassword;
using test::kVaultServer;
using test::outcome;
using test::runTask;

// The cast wraps past 255. counting(32) is the bytes 0 to 31, and counting(32, 1) is 1 to 32, so
// the two salts differ in every position.
Bytes counting(std::size_t n, std::uint8_t from = 0) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(from + i);
    return out;
}

std::string repeat(std::string_view unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
}

TEST(DhIdentity, FixedKeysGiveTheirPublicPoints) {
    EXPECT_EQ(alice().publicHex(), kAlicePublic);
    EXPECT_EQ(bob().publicHex(), kBobPublic);
}

TEST(DhIdentity, DerivePinsTheSuiteAndBothSidesAgree) {
    const Bytes salt = counting(32);
    // Each side combines its own private key with the other's public key; ECDH gives both the same
    // shared secret, so equal salt and context must give equal keys.
    const SecureBytes fromAlice = runTask(alice().derive(kBobPublic, salt, "context"));
    const SecureBytes fromBob = runTask(bob().derive(kAlicePublic, salt, "context"));
    // The pinned value catches a change that hits both sides alike, which comparing them with each
    // other cannot show.
    EXPECT_EQ(hex::encode(fromAlice.view()),
              "a74643823e1c756338a84aae131db9acedcba228aa557b363798993d5477ecf3");
    EXPECT_EQ(fromAlice, fromBob);

    // Every input moves the key.
    EXPECT_FALSE(alice().deriveNow(kBobPublic, salt, "context2") == fromAlice);
    EXPECT_FALSE(alice().deriveNow(kBobPublic, counting(32, 1), "context") == fromAlice);
    EXPECT_FALSE(alice().deriveNow(kAlicePublic, salt, "context") == fromAlice);
}

TEST(DhIdentity, DeriveRefusesBadSaltContextAndPeerKey) {
    const DhIdentity me = alice();
    // 1,024 bytes is the longest context still accepted; the table below goes one byte over.
    EXPECT_EQ(me.deriveNow(kBobPublic, counting(32), std::string(1024, 'c')).size(), 32u);

    std::string offCurve = kBobPublic;
    offCurve.back() = offCurve.back() == '5' ? '6' : '5';
    // The expected message shows which check refused. The uppercase key names the same point and
    // fails as text, while the off-curve key is well-formed hex and gets as far as the point
    // check.
    const struct {
        const char* what;
        Bytes salt;
        std::string context;
        std::string peer;
        std::string error;
    } cases[] = {
        {"salt of 31 bytes", counting(31), "c", kBobPublic, "Invalid KDF context"},
        {"salt of 33 bytes", counting(33), "c", kBobPublic, "Invalid KDF context"},
        {"empty context", counting(32), "", kBobPublic, "Invalid KDF context"},
        {"context of 1025 bytes", counting(32), std::string(1025, 'c'), kBobPublic, "Invalid KDF context"},
        {"uppercase peer key", counting(32), "c", "04D65A" + kBobPublic.substr(6), "Invalid encoding"},
        {"peer key off the curve", counting(32), "c", offCurve, "Invalid P-256 public key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(outcome(me.derive(c.peer, c.salt, c.context)), c.error);
    }
}

TEST(DhIdentity, FromJwkNeedsTheMatchingPublicKey) {
    const auto jwk = crypto::P256PrivateKey::fromScalar(Bytes(32, 0x11)).toJwk();
    EXPECT_EQ(runTask(DhIdentity::fromJwk(jwk, kAlicePublic)).publicHex(), kAlicePublic);
    // Both halves are valid keys on their own here, so only comparing them can refuse the pair.
    EXPECT_EQ(outcome(DhIdentity::fromJwk(jwk, kBobPublic)), "Key pair mismatch");
    // Dropping one digit leaves an odd count, which is refused as bad text and not reported as a
    // mismatch.
    EXPECT_EQ(outcome(DhIdentity::fromJwk(jwk, kBobPublic.substr(1))), "Invalid encoding");

    // Coordinates that are not the scalar's own point are refused by the key import itself.
    auto crossed = jwk;
    // The scalar and y stay alice's while x comes from the other key. The public key passed in
    // still fits the scalar, so the fault lies within the JWK alone.
    crossed["x"] = crypto::P256PrivateKey::fromScalar(Bytes(32, 0x22)).toJwk()["x"];
    EXPECT_THROW(DhIdentity::fromJwkNow(crossed, kAlicePublic), FormatError);
}

TEST(DhIdentity, SealWithFixedSaltAndNonceGivesThePinnedVault) {
    // With salt and nonce fixed the sealing is deterministic, so the whole vault can be compared
    // as text, which pins the order of its members as well.
    const DhKeyVault vault =
        runTask(alice().sealWith(kVaultPassword, kVaultServer, "alice", Bytes(32, 0x33), Bytes(12, 0x44)));
    EXPECT_EQ(json::compact(vault.toJson()), test::kVaultJson);
}

TEST(DhIdentity, OpensThePinnedVaultWhileTheEventLoopKeepsTurning) {
    // PBKDF2 runs on a worker: the loop goes on serving timers while the vault opens.
    int ticks = 0;
    // The timer only fires while the event loop runs. Three ticks at 5 ms need about 15 ms of
    // turning loop, little beside 600,000 iterations; a derivation on this thread would hold the
    // ticks back.
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start();
    const DhIdentity opened =
        runTask(DhIdentity::open(test::vaultObject(), kVaultPassword, kVaultServer, "alice"));
    timer.stop();

    EXPECT_EQ(opened.publicHex(), kAlicePublic);
    EXPECT_GE(ticks, 3);
    // Equal derived keys show that the private key came back, which the public key alone would not
    // prove.
    EXPECT_EQ(opened.deriveNow(kBobPublic, counting(32), "x"),
              alice().deriveNow(kBobPublic, counting(32), "x"));
}

TEST(DhIdentity, SealedIdentityOpensUnderTheSamePasswordEvenAfterTheSealerIsGone) {
    const std::string twelveEmoji = repeat("\xF0\x9F\x94\x91", 12);  // 12 code points, 48 bytes
    // The lambda returns the pending task, and its local identity is destroyed right then, before
    // runTask below finishes the sealing. The task must therefore own everything it still needs
    // from the identity.
    QCoro::Task<DhKeyVault> sealing = [&] {
        const DhIdentity temporary = runTask(DhIdentity::generate());
        return temporary.seal(twelveEmoji, kVaultServer, "carol");
    }();
    const DhKeyVault vault = runTask(std::move(sealing));
    EXPECT_EQ(vault.userId, "carol");
    EXPECT_EQ(vault.salt.size(), 32u);
    EXPECT_EQ(vault.nonce.size(), 12u);

    const DhIdentity opened = runTask(DhIdentity::open(vault.toJson(), twelveEmoji, kVaultServer, "carol"));
    EXPECT_EQ(opened.publicHex(), vault.publicKey);
    // The new key is random, so no pinned answer exists; agreeing with bob from both ends shows
    // that the opened private key belongs to the public one.
    EXPECT_EQ(opened.deriveNow(kBobPublic, counting(32), "x"),
              bob().deriveNow(opened.publicHex(), counting(32), "x"));
}

TEST(DhIdentity, SealChecksThePasswordLength) {
    // 1,024 bytes is the most a key password may have.
    EXPECT_NO_THROW(runTask(alice().seal(std::string(1024, 'p'), kVaultServer, "alice")));

    // The lower bound counts code points and the upper one bytes: 11 emoji are refused although
    // they take 44 bytes, while the 12 in the test above pass.
    const struct {
        const char* what;
        std::string password;
    } refused[] = {
        {"11 code points", "abcdefghijk"},
        {"11 emoji (44 bytes)", repeat("\xF0\x9F\x94\x91", 11)},
        {"1,025 bytes", std::string(1025, 'p')},
        {"empty", ""},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        QCoro::Task<DhKeyVault> sealing = alice().seal(c.password, kVaultServer, "alice");
        // A QCoro task starts running at the call, so one refused before its first suspension is
        // ready at once. A task that is still pending would have gone on to the slow derivation.
        EXPECT_TRUE(sealing.isReady()) << "refused only after a key derivation";
        try {
            // The error is held in the task and comes out here, not from the call to seal.
            runTask(std::move(sealing));
            ADD_FAILURE() << "accepted";
        } catch (const ArgumentError& e) {
            EXPECT_STREQ(e.what(), "Key password length");
        }
    }
}

TEST(DhIdentity, OpenRefusesForeignOrDoctoredVaultsBeforeAnyDerivation) {
    // Replaces one member in a fresh copy of the pinned vault, so each doctored case has a single
    // fault.
    auto with = [](const char* key, boost::json::value value) {
        auto vault = test::vaultObject();
        vault[key] = std::move(value);
        return vault;
    };
    // Opening measures the password in UTF-16 units, where an emoji takes two: 513 of them make
    // 1,026 and go over the limit of 1,024. The short salt is valid base64 of 16 bytes, so its
    // length is what gets it refused.
    const struct {
        const char* what;
        boost::json::object vault;
        std::string password;
        std::string server;
        std::string user;
    } cases[] = {
        {"password of 1,025 UTF-16 units", test::vaultObject(), std::string(1025, 'p'), kVaultServer,
         "alice"},
        {"password of 513 emoji (1,026 units)", test::vaultObject(), repeat("\xF0\x9F\x94\x91", 513),
         kVaultServer, "alice"},
        {"another server", test::vaultObject(), kVaultPassword, "https://other.example", "alice"},
        {"another user", test::vaultObject(), kVaultPassword, kVaultServer, "mallory"},
        {"iterations 1", with("iterations", 1), kVaultPassword, kVaultServer, "alice"},
        {"version 2", with("version", 2), kVaultPassword, kVaultServer, "alice"},
        {"short salt", with("salt", boost::json::string(base64::encode(Bytes(16, 1)))), kVaultPassword,
         kVaultServer, "alice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QCoro::Task<DhIdentity> opening = DhIdentity::open(c.vault, c.password, c.server, c.user);
        EXPECT_TRUE(opening.isReady()) << "refused only after a key derivation";
        // All these refusals share one message, so the caller can't tell from it which check
        // failed.
        EXPECT_EQ(outcome(std::move(opening)), "Invalid key vault");
    }
}

TEST(DhIdentity, OpenFailsInTheDecryptionForWrongPasswordsAndMovedVaults) {
    // Changes the label inside the vault, and the case then asks for that same user. The user
    // check passes, and the refusal has to come from the cipher, whose associated data covers the
    // user id.
    auto movedTo = [](const char* user) {
        auto vault = test::vaultObject();
        vault["user_id"] = user;
        return vault;
    };
    // 512 emoji are 1,024 UTF-16 units: still allowed to reach the derivation.
    const struct {
        const char* what;
        boost::json::object vault;
        std::string password;
        std::string user;
    } cases[] = {
        {"wrong password", test::vaultObject(), "correct horse battery!", "alice"},
        {"password of 1,024 UTF-16 units", test::vaultObject(), repeat("\xF0\x9F\x94\x91", 512), "alice"},
        {"vault relabelled for another user", movedTo("mallory"), kVaultPassword, "mallory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QCoro::Task<DhIdentity> opening = DhIdentity::open(c.vault, c.password, kVaultServer, c.user);
        // Still pending means that the early checks let the case through and the derivation is
        // under way; the opposite of the test above.
        EXPECT_FALSE(opening.isReady());
        EXPECT_EQ(outcome(std::move(opening)), "Decryption failed");
    }
}

TEST(DhIdentity, OpenChecksWhatTheVaultDecryptsTo) {
    // Vaults sealed correctly around plaintexts this code never writes.
    const Bytes salt(32, 0x55);
    // Derived once and shared by all the forged vaults, since each derivation is slow. It uses the
    // salt and iteration count that the vaults carry, so open arrives at the same key.
    const SecureBytes key = crypto::pbkdf2Sha256(kVaultPassword, salt, DhKeyVault::kIterations, 32);
    const std::string aliceJwk = json::compact(crypto::P256PrivateKey::fromScalar(Bytes(32, 0x11)).toJwk());
    // The nonce fill differs per case because the key does not: AES-GCM must not use a nonce twice
    // under one key.
    auto forge = [&](const std::string& plaintext, const std::string& publicKey, std::uint8_t nonceFill) {
        // The ciphertext starts empty and is filled in last, because the associated data comes
        // from the vault's other fields, which must be final before sealing.
        DhKeyVault vault{kVaultServer, "alice", publicKey, salt, Bytes(12, nonceFill), {}};
        vault.ciphertext =
            crypto::aesGcmSeal(key.view(), vault.nonce, asBytes(plaintext), vault.associatedData());
        return vault;
    };
    // The last case is the control: a sound pair forged the same way opens, so the other three
    // fail for their content and not for the way they were sealed. In the first, bob's key is part
    // of the sealed data, so decryption succeeds and only the pair check refuses it.
    const struct {
        const char* what;
        DhKeyVault vault;
        std::string error;
    } cases[] = {
        {"the public key of another pair", forge(aliceJwk, kBobPublic, 1), "Key pair mismatch"},
        {"not JSON", forge("not json", kAlicePublic, 2), "Invalid key vault"},
        {"a JSON array", forge("[1]", kAlicePublic, 3), "Invalid key vault"},
        {"the pair as written", forge(aliceJwk, kAlicePublic, 4), "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(outcome(DhIdentity::open(c.vault, kVaultPassword, kVaultServer, "alice")), c.error);
    }
}

}  // namespace
}  // namespace tavik
