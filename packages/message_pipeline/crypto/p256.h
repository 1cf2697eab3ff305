#pragma once

// P-256 (secp256r1) keys and ECDH. Every key that exists has passed validation: public points are on the
// curve and not the identity, private scalars lie in [1, n-1] and match their public point.

#include <boost/json/object.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "message_pipeline/core/bytes.h"
#include "message_pipeline/core/secure_bytes.h"

// libcrypto's key type, declared here so that callers do not pull in its headers.
struct evp_pkey_st;

namespace tavik::crypto {

namespace detail {
struct PkeyDeleter {
    void operator()(evp_pkey_st* key) const noexcept;
};
using PkeyPtr = std::unique_ptr<evp_pkey_st, PkeyDeleter>;
}  // namespace detail

class P256PrivateKey;

class P256PublicKey {
public:
    static constexpr std::size_t kRawSize = 65;

    // 0x04 || X || Y, 32 bytes each; any other length or prefix, or a point off the curve, is a FormatError.
    static P256PublicKey fromRaw(ByteView raw);
    // The raw form as 130 lowercase hex characters.
    static P256PublicKey fromHex(std::string_view hex);
    // {"kty":"EC","crv":"P-256","x":…,"y":…}, coordinates as unpadded base64url of 32 bytes. Members
    // other than these are ignored, as JSON Web Keys require.
    static P256PublicKey fromJwk(const boost::json::object& jwk);

    Bytes raw() const;
    std::string hex() const;
    // Keys in the order kty, crv, x, y.
    boost::json::object toJwk() const;

    P256PublicKey(P256PublicKey&&) noexcept = default;
    P256PublicKey& operator=(P256PublicKey&&) noexcept = default;
    P256PublicKey(const P256PublicKey&) = delete;
    P256PublicKey& operator=(const P256PublicKey&) = delete;
    ~P256PublicKey() = default;

private:
    explicit P256PublicKey(detail::PkeyPtr key) : key_(std::move(key)) {}
    evp_pkey_st* get() const;

    detail::PkeyPtr key_;
    friend SecureBytes ecdh(const P256PrivateKey& own, const P256PublicKey& peer);
};

class P256PrivateKey {
public:
    static constexpr std::size_t kScalarSize = 32;

    static P256PrivateKey generate();
    // {"kty":"EC","crv":"P-256","x":…,"y":…,"d":…}, each value unpadded base64url of exactly 32 bytes; d must
    // lie in [1, n-1] and (x, y) must be d·G. Anything else is a FormatError. Other members are ignored.
    static P256PrivateKey fromJwk(const boost::json::object& jwk);
    // The private scalar alone, 32 bytes big-endian in [1, n-1]; the public point is derived.
    static P256PrivateKey fromScalar(ByteView d);

    // Keys in the order kty, crv, x, y, d; values left-padded to 32 bytes, unpadded base64url.
    // The result holds the private scalar: the caller keeps it out of logs and files in the clear.
    boost::json::object toJwk() const;
    P256PublicKey publicKey() const;

    P256PrivateKey(P256PrivateKey&&) noexcept = default;
    P256PrivateKey& operator=(P256PrivateKey&&) noexcept = default;
    P256PrivateKey(const P256PrivateKey&) = delete;
    P256PrivateKey& operator=(const P256PrivateKey&) = delete;
    ~P256PrivateKey() = default;

private:
    explicit P256PrivateKey(detail::PkeyPtr key) : key_(std::move(key)) {}
    evp_pkey_st* get() const;

    detail::PkeyPtr key_;
    friend SecureBytes ecdh(const P256PrivateKey& own, const P256PublicKey& peer);
};

// The 32-byte X coordinate of own·peer.
SecureBytes ecdh(const P256PrivateKey& own, const P256PublicKey& peer);

}  // namespace tavik::crypto
