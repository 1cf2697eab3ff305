/*
 * Keeps secret bytes in heap buffers that are overwritten before they are freed. Copying goes
 * through the view constructor, which allocates through the sizing one, while destruction and move
 * assignment release through clear(). An empty buffer is a null pointer with size 0.
 */
#include "message_pipeline/core/secure_bytes.h"

#include <openssl/crypto.h>

#include <cstring>
#include <utility>

namespace tavik {

void secureWipe(void* data, std::size_t size) {
    if (data != nullptr && size > 0) {
        OPENSSL_cleanse(data, size);
    }
}

SecureBytes::SecureBytes(std::size_t size) : data_(size ? new std::uint8_t[size]() : nullptr), size_(size) {}

SecureBytes::SecureBytes(ByteView bytes) : SecureBytes(bytes.size()) {
    if (size_ > 0) {
        std::memcpy(data_, bytes.data(), size_);
    }
}

SecureBytes SecureBytes::adopt(Bytes& bytes) {
    SecureBytes out{ByteView(bytes)};
    secureWipe(bytes.data(), bytes.size());
    bytes.clear();
    return out;
}

SecureBytes::~SecureBytes() {
    clear();
}

SecureBytes::SecureBytes(const SecureBytes& other) : SecureBytes(other.view()) {}

SecureBytes& SecureBytes::operator=(const SecureBytes& other) {
    if (this != &other) {
        // The copy is made before the old buffer is touched, so a failed allocation leaves this
        // object unchanged.
        SecureBytes copy(other);
        *this = std::move(copy);
    }
    return *this;
}

SecureBytes::SecureBytes(SecureBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

SecureBytes& SecureBytes::operator=(SecureBytes&& other) noexcept {
    if (this != &other) {
        clear();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void SecureBytes::clear() {
    secureWipe(data_, size_);
    delete[] data_;
    // Resetting both fields makes a second clear(), or the destructor after it, do nothing.
    data_ = nullptr;
    size_ = 0;
}

bool SecureBytes::operator==(const SecureBytes& other) const {
    return size_ == other.size_ && (size_ == 0 || CRYPTO_memcmp(data_, other.data_, size_) == 0);
}

}  // namespace tavik
