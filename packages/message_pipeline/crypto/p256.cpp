/*
 * Converts P-256 keys between raw points, hex, JSON Web Keys and libcrypto key objects, and
 * computes ECDH shared secrets. Public input in each form is reduced to the 65-byte raw point and
 * enters through importPublic(). Private input is reduced to the scalar and enters through
 * importPrivate(), which derives the point itself. Export runs the other way, through rawPublic()
 * and privateScalar(). Malformed keys throw FormatError, and using a moved-from key throws
 * StateError.
 */
#include "message_pipeline/crypto/p256.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/params.h>

#include <algorithm>
#include <bit>
#include <optional>

#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/hex.h"
#include "message_pipeline/crypto/openssl_support.h"

namespace tavik::crypto {

// The header only forward-declares the key type, so the freeing call has to live here, where
// libcrypto's headers are included.
void detail::PkeyDeleter::operator()(evp_pkey_st* key) const noexcept {
    EVP_PKEY_free(key);
}

namespace {

namespace bj = boost::json;

constexpr std::size_t kCoordSize = 32;
char kGroupName[] = SN_X9_62_prime256v1;

struct PkeyCtxDeleter {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;
// This deleter overwrites the number before freeing it and is the one for private scalars;
// coordinates use the plain one below.
struct BnClearDeleter {
    void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
using SecretBn = std::unique_ptr<BIGNUM, BnClearDeleter>;
struct BnDeleter {
    void operator()(BIGNUM* bn) const { BN_free(bn); }
};
using PublicBn = std::unique_ptr<BIGNUM, BnDeleter>;
struct BnCtxDeleter {
    void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
struct GroupDeleter {
    void operator()(EC_GROUP* group) const { EC_GROUP_free(group); }
};
struct PointDeleter {
    void operator()(EC_POINT* point) const { EC_POINT_clear_free(point); }
};

const char* const kInvalidPublic = "Invalid P-256 public key";
const char* const kInvalidPrivate = "Invalid P-256 private key";

// Returns null instead of throwing when libcrypto refuses the key data, so that each caller can
// report its own message. The caller must then go through detail::fail, which drops the errors
// still queued.
detail::PkeyPtr importKey(int selection, OSSL_PARAM* params) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) detail::fail<StateError>("EC keys unavailable");
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_fromdata(ctx.get(), &key, selection, params) != 1 || key == nullptr) {
        return nullptr;
    }
    return detail::PkeyPtr(key);
}

// Full public-key validation: coordinates in range, on the curve, not the identity, of the group's order.
bool publicKeyValid(EVP_PKEY* key) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    return ctx && EVP_PKEY_public_check(ctx.get()) == 1;
}

detail::PkeyPtr importPublic(ByteView raw) {
    // The size is tested first, so raw[0] is never read from an empty view. Compressed points,
    // which start with 02 or 03, are refused.
    if (raw.size() != P256PublicKey::kRawSize || raw[0] != 0x04) {
        throw FormatError(kInvalidPublic);
    }
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, kGroupName, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<std::uint8_t*>(raw.data()),
                                          raw.size()),
        OSSL_PARAM_construct_end(),
    };
    detail::PkeyPtr key = importKey(EVP_PKEY_PUBLIC_KEY, params);
    if (!key || !publicKeyValid(key.get())) detail::fail<FormatError>(kInvalidPublic);
    return key;
}

Bytes rawPublic(EVP_PKEY* key) {
    BIGNUM* x = nullptr;
    BIGNUM* y = nullptr;
    const bool got = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_X, &x) == 1 &&
                     EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_Y, &y) == 1;
    // Ownership is taken before `got` is tested, so an X that was read is still freed when reading
    // Y failed.
    PublicBn ownX(x), ownY(y);
    Bytes out(P256PublicKey::kRawSize);
    out[0] = 0x04;
    // Padding on the left keeps the layout fixed: an X with leading zero bytes still fills bytes 1
    // to 32, and Y starts at byte 33.
    if (!got || BN_bn2binpad(x, out.data() + 1, kCoordSize) != static_cast<int>(kCoordSize) ||
        BN_bn2binpad(y, out.data() + 1 + kCoordSize, kCoordSize) != static_cast<int>(kCoordSize)) {
        detail::fail<StateError>("Cannot read P-256 public key");
    }
    return out;
}

