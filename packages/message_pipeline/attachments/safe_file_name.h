#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavik::attachments {

inline constexpr std::size_t kMaxFileNameCodePoints = 120;

// The name a file is sent and saved under: the last piece after any "/" or "\", without control characters
// (U+0000 to U+001F, U+007F), trimmed, at most 120 code points, and never empty ("attachment"). The result
// is its own safe form, so a receiver can check a name by comparing it with its safe form.
// FormatError on malformed UTF-8.
std::string safeFileName(std::string_view name);

}  // namespace tavik::attachments
