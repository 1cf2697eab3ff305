#pragma once

// The fixed labels that open every byte-exact input of the DH layer. They are part of the wire and vault
// formats: changing one makes every stored vault and every message written before unreadable, so they
// live here once and the known-answer tests pin them.

#include <string_view>

namespace tavik::dh_labels {

// First element of a key vault's associated data.
inline constexpr std::string_view kVaultAad = "tavik-dh-vault";
// Opens the HKDF info of every message key.
inline constexpr std::string_view kSuite = "tavik-dh-p256-hkdf-sha256-aes256-gcm";
// Opens the key-derivation context of a message, right before the transform version.
inline constexpr std::string_view kKeyContext = "tavik-dh-message-v";
// First element of a message's associated data.
inline constexpr std::string_view kMessageAad = "tavik-dh-envelope";

static_assert(kVaultAad.size() == 14);
static_assert(kSuite.size() == 36);
static_assert(kKeyContext.size() == 18);
static_assert(kMessageAad.size() == 17);

}  // namespace tavik::dh_labels