// A private key from its big-endian scalar; also gives the derived public point (raw form).
detail::PkeyPtr importPrivate(ByteView d, Bytes& publicRaw) {
    if (d.size() != P256PrivateKey::kScalarSize) throw FormatError(kInvalidPrivate);

    std::unique_ptr<EC_GROUP, GroupDeleter> group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    // The scratch numbers and the scalar are requested from libcrypto's secure heap, which takes
    // effect only if the process has set one up.
    std::unique_ptr<BN_CTX, BnCtxDeleter> bnCtx(BN_CTX_secure_new());
    SecretBn scalar(BN_secure_new());
    if (!group || !bnCtx || !scalar ||
        BN_bin2bn(d.data(), static_cast<int>(d.size()), scalar.get()) == nullptr) {
        detail::fail<StateError>("EC keys unavailable");
    }
    // Zero would give the point at infinity, and scalars from the order n upward repeat smaller
    // ones: n+1 gives the same point as 1.
    if (BN_is_zero(scalar.get()) || BN_cmp(scalar.get(), EC_GROUP_get0_order(group.get())) >= 0) {
        throw FormatError(kInvalidPrivate);
    }
    std::unique_ptr<EC_POINT, PointDeleter> point(EC_POINT_new(group.get()));
    // Sized up front because the point is written into this buffer. The same bytes go into the
    // import below and back to fromJwk() for its comparison.
    publicRaw.assign(P256PublicKey::kRawSize, 0);
    if (!point || EC_POINT_mul(group.get(), point.get(), scalar.get(), nullptr, nullptr, bnCtx.get()) != 1 ||
        EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, publicRaw.data(),
                           publicRaw.size(), bnCtx.get()) != publicRaw.size()) {
        detail::fail<StateError>("Cannot derive P-256 public key");
    }

    // The import reads integers in host byte order.
    SecureBytes native(d);
    // The scalar 1 arrives as 31 zero bytes and then 01; on a little-endian host it is turned into
    // 01 followed by 31 zeros. The reversed copy is a SecureBytes, so it is wiped on return.
    if constexpr (std::endian::native == std::endian::little) {
        std::reverse(native.data(), native.data() + native.size());
    }
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, kGroupName, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, publicRaw.data(), publicRaw.size()),
        OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_PRIV_KEY, native.data(), native.size()),
        OSSL_PARAM_construct_end(),
    };
    detail::PkeyPtr key = importKey(EVP_PKEY_KEYPAIR, params);
    if (!key) detail::fail<FormatError>(kInvalidPrivate);
    return key;
}

SecureBytes privateScalar(EVP_PKEY* key) {
    BIGNUM* raw = nullptr;
    const bool got = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &raw) == 1;
    // Owned at once, so the number is cleared on both the normal and the throwing path. It is null
    // when the read failed, which is why `got` is tested before the conversion.
    SecretBn bn(raw);
    SecureBytes out(P256PrivateKey::kScalarSize);
    if (!got ||
        BN_bn2binpad(bn.get(), out.data(), static_cast<int>(out.size())) != static_cast<int>(out.size())) {
        out.clear();
        detail::fail<StateError>("Cannot read P-256 private key");
    }
    return out;
}

// A JWK member that must be a string; read in place so that no copy of a secret member is made.
std::string_view member(const bj::object& jwk, std::string_view name, const char* error) {
    const bj::value* v = jwk.if_contains(bj::string_view(name.data(), name.size()));
    if (v == nullptr || !v->is_string()) throw FormatError(error);
    const bj::string& s = v->get_string();
    // The view points into the JWK's own string, so it is valid only while that object lives and
    // the member is unchanged.
    return {s.data(), s.size()};
}

void checkCurve(const bj::object& jwk, const char* error) {
    if (member(jwk, "kty", error) != "EC" || member(jwk, "crv", error) != "P-256") throw FormatError(error);
}

Bytes coordinate(const bj::object& jwk, std::string_view name, const char* error) {
    std::optional<Bytes> bytes = base64::tryDecodeUrl(member(jwk, name, error));
    // The length must match exactly: a coordinate sent as 31 bytes, with its leading zero dropped,
    // is refused rather than padded.
    if (!bytes || bytes->size() != kCoordSize) throw FormatError(error);
    return std::move(*bytes);
}

// Checks only the form of the members. Whether the point is on the curve is settled later, by
// importPublic() for a public key and by comparison with the derived point for a private one.
Bytes jwkPublicRaw(const bj::object& jwk, const char* error) {
    checkCurve(jwk, error);
    const Bytes x = coordinate(jwk, "x", error);
    const Bytes y = coordinate(jwk, "y", error);
    Bytes raw;
    raw.reserve(P256PublicKey::kRawSize);
    raw.push_back(0x04);
    raw.insert(raw.end(), x.begin(), x.end());
    raw.insert(raw.end(), y.begin(), y.end());
    return raw;
}

