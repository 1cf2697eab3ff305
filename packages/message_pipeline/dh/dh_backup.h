#pragma once

// The key backup text: the prefix, then the standard padded base64 of the vault's JSON text.

#include <cstddef>
#include <string>
#include <string_view>

#include "message_pipeline/dh/dh_key_vault.h"

namespace tavik::dh_backup {

inline constexpr std::string_view kPrefix = "tavik-dh-backup-v1:";
// In characters (UTF-16 code units); a text of exactly this length is still read.
inline constexpr std::size_t kMaxLength = 24000;

// The backup text of a vault (its compact JSON text).
std::string write(const DhKeyVault& vault);

// True when the text starts with the prefix and has at most 24,000 characters: the shape the key layer
// checks before anything is decoded.
bool hasBackupShape(std::string_view text);

// The vault of a backup text. A text without the backup shape is FormatError("Invalid backup text"); after
// the prefix, malformed base64, UTF-8 or JSON are FormatErrors and JSON other than an object is a TypeError;
// the object must then pass the strict vault reader (FormatError "Invalid key vault").
DhKeyVault read(std::string_view text);

}  // namespace tavik::dh_backup
