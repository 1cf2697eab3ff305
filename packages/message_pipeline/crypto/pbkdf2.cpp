#include "message_pipeline/crypto/pbkdf2.h"

#include <openssl/evp.h>

#include <type_traits>

#include "message_pipeline/core/async/worker.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/crypto/openssl_support.h"

namespace tavik::crypto {

SecureBytes pbkdf2Sha256(std::string_view password, ByteView salt, std::uint32_t iterations,
                         std::size_t length) {
    if (iterations == 0 || iterations > static_cast<std::uint32_t>(INT_MAX)) {
        throw ArgumentError("PBKDF2 iteration count out of range");
    }
    if (length == 0 || !detail::fitsInt(length)) {
        throw ArgumentError("PBKDF2 output length out of range");
    }
    if (!detail::fitsInt(password.size()) || !detail::fitsInt(salt.size())) {
        throw ArgumentError("PBKDF2 input too long");
    }
    SecureBytes out(length);
    const auto* pass = reinterpret_cast<const char*>(detail::nonNull(asBytes(password)));
    if (PKCS5_PBKDF2_HMAC(pass, static_cast<int>(password.size()), detail::nonNull(salt),
                          static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                          static_cast<int>(length), out.data()) != 1) {
        out.clear();
        detail::fail<StateError>("PBKDF2-HMAC-SHA-256 failed");
    }
    return out;
}

namespace {

// What the worker runs. It holds only pointers into the awaiting coroutine's frame (which cannot finish
// before the worker has) and plain values, so it is trivially destructible: GCC 12 destroys temporaries
// inside a co_await operand twice, which would double-free any owned state carried across to the worker.
struct DeriveJob {
    const SecureBytes* password;
    const Bytes* salt;
    std::uint32_t iterations;
    std::size_t length;

    SecureBytes operator()() const {
        return pbkdf2Sha256(password->asStringView(), *salt, iterations, length);
    }
};
static_assert(std::is_trivially_destructible_v<DeriveJob>);

}  // namespace

QCoro::Task<SecureBytes> pbkdf2Sha256OnWorker(std::string password, Bytes salt, std::uint32_t iterations,
                                              std::size_t length) {
    // From here on the password lives only in a zeroising buffer in this frame.
    const SecureBytes secret(asBytes(password));
    secureWipe(password.data(), password.size());
    password.clear();
    SecureBytes key = co_await async::runOnWorker(DeriveJob{&secret, &salt, iterations, length});
    co_return key;
}

}  // namespace tavik::crypto