bj::object publicJwk(ByteView raw) {
    bj::object jwk;
    jwk["kty"] = "EC";
    jwk["crv"] = "P-256";
    // Byte 0 is the 0x04 prefix, so X is bytes 1 to 32 and Y is bytes 33 to 64.
    jwk["x"] = base64::encodeUrl(raw.subspan(1, kCoordSize));
    jwk["y"] = base64::encodeUrl(raw.subspan(1 + kCoordSize, kCoordSize));
    return jwk;
}

}  // namespace

// --- P256PublicKey

P256PublicKey P256PublicKey::fromRaw(ByteView raw) {
    return P256PublicKey(importPublic(raw));
}

P256PublicKey P256PublicKey::fromHex(std::string_view text) {
    if (!hex::isLowerHex(text, 2 * kRawSize)) throw FormatError(kInvalidPublic);
    return fromRaw(hex::decode(text));
}

P256PublicKey P256PublicKey::fromJwk(const bj::object& jwk) {
    return fromRaw(jwkPublicRaw(jwk, kInvalidPublic));
}

// A move leaves key_ null. The other methods and ecdh() reach the key through here, so a
// moved-from object throws instead of passing null to libcrypto.
evp_pkey_st* P256PublicKey::get() const {
    if (!key_) throw StateError("P-256 public key was moved from");
    return key_.get();
}

Bytes P256PublicKey::raw() const {
    return rawPublic(get());
}

std::string P256PublicKey::hex() const {
    return hex::encode(raw());
}

bj::object P256PublicKey::toJwk() const {
    return publicJwk(raw());
}

// --- P256PrivateKey

P256PrivateKey P256PrivateKey::generate() {
    detail::PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", kGroupName));
    if (!key) detail::fail<StateError>("P-256 key generation failed");
    return P256PrivateKey(std::move(key));
}

P256PrivateKey P256PrivateKey::fromScalar(ByteView d) {
    Bytes publicRaw;
    return P256PrivateKey(importPrivate(d, publicRaw));
}

P256PrivateKey P256PrivateKey::fromJwk(const bj::object& jwk) {
    // The claimed point is never imported. It only has to equal the point derived from d, which
    // also proves that it lies on the curve.
    const Bytes claimed = jwkPublicRaw(jwk, kInvalidPrivate);
    std::optional<Bytes> decoded = base64::tryDecodeUrl(member(jwk, "d", kInvalidPrivate));
    if (!decoded) throw FormatError(kInvalidPrivate);
    // The decoded scalar moves into wiping memory before its length is checked, so a d of the
    // wrong size is wiped too when importPrivate() throws.
    const SecureBytes d = SecureBytes::adopt(*decoded);
    Bytes derived;
    detail::PkeyPtr key = importPrivate(d.view(), derived);
    if (derived != claimed) throw FormatError(kInvalidPrivate);
    return P256PrivateKey(std::move(key));
}

evp_pkey_st* P256PrivateKey::get() const {
    if (!key_) throw StateError("P-256 private key was moved from");
    return key_.get();
}

bj::object P256PrivateKey::toJwk() const {
    bj::object jwk = publicJwk(rawPublic(get()));
    const SecureBytes d = privateScalar(get());
    std::string text = base64::encodeUrl(d.view());
    jwk["d"] = text;
    // The base64 text reveals the scalar as much as the raw bytes do, so this working copy is
    // wiped once the JWK holds its own.
    secureWipe(text.data(), text.size());
    return jwk;
}

P256PublicKey P256PrivateKey::publicKey() const {
    // Going through the raw bytes gives a separate key object without the private scalar, and the
    // point is validated again on the way.
    return P256PublicKey::fromRaw(rawPublic(get()));
}

// --- ECDH

SecureBytes ecdh(const P256PrivateKey& own, const P256PublicKey& peer) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own.get(), nullptr));
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1) detail::fail<StateError>("ECDH unavailable");
    // Keys are validated when made; checking the peer again costs little and guards the one use that matters.
    if (EVP_PKEY_derive_set_peer_ex(ctx.get(), peer.get(), 1) != 1) detail::fail<FormatError>(kInvalidPublic);
    SecureBytes out(kCoordSize);
    std::size_t length = out.size();
    // `length` goes in as the buffer's capacity and comes back as the number of bytes written;
    // anything but 32 is treated as a failure, so a short secret is never returned.
    if (EVP_PKEY_derive(ctx.get(), out.data(), &length) != 1 || length != kCoordSize) {
        out.clear();
        detail::fail<StateError>("ECDH failed");
    }
    return out;
}

}  // namespace tavik::crypto
