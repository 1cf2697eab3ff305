#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "message_pipeline/core/bytes.h"

namespace tavik {

// Overwrites memory in a way the optimiser cannot drop.
void secureWipe(void* data, std::size_t size);

// A byte buffer for key material and plaintext: wiped when destroyed, reassigned or moved from.
// Fixed size once made; there is no reallocation that could leave unwiped copies behind.
class SecureBytes {
public:
    SecureBytes() = default;
    explicit SecureBytes(std::size_t size);
    explicit SecureBytes(ByteView bytes);
    // Takes the bytes and wipes the source vector.
    static SecureBytes adopt(Bytes& bytes);
    ~SecureBytes();

    SecureBytes(const SecureBytes& other);
    SecureBytes& operator=(const SecureBytes& other);
    SecureBytes(SecureBytes&& other) noexcept;
    SecureBytes& operator=(SecureBytes&& other) noexcept;

    std::uint8_t* data() { return data_; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::uint8_t& operator[](std::size_t i) { return data_[i]; }
    std::uint8_t operator[](std::size_t i) const { return data_[i]; }

    ByteView view() const { return {data_, size_}; }
    std::span<std::uint8_t> span() { return {data_, size_}; }
    std::string_view asStringView() const { return {reinterpret_cast<const char*>(data_), size_}; }
    // A plain copy; the caller takes over the duty to wipe it.
    Bytes toBytes() const { return Bytes(data_, data_ + size_); }

    void clear();
    bool operator==(const SecureBytes& other) const;

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace tavik
