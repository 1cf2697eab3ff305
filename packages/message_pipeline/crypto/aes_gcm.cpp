#include "message_pipeline/crypto/aes_gcm.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>

#include "message_pipeline/core/errors.h"
#include "message_pipeline/crypto/openssl_support.h"

namespace tavik::crypto {

namespace {

struct CipherCtxDeleter {
    // Freeing also cleanses the key schedule.
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

// The update calls take int lengths; feed large inputs in slices.
constexpr std::size_t kSlice = std::size_t{1} << 30;

void checkSizes(ByteView key, ByteView nonce) {
    if (key.size() != kAesGcmKeySize) throw ArgumentError("AES-256-GCM key must be 32 bytes");
    if (nonce.size() != kAesGcmNonceSize) throw ArgumentError("AES-256-GCM nonce must be 12 bytes");
}

CipherCtx makeContext(ByteView key, ByteView nonce, bool encrypt) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) detail::fail<StateError>("AES-256-GCM unavailable");
    // 12 bytes is the cipher's default IV length, so key and IV can go in with the cipher in one call.
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data(), encrypt) != 1) {
        detail::fail<StateError>("AES-256-GCM setup failed");
    }
    return ctx;
}

// Feeds associated data (out == nullptr) or text. Empty input is skipped: libcrypto reads a null input
// pointer as the final call.
bool update(EVP_CIPHER_CTX* ctx, std::uint8_t* out, ByteView in) {
    std::size_t done = 0;
    while (done < in.size()) {
        const std::size_t n = std::min(kSlice, in.size() - done);
        int written = 0;
        if (EVP_CipherUpdate(ctx, out ? out + done : nullptr, &written, in.data() + done,
                             static_cast<int>(n)) != 1 ||
            (out && static_cast<std::size_t>(written) != n)) {
            return false;
        }
        done += n;
    }
    return true;
}

}  // namespace

Bytes aesGcmSeal(ByteView key, ByteView nonce, ByteView plaintext, ByteView aad) {
    checkSizes(key, nonce);
    CipherCtx ctx = makeContext(key, nonce, true);
    Bytes out(plaintext.size() + kAesGcmTagSize);
    int tail = 0;
    if (!update(ctx.get(), nullptr, aad) || !update(ctx.get(), out.data(), plaintext) ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + plaintext.size(), &tail) != 1 || tail != 0 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kAesGcmTagSize),
                            out.data() + plaintext.size()) != 1) {
        // A partial ciphertext is keystream XOR plaintext: drop it as carefully as the plaintext.
        secureWipe(out.data(), out.size());
        detail::fail<StateError>("AES-256-GCM encryption failed");
    }
    return out;
}

SecureBytes aesGcmOpen(ByteView key, ByteView nonce, ByteView ciphertextAndTag, ByteView aad) {
    checkSizes(key, nonce);
    if (ciphertextAndTag.size() < kAesGcmTagSize) throw FormatError("Ciphertext too short");
    const ByteView ciphertext = ciphertextAndTag.first(ciphertextAndTag.size() - kAesGcmTagSize);
    std::array<std::uint8_t, kAesGcmTagSize> tag{};
    std::copy_n(ciphertextAndTag.end() - kAesGcmTagSize, kAesGcmTagSize, tag.begin());

    CipherCtx ctx = makeContext(key, nonce, false);
    SecureBytes out(ciphertext.size());
    int tail = 0;
    if (!update(ctx.get(), nullptr, aad) || !update(ctx.get(), out.data(), ciphertext) ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()), tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out.data() + ciphertext.size(), &tail) != 1 || tail != 0) {
        out.clear();
        detail::fail<FormatError>("Decryption failed");
    }
    return out;
}

}  // namespace tavik::crypto
