#pragma once

// Every fixed value of the one-time-pad formats, in one place: changing any of them makes pads, messages and
// vaults of other builds unreadable.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tavik::otp {

// Pad file.
inline constexpr std::string_view kPadFormat = "tavik-otp-v1";
inline constexpr std::size_t kMaxPadFileChars = 48'234'496;  // 46 MiB, counted in UTF-16 code units
inline constexpr std::int64_t kMaxRows = 4096;               // rows per direction
inline constexpr std::size_t kRowBytes = 4132;
inline constexpr std::size_t kXorBytes = 4100;                      // first part of a row: XOR material
inline constexpr std::size_t kMacKeyBytes = kRowBytes - kXorBytes;  // last part: the row's HMAC key
inline constexpr std::size_t kBytesPerRowPair = 2 * kRowBytes;      // one row of each direction

// Transform.
inline constexpr std::string_view kTransformId = "tavik-otp";
inline constexpr std::int64_t kTransformVersion = 1;
inline constexpr std::size_t kMaxPlaintext = 4096;
inline constexpr std::size_t kLengthPrefixBytes = 4;
inline constexpr std::size_t kTagBytes = 32;
static_assert(kLengthPrefixBytes + kMaxPlaintext == kXorBytes);
static_assert(kXorBytes + kTagBytes == kRowBytes);

// Pad vault.
inline constexpr std::int64_t kVaultVersion = 1;
inline constexpr std::uint32_t kVaultIterations = 600'000;
inline constexpr std::size_t kVaultSaltBytes = 32;
inline constexpr std::size_t kVaultNonceBytes = 12;
inline constexpr std::size_t kVaultKeyBytes = 32;
inline constexpr std::size_t kMinPasswordCodePoints = 12;
inline constexpr std::size_t kMaxPasswordBytes = 1024;
// Opens the vault's associated data; names the pad vault.
inline constexpr std::string_view kPadVaultLabel = "tavik-pad-vault";
static_assert(kPadVaultLabel.size() == 15);

}  // namespace tavik::otp
