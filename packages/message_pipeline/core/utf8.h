#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::utf8 {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValid(std::string_view text);
// Throws FormatError("Invalid UTF-8") when the text is not valid.
void requireValid(std::string_view text);
// Length in UTF-16 code units (the unit of every string limit). The text must be valid.
std::size_t utf16Length(std::string_view text);
// Number of Unicode code points. The text must be valid.
std::size_t codePointCount(std::string_view text);
// Decodes to code points; FormatError on invalid input.
std::u32string decode(std::string_view text);
void append(std::string& out, char32_t codePoint);
std::string encode(std::u32string_view codePoints);
// Unicode White_Space plus U+FEFF.
bool isWhitespace(char32_t c);
// Removes leading and trailing whitespace as isWhitespace defines it; FormatError on invalid input.
std::string trim(std::string_view text);

}  // namespace tavik::utf8
