#pragma once

// Fixed identities and the known answers computed for them outside this code base, from the written formats
// (a separate implementation over another crypto library). A drift in any label, layout or encoding changes
// one of these values.

#include <memory>
#include <string>

#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/crypto/p256.h"
#include "message_pipeline/dh/dh_identity.h"
#include "message_pipeline/dh/dh_transform.h"
#include "message_pipeline/pipeline/message_context.h"
#include "support/run_task.h"

namespace tavik::test {

// Private scalars of 32 bytes 0x11 and 32 bytes 0x22.
inline const std::string kAlicePublic =
    "040217e617f0b6443928278f96999e69a23a4f2c152bdf6d6cdf66e5b80282d4ed194a7debcb97712d2dda3ca85aa8765a56f45f"
    "c758599"
    "652f2897c65306e5794";
inline const std::string kBobPublic =
    "04d65a93977caa3d1b081852ff57a79e465f1660577304baead505dd3a48589cf350185e895372df6221ea3a137557e473fddb67"
    "55f05bd"
    "507c3c533fce9c91285";

inline DhIdentity identityOf(std::uint8_t fill) {
    const crypto::P256PrivateKey key = crypto::P256PrivateKey::fromScalar(Bytes(32, fill));
    return DhIdentity::fromJwkNow(key.toJwk(), key.publicKey().hex());
}
inline DhIdentity alice() {
    return identityOf(0x11);
}
inline DhIdentity bob() {
    return identityOf(0x22);
}

inline const std::string kMessageId = "0123456789abcdef0123456789abcdef";
inline const std::string kPlainText = "text/plain; charset=utf-8";

// The two ends of one conversation: alice writes to bob, both read in either direction.
inline std::shared_ptr<DhTransform> aliceSide(const std::string& chat) {
    return std::make_shared<DhTransform>(chat, alice(), "alice", "bob", kBobPublic);
}
inline std::shared_ptr<DhTransform> bobSide(const std::string& chat) {
    return std::make_shared<DhTransform>(chat, bob(), "bob", "alice", kAlicePublic);
}
inline MessageContext aliceToBob(const std::string& chat) {
    return MessageContext{chat, "alice", "bob", kMessageId};
}

// The vault of alice's key for alice on https://chat.example under kVaultPassword, salt 32 × 0x33 and
// nonce 12 × 0x44.
inline const std::string kVaultPassword = "correct horse battery";
inline const std::string kVaultServer = "https://chat.example";
inline const std::string kVaultJson =
    R"({"version":1,"server":"https://chat.example","user_id":"alice","public_key":"040217e617f0b6443928278f96999e69a)"
    R"(23a4f2c152bdf6d6cdf66e5b80282d4ed194a7debcb97712d2dda3ca85aa8765a56f45fc758599652f2897c65306e5794","iterations")"
    R"(:600000,"salt":"MzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzM=","nonce":"RERERERERERERERE","ciphertext":"4evLXs/b)"
    R"(1j/pkT2NSXF7vLAlD8o3GFG9q4hC5c9H9t9kZxAlOfqm1DPfiS0VuZUIP/uWeAvoGDfO/nSgDzNNy0wr1XXltAfDfniHgHWe+T+bLbLKkWlNY3)"
    R"(dIXm3B31/CrRbMMmk7RVMayE4OcaDuL5l5qhxo/ZOyrcBLKwkZE7d0cAyyEMEjtoXEWskaoi7r9uPt+wMPESDLvpQ/zKB2FO7UWWIUwx3HpDXR9)"
    R"(969RSaf1Ot8EWttv2R77AXyGcmJ"})";

inline boost::json::object vaultObject() {
    return json::parseObject(kVaultJson);
}

// The message of the error `task` ends in, or "ok".
template <typename T>
std::string outcome(QCoro::Task<T>&& task) {
    try {
        runTask(std::move(task));
        return "ok";
    } catch (const Error& e) {
        return e.what();
    }
}

}  // namespace tavik::test
