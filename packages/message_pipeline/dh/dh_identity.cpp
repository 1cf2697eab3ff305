#include "message_pipeline/dh/dh_identity.h"

#include <algorithm>
#include <utility>

#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/core/utf8.h"
#include "message_pipeline/crypto/aes_gcm.h"
#include "message_pipeline/crypto/hkdf.h"
#include "message_pipeline/crypto/p256.h"
#include "message_pipeline/crypto/pbkdf2.h"
#include "message_pipeline/crypto/random.h"
#include "message_pipeline/dh/dh_helpers.h"
#include "message_pipeline/dh/dh_labels.h"
#include "message_pipeline/dh/secret_json.h"

namespace tavik {

namespace {

namespace bj = boost::json;
using crypto::P256PrivateKey;
using crypto::P256PublicKey;

// Overwrites a string's characters when the scope ends, however it ends.
class WipeOnExit {
public:
    explicit WipeOnExit(std::string& text) : text_(text) {}
    ~WipeOnExit() { secureWipe(text_.data(), text_.size()); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    std::string& text_;
};

// A copy on the heap even when short, so that moving it on leaves no characters behind in a small-string
// buffer; the receiver (the PBKDF2 worker call) wipes it.
std::string heapCopy(const std::string& text) {
    std::string copy;
    copy.reserve(std::max<std::size_t>(text.size(), 64));
    copy.assign(text);
    return copy;
}

void checkSealPassword(const std::string& password) {
    utf8::requireValid(password);
    if (utf8::codePointCount(password) < DhIdentity::kMinPasswordCodePoints ||
        password.size() > DhIdentity::kMaxPasswordBytes) {
        throw ArgumentError("Key password length");
    }
}

void checkOpenPassword(const std::string& password) {
    if (!utf8::isValid(password) || utf8::utf16Length(password) > DhIdentity::kMaxOpenPasswordLength) {
        throw FormatError("Invalid key vault");
    }
}

// The private key's JSON Web Key as compact UTF-8, in a zeroising buffer; the member holding the scalar and
// the intermediate text are wiped whatever happens.
SecureBytes jwkPlaintext(const P256PrivateKey& key) {
    bj::object jwk = key.toJwk();
    struct WipeScalar {
        bj::object& jwk;
        ~WipeScalar() {
            if (bj::value* d = jwk.if_contains("d"); d != nullptr && d->is_string()) {
                secureWipe(d->get_string().data(), d->get_string().size());
            }
        }
    } wipeScalar{jwk};
    std::string text = json::compact(jwk);
    const WipeOnExit wipeText(text);
    return SecureBytes(asBytes(text));
}

// The identity held in a vault's decrypted plaintext.
DhIdentity identityFromPlaintext(const SecureBytes& plaintext, std::string_view publicHex) {
    secret_json::WipingResource resource;
    bj::value jwk;
    try {
        jwk = secret_json::parse(plaintext.asStringView(), resource);
    } catch (const FormatError&) {
        throw FormatError("Invalid key vault");
    }
    if (!jwk.is_object()) throw FormatError("Invalid key vault");
    return DhIdentity::fromJwkNow(jwk.get_object(), publicHex);
}

}  // namespace

DhIdentity::DhIdentity(std::shared_ptr<const P256PrivateKey> key, std::string publicHex)
    : key_(std::move(key)), publicHex_(std::move(publicHex)) {}

QCoro::Task<DhIdentity> DhIdentity::generate() {
    auto key = std::make_shared<const P256PrivateKey>(P256PrivateKey::generate());
    std::string publicHex = key->publicKey().hex();
    co_return DhIdentity(std::move(key), std::move(publicHex));
}

DhIdentity DhIdentity::fromJwkNow(const bj::object& jwk, std::string_view publicHex) {
    P256PrivateKey key = P256PrivateKey::fromJwk(jwk);
    const P256PublicKey claimed =
        P256PublicKey::fromRaw(dh_helpers::parseHex(publicHex, dh_helpers::kPublicKeySize));
    // The two sides of an exchange with a throwaway pair agree only when the public key is the private
    // key's own.
    const P256PrivateKey throwaway = P256PrivateKey::generate();
    const SecureBytes mine = crypto::ecdh(key, throwaway.publicKey());
    const SecureBytes theirs = crypto::ecdh(throwaway, claimed);
    if (!(mine == theirs)) throw FormatError("Key pair mismatch");
    return DhIdentity(std::make_shared<const P256PrivateKey>(std::move(key)), std::string(publicHex));
}

QCoro::Task<DhIdentity> DhIdentity::fromJwk(bj::object jwk, std::string publicHex) {
    co_return fromJwkNow(jwk, publicHex);
}

SecureBytes DhIdentity::deriveNow(std::string_view peerKeyHex, ByteView salt,
                                  std::string_view context) const {
    if (salt.size() != kSaltSize || context.empty() || context.size() > kMaxContextBytes) {
        throw FormatError("Invalid KDF context");
    }
    const Bytes peerRaw = dh_helpers::parseHex(peerKeyHex, dh_helpers::kPublicKeySize);
    const P256PublicKey peer = P256PublicKey::fromRaw(peerRaw);
    const SecureBytes shared = crypto::ecdh(*key_, peer);

    // Same hex length and lowercase digits: text order is numeric order, so both sides list the keys alike.
    const Bytes ownRaw = dh_helpers::parseHex(publicHex_, dh_helpers::kPublicKeySize);
    const bool ownFirst = std::string_view(publicHex_) <= peerKeyHex;
    const Bytes& low = ownFirst ? ownRaw : peerRaw;
    const Bytes& high = ownFirst ? peerRaw : ownRaw;

    Bytes info;
    info.reserve(dh_labels::kSuite.size() + 1 + 2 * dh_helpers::kPublicKeySize + 4 + context.size());
    const ByteView label = asBytes(dh_labels::kSuite);
    info.insert(info.end(), label.begin(), label.end());
    info.push_back(0);
    info.insert(info.end(), low.begin(), low.end());
    info.insert(info.end(), high.begin(), high.end());
    const auto length = static_cast<std::uint32_t>(context.size());
    for (int shift = 24; shift >= 0; shift -= 8) info.push_back(static_cast<std::uint8_t>(length >> shift));
    const ByteView contextBytes = asBytes(context);
    info.insert(info.end(), contextBytes.begin(), contextBytes.end());

    return crypto::hkdfSha256(shared.view(), salt, info, kKeySize);
}

QCoro::Task<SecureBytes> DhIdentity::derive(std::string peerKeyHex, Bytes salt, std::string context) const {
    co_return deriveNow(peerKeyHex, salt, context);
}

QCoro::Task<DhKeyVault> DhIdentity::seal(std::string password, std::string server, std::string userId) const {
    const WipeOnExit wipePassword(password);
    checkSealPassword(password);
    // A named task, not a temporary inside co_await (GCC 12 destroys those twice).
    QCoro::Task<DhKeyVault> sealing =
        sealWith(heapCopy(password), std::move(server), std::move(userId),
                 crypto::randomBytes(DhKeyVault::kSaltSize), crypto::randomBytes(DhKeyVault::kNonceSize));
    co_return co_await std::move(sealing);
}

QCoro::Task<DhKeyVault> DhIdentity::sealWith(std::string password, std::string server, std::string userId,
                                             Bytes salt, Bytes nonce) const {
    const WipeOnExit wipePassword(password);
    // The task starts at once: take our own reference to the key before the first suspension, so the
    // caller's object may go away while the derivation runs.
    const DhIdentity self = *this;
    checkSealPassword(password);
    if (salt.size() != DhKeyVault::kSaltSize || nonce.size() != DhKeyVault::kNonceSize) {
        throw ArgumentError("Vault salt and nonce sizes");
    }

    DhKeyVault vault;
    vault.server = std::move(server);
    vault.userId = std::move(userId);
    vault.publicKey = self.publicHex_;
    vault.salt = std::move(salt);
    vault.nonce = std::move(nonce);

    QCoro::Task<SecureBytes> derivation = crypto::pbkdf2Sha256OnWorker(
        heapCopy(password), vault.salt, DhKeyVault::kIterations, DhKeyVault::kKeySize);
    SecureBytes vaultKey = co_await std::move(derivation);
    const SecureBytes plaintext = jwkPlaintext(*self.key_);
    vault.ciphertext =
        crypto::aesGcmSeal(vaultKey.view(), vault.nonce, plaintext.view(), vault.associatedData());
    vaultKey.clear();
    co_return vault;
}

QCoro::Task<DhIdentity> DhIdentity::open(bj::object vault, std::string password, std::string server,
                                         std::string userId) {
    const WipeOnExit wipePassword(password);
    checkOpenPassword(password);
    DhKeyVault parsed = DhKeyVault::fromJson(vault);
    QCoro::Task<DhIdentity> opening =
        open(std::move(parsed), heapCopy(password), std::move(server), std::move(userId));
    co_return co_await std::move(opening);
}

QCoro::Task<DhIdentity> DhIdentity::open(DhKeyVault vault, std::string password, std::string server,
                                         std::string userId) {
    const WipeOnExit wipePassword(password);
    checkOpenPassword(password);
    // A vault built in code meets the same strict reader as a stored one (sizes of salt, nonce and tag).
    vault = DhKeyVault::fromJson(vault.toJson());
    if (vault.server != server || vault.userId != userId) throw FormatError("Invalid key vault");

    QCoro::Task<SecureBytes> derivation = crypto::pbkdf2Sha256OnWorker(
        heapCopy(password), vault.salt, DhKeyVault::kIterations, DhKeyVault::kKeySize);
    SecureBytes vaultKey = co_await std::move(derivation);
    const SecureBytes plaintext =
        crypto::aesGcmOpen(vaultKey.view(), vault.nonce, vault.ciphertext, vault.associatedData());
    vaultKey.clear();
    co_return identityFromPlaintext(plaintext, vault.publicKey);
}

}  // namespace tavik
