/*
 * Derives key bytes from input key material through libcrypto's HKDF. The function checks both
 * length limits first, fetches the algorithm, describes the inputs as a parameter list and derives
 * straight into a buffer that wipes itself. Library failures clear the thread's error queue before
 * they throw.
 */
#include "message_pipeline/crypto/hkdf.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>

#include "message_pipeline/core/errors.h"
#include "message_pipeline/crypto/openssl_support.h"

namespace tavik::crypto {

namespace {

// The expand step numbers its blocks with a single byte, so it can give at most 255 blocks of 32
// bytes, 8160 in all.
constexpr std::size_t kMaxLength = 255 * 32;
// libcrypto 3.0 refuses longer info; say so as an argument error rather than a library failure.
constexpr std::size_t kMaxInfo = 32 * 1024;

struct KdfDeleter {
    void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
};
struct KdfCtxDeleter {
    void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};

OSSL_PARAM octets(const char* name, ByteView bytes) {
    // libcrypto copies the inputs into its context and never writes through these pointers.
    return OSSL_PARAM_construct_octet_string(name, const_cast<unsigned char*>(detail::nonNull(bytes)),
                                             bytes.size());
}

}  // namespace

SecureBytes hkdfSha256(ByteView ikm, ByteView salt, ByteView info, std::size_t length) {
    if (length == 0 || length > kMaxLength) {
        throw ArgumentError("HKDF-SHA-256 output length must be 1 to 8160 bytes");
    }
    if (info.size() > kMaxInfo) throw ArgumentError("HKDF-SHA-256 info longer than 32 KiB");
    std::unique_ptr<EVP_KDF, KdfDeleter> kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr));
    if (!kdf) detail::fail<StateError>("HKDF unavailable");
    std::unique_ptr<EVP_KDF_CTX, KdfCtxDeleter> ctx(EVP_KDF_CTX_new(kdf.get()));
    if (!ctx) detail::fail<StateError>("HKDF unavailable");

    // A writable array because the construct call takes a non-const pointer; the size 0 passed
    // with it makes libcrypto measure the string itself.
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        octets(OSSL_KDF_PARAM_KEY, ikm),
        octets(OSSL_KDF_PARAM_SALT, salt),
        octets(OSSL_KDF_PARAM_INFO, info),
        OSSL_PARAM_construct_end(),
    };
    // The parameter list only points at its inputs, so they must stay alive until the derive call
    // returns.
    SecureBytes out(length);
    if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) {
        out.clear();
        detail::fail<StateError>("HKDF-SHA-256 failed");
    }
    return out;
}

}  // namespace tavik::crypto
