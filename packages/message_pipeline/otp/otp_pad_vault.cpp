/*
 * Seals a one-time pad under a password and opens it again. Both coroutines derive a key from the
 * password and the vault's salt, then run AES-GCM on a worker with associated data naming the
 * server, user and pad. Between the two, the vault is a JSON object that OtpPadVault writes and
 * strictly checks. The order inside each coroutine matters: the derivation is started, the
 * password is wiped, and only then does the call wait for the key, which is cleared right after
 * its single use.
 */
#include "message_pipeline/otp/otp_pad_vault.h"

#include <boost/json.hpp>

#include <algorithm>
#include <exception>
#include <optional>

#include "message_pipeline/core/async/worker.h"
#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/core/secure_bytes.h"
#include "message_pipeline/core/utf8.h"
#include "message_pipeline/crypto/aes_gcm.h"
#include "message_pipeline/crypto/pbkdf2.h"
#include "message_pipeline/crypto/random.h"
#include "message_pipeline/otp/otp_constants.h"

namespace tavik {
namespace {

namespace bj = boost::json;

// The password is this call's own copy; it goes on every path.
struct WipeString {
    std::string& text;
    ~WipeString() { wipe(); }
    void wipe() {
        // Overwriting comes before clear(), which would set the size to zero and leave nothing to
        // overwrite. For the same reason the destructor finds an empty string after an early
        // wipe().
        secureWipe(text.data(), text.size());
        text.clear();
    }
};

// A missing key, a value that is not a string and bad base64 all give nullopt, so fromJson can
// report them as one error.
std::optional<Bytes> decodedString(const bj::object& object, std::string_view key) {
    const bj::value* value = object.if_contains(key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    const bj::string& text = value->get_string();
    return base64::tryDecode(std::string_view(text.data(), text.size()));
}

void checkPassword(const std::string& password) {
    utf8::requireValid(password);
    // The lower bound counts code points and the upper one bytes: twelve "é" are 24 bytes but 12
    // code points, and pass.
    if (utf8::codePointCount(password) < otp::kMinPasswordCodePoints ||
        password.size() > otp::kMaxPasswordBytes) {
        throw ArgumentError("Password must contain at least 12 characters");
    }
}

// Base64 written into the JSON string in slices: the ciphertext of a large pad is tens of megabytes, and one
// full-size std::string copied into the object would double the work.
bj::string base64String(ByteView bytes) {
    // The slice must stay a multiple of 3 so that only the last one can end in padding. For
    // 100,000 bytes the slices are 49,152, 49,152 and 1,696 bytes, giving 65,536 + 65,536 + 2,264
    // characters, the same 133,336 as encoding in one go.
    constexpr std::size_t kSliceBytes = 48 * 1024;
    bj::string out;
    out.reserve(base64::encodedLength(bytes.size()));
    for (std::size_t pos = 0; pos < bytes.size(); pos += kSliceBytes) {
        out.append(base64::encode(bytes.subspan(pos, std::min(kSliceBytes, bytes.size() - pos))));
    }
    return out;
}

// Sealing and opening must build the same text byte for byte, so a change to the order or the
// values here makes existing vaults impossible to open. JSON quoting keeps the fields apart:
// "a","bc" and "ab","c" give different texts.
std::string associatedData(const std::string& server, const std::string& userId, const std::string& padId) {
    return json::compact(bj::array{otp::kPadVaultLabel, otp::kVaultVersion, server, userId, padId});
}

}  // namespace

OtpPadVault OtpPadVault::fromJson(const bj::object& object) {
    const bj::value* version = object.if_contains("version");
    std::optional<Bytes> salt = decodedString(object, "salt");
    std::optional<Bytes> nonce = decodedString(object, "nonce");
    std::optional<Bytes> ciphertext = decodedString(object, "ciphertext");
    // Four entries with all four names present leave no room for an unknown key. Each presence
    // test stands before the use of its value, so a missing field never gets dereferenced.
    if (object.size() != 4 || version == nullptr || !json::isInteger(*version) ||
        json::asInt(*version, "version") != otp::kVaultVersion || !salt ||
        salt->size() != otp::kVaultSaltBytes || !nonce || nonce->size() != otp::kVaultNonceBytes ||
        !ciphertext || ciphertext->size() < crypto::kAesGcmTagSize) {
        throw FormatError("Invalid vault");
    }
    return OtpPadVault{std::move(*salt), std::move(*nonce), std::move(*ciphertext)};
}

bj::object OtpPadVault::toJson() const {
    bj::object out;
    out["version"] = otp::kVaultVersion;
    out["salt"] = base64::encode(salt);
    out["nonce"] = base64::encode(nonce);
    out["ciphertext"] = base64String(ciphertext);
    return out;
}

QCoro::Task<bj::object> sealOtp(OtpPad pad, std::string password, std::string userId) {
    WipeString secret{password};
    checkPassword(password);
    OtpPadVault vault{
        crypto::randomBytes(otp::kVaultSaltBytes), crypto::randomBytes(otp::kVaultNonceBytes), {}};

    // Each call gets a statement of its own: GCC 12 destroys temporaries of a co_await operand twice.
    QCoro::Task<SecureBytes> derivation =
        crypto::pbkdf2Sha256OnWorker(password, vault.salt, otp::kVaultIterations, otp::kVaultKeyBytes);
    // The derivation call has to come first because it reads the password; wiping here keeps the
    // text out of the coroutine frame during the wait.
    secret.wipe();
    SecureBytes key = co_await std::move(derivation);

    // A pad document is tens of megabytes: it is written out, sealed and encoded beside the event loop.
    std::string aad = associatedData(pad.server(), userId, pad.id());
    QCoro::Task<bj::object> sealing =
        async::runOnWorker([pad = std::move(pad), key = std::move(key), vault = std::move(vault),
                            aad = std::move(aad)]() mutable {
            SecureBytes plaintext(pad.compactDocument());
            vault.ciphertext = crypto::aesGcmSeal(key.view(), vault.nonce, plaintext.view(), asBytes(aad));
            key.clear();
            return vault.toJson();
        });
    bj::object sealed = co_await std::move(sealing);
    co_return sealed;
}

QCoro::Task<OtpPad> openOtp(bj::object vault, std::string password, std::string server, std::string userId,
                            std::string padId) {
    WipeString secret{password};
    // The vault's shape is checked before the password and before the costly derivation, so a
    // malformed vault is reported as such even with a short password.
    OtpPadVault sealed = OtpPadVault::fromJson(vault);
    checkPassword(password);

    QCoro::Task<SecureBytes> derivation =
        crypto::pbkdf2Sha256OnWorker(password, sealed.salt, otp::kVaultIterations, otp::kVaultKeyBytes);
    secret.wipe();
    SecureBytes key = co_await std::move(derivation);

    // Decrypting and parsing tens of megabytes happens beside the event loop too.
    std::string aad = associatedData(server, userId, padId);
    QCoro::Task<OtpPad> opening = async::runOnWorker(
        [key = std::move(key), sealed = std::move(sealed), aad = std::move(aad)]() mutable {
            const SecureBytes plaintext =
                crypto::aesGcmOpen(key.view(), sealed.nonce, sealed.ciphertext, asBytes(aad));
            key.clear();
            return OtpPad::parse(plaintext.asStringView());
        });
    OtpPad pad = co_await std::move(opening);
    const std::vector<std::string> users = pad.users();
    // The associated data ties the vault to these names, while this compares them with the pad's
    // own content. sealOtp takes userId from its caller without looking it up in the pad, so a
    // vault can decrypt and still end here. The indexing relies on the pad naming two users.
    if (pad.id() != padId || pad.server() != server || (users[0] != userId && users[1] != userId)) {
        throw StateError("Wrong pad");
    }
    co_return pad;
}

}  // namespace tavik
