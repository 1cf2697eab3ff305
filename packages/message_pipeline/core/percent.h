#pragma once

// Percent-encoding of bytes for addresses and query values: one writer, uppercase hex digits.

#include <string>
#include <string_view>

namespace percent {

// The unreserved characters of an address: ASCII letters, digits, '-', '.', '_' and '~'.
bool isUnreserved(unsigned char c);

// `s` with every byte that `keep` refuses written as %XX.
std::string encode(std::string_view s, bool (*keep)(unsigned char));

// A query value that reads back unchanged: everything but the unreserved characters escaped.
std::string encodeComponent(std::string_view s);

}  // namespace percent
