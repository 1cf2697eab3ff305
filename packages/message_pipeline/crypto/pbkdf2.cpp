#include "message_pipeline/crypto/pbkdf2.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <type_traits>

#include "message_pipeline/core/async/worker.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/crypto/openssl_support.h"

namespace tavik::crypto {

namespace {

constexpr std::size_t kBlockSize = 64;
constexpr std::size_t kDigestSize = 32;

// The low-level SHA-256 calls are deprecated in OpenSSL 3, but SHA256_Transform is the one public call that
// runs a single compression on the library's own block function, which is what the iteration loop needs.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// Everything derived from the password, wiped on every way out.
struct HmacStates {
    SHA256_CTX inner;  // after hashing key ^ ipad
    SHA256_CTX outer;  // after hashing key ^ opad
    SHA256_CTX work;
    unsigned char block[kBlockSize];
    SHA_LONG sum[kDigestSize / 4];

    HmacStates() = default;
    HmacStates(const HmacStates&) = delete;
    HmacStates& operator=(const HmacStates&) = delete;
    ~HmacStates() { OPENSSL_cleanse(this, sizeof *this); }
};

void storeBigEndian(const SHA_LONG* words, unsigned char* out) {
    for (std::size_t i = 0; i < kDigestSize / 4; ++i) {
        out[4 * i] = static_cast<unsigned char>(words[i] >> 24);
        out[4 * i + 1] = static_cast<unsigned char>(words[i] >> 16);
        out[4 * i + 2] = static_cast<unsigned char>(words[i] >> 8);
        out[4 * i + 3] = static_cast<unsigned char>(words[i]);
    }
}

void keyStates(HmacStates& s, std::string_view password) {
    unsigned char key[kBlockSize] = {};
    if (password.size() > kBlockSize) {
        SHA256(reinterpret_cast<const unsigned char*>(password.data()), password.size(), key);
    } else if (!password.empty()) {
        std::memcpy(key, password.data(), password.size());
    }
    unsigned char pad[kBlockSize];
    for (std::size_t i = 0; i < kBlockSize; ++i) pad[i] = key[i] ^ 0x36;
    SHA256_Init(&s.inner);
    SHA256_Update(&s.inner, pad, kBlockSize);
    for (std::size_t i = 0; i < kBlockSize; ++i) pad[i] = key[i] ^ 0x5c;
    SHA256_Init(&s.outer);
    SHA256_Update(&s.outer, pad, kBlockSize);
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(pad, sizeof pad);
}

// T_index = U_1 ^ ... ^ U_c into `out` (up to one digest).
void deriveBlock(HmacStates& s, ByteView salt, std::uint32_t index, std::uint32_t iterations,
                 std::uint8_t* out, std::size_t length) {
    // U_1 = HMAC(P, S || INT(index)), through the ordinary update path.
    const unsigned char counter[4] = {
        static_cast<unsigned char>(index >> 24), static_cast<unsigned char>(index >> 16),
        static_cast<unsigned char>(index >> 8), static_cast<unsigned char>(index)};
    s.work = s.inner;
    SHA256_Update(&s.work, salt.data(), salt.size());
    SHA256_Update(&s.work, counter, sizeof counter);
    SHA256_Final(s.block, &s.work);
    s.work = s.outer;
    SHA256_Update(&s.work, s.block, kDigestSize);
    SHA256_Final(s.block, &s.work);
    for (std::size_t i = 0; i < kDigestSize / 4; ++i) s.sum[i] = s.work.h[i];

    // Every later message is one digest after a block already hashed: it fills exactly one block with
    // its padding (0x80, zeros, the bit length of 64 + 32 bytes), so each HMAC is two compressions from
    // the keyed states. The digest stays in the block; only the padding is constant.
    std::memset(s.block + kDigestSize, 0, kBlockSize - kDigestSize);
    s.block[kDigestSize] = 0x80;
    s.block[kBlockSize - 2] = static_cast<unsigned char>(((kBlockSize + kDigestSize) * 8) >> 8);
    s.block[kBlockSize - 1] = static_cast<unsigned char>((kBlockSize + kDigestSize) * 8);
    for (std::uint32_t j = 1; j < iterations; ++j) {
        std::memcpy(s.work.h, s.inner.h, sizeof s.work.h);
        SHA256_Transform(&s.work, s.block);
        storeBigEndian(s.work.h, s.block);
        std::memcpy(s.work.h, s.outer.h, sizeof s.work.h);
        SHA256_Transform(&s.work, s.block);
        storeBigEndian(s.work.h, s.block);
        for (std::size_t i = 0; i < kDigestSize / 4; ++i) s.sum[i] ^= s.work.h[i];
    }
    storeBigEndian(s.sum, s.block);
    std::memcpy(out, s.block, length);
}

#pragma GCC diagnostic pop

}  // namespace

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
    HmacStates states;
    keyStates(states, password);
    std::uint32_t index = 1;
    for (std::size_t done = 0; done < length; done += kDigestSize, ++index) {
        deriveBlock(states, salt, index, iterations, out.data() + done, std::min(kDigestSize, length - done));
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
    auto deriving = async::runOnWorker(DeriveJob{&secret, &salt, iterations, length});
    SecureBytes key = co_await std::move(deriving);
    co_return key;
}

}  // namespace tavik::crypto
