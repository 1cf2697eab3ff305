#pragma once

// The local checks of a registration by user name, before anything is sent. Passwords are never trimmed.

#include <optional>
#include <string>
#include <string_view>

namespace tavik::registration_checks {

inline constexpr std::size_t kMinPasswordCodePoints = 12;
inline constexpr std::size_t kMaxPasswordBytes = 72;

// At least 12 code points and at most 72 bytes of valid UTF-8: the rule every new password meets.
bool acceptablePassword(std::string_view password);

// None when the form may be sent; else the interface key: "s027" when the two passwords differ (checked
// first), "s021" for fewer than 12 code points or more than 72 bytes of UTF-8.
std::optional<std::string> check(std::string_view password, std::string_view confirmation);

}  // namespace tavik::registration_checks
