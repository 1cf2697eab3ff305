/*
 * Judges a typed password by its code points and bytes, and names the interface text of the first
 * rule broken.
 */
#include "tavik_messenger/keys/registration_checks.h"

#include "message_pipeline/core/utf8.h"

namespace tavik::registration_checks {

bool acceptablePassword(std::string_view password) {
    // Validity comes first, so only well-formed text is counted. Both limits matter: 12 two-byte
    // letters (24 bytes) pass, 19 four-byte symbols (76 bytes) do not.
    return utf8::isValid(password) && utf8::codePointCount(password) >= kMinPasswordCodePoints &&
           password.size() <= kMaxPasswordBytes;
}

std::optional<std::string> check(std::string_view password, std::string_view confirmation) {
    if (password != confirmation) return "s027";
    if (!acceptablePassword(password)) return "s021";
    return std::nullopt;
}

}  // namespace tavik::registration_checks
