#pragma once

#include <string>
#include <string_view>

namespace tavik::ids {

// 16 bytes from the secure random source as 32 lowercase hex characters.
std::string newId();
bool isId(std::string_view text);

}  // namespace tavik::ids
