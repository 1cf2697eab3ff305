#pragma once

// Boost.JSON keeps the last of duplicate keys, so {"password":"a","password":"b"} would quietly read as "b".
// Where a body carries credentials the server refuses such text instead.

#include <string_view>

namespace tavik::devserver {

// True when some object of the JSON text names a key twice. False for text without duplicates and for text
// that is not JSON at all (the ordinary parser reports that).
bool hasDuplicateKeys(std::string_view text);

}  // namespace tavik::devserver
