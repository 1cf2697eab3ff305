#pragma once

#include <string>
#include <string_view>

namespace tavik::ids {

// 16 bytes from the secure random source as 32 lowercase hex characters.
std::string newId();
bool isId(std::string_view text);
// 1 to 128 characters: a letter or digit, then letters, digits and "_.:-" (user ids, step ids, recipients).
bool isSimpleName(std::string_view text);

}  // namespace tavik::ids
