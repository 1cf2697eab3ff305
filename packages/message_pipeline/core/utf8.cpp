/*
 * Validates, measures, converts and trims UTF-8 text. Validation and decoding walk the text with
 * one strict reader, next(), whose result says how far to advance, or 0 to stop. The two counting
 * functions skip that reader and look only at byte patterns, which is why they need valid input.
 * trim() works on decoded code points and encodes what is left.
 */
#include "message_pipeline/core/utf8.h"

#include "message_pipeline/core/errors.h"

namespace tavik::utf8 {
namespace {

// Reads one code point at `i`; returns its length, or 0 when the sequence is malformed.
std::size_t next(std::string_view s, std::size_t i, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t len;
    // The smallest code point that needs this length, so overlong forms can be refused after
    // decoding: C0 80 decodes to 0, which is below 0x80.
    char32_t min;
    if ((b0 & 0xe0) == 0xc0) {
        len = 2, cp = b0 & 0x1f, min = 0x80;
    } else if ((b0 & 0xf0) == 0xe0) {
        len = 3, cp = b0 & 0x0f, min = 0x800;
    } else if ((b0 & 0xf8) == 0xf0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // Tested before the continuation bytes are read, so a sequence cut off at the end never reads
    // past the view.
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xc0) != 0x80) return 0;
        // Each continuation byte adds six low bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
        cp = (cp << 6) | (b & 0x3f);
    }
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    return len;
}

}  // namespace

bool isValid(std::string_view text) {
    char32_t cp;
    for (std::size_t i = 0; i < text.size();) {
        const auto n = next(text, i, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

void requireValid(std::string_view text) {
    if (!isValid(text)) throw FormatError("Invalid UTF-8");
}

std::size_t utf16Length(std::string_view text) {
    std::size_t units = 0;
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if ((b & 0xc0) != 0x80) units += 1;  // a lead byte starts one code point
        // F0 9F 98 80 adds 1 twice for its lead byte and nothing for the other three, so 2 units.
        if ((b & 0xf8) == 0xf0) units += 1;  // four-byte sequences need a surrogate pair
    }
    return units;
}

std::size_t codePointCount(std::string_view text) {
    std::size_t n = 0;
    for (char c : text) {
        if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) ++n;
    }
    return n;
}

std::u32string decode(std::string_view text) {
    std::u32string out;
    // A code point takes at least one byte, so the byte count is an upper bound and the loop never
    // reallocates.
    out.reserve(text.size());
    char32_t cp;
    for (std::size_t i = 0; i < text.size();) {
        const auto n = next(text, i, cp);
        if (n == 0) throw FormatError("Invalid UTF-8");
        out.push_back(cp);
        i += n;
    }
    return out;
}

void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xc0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else if (c < 0x10000) {
        // The reverse of next(): 0x20AC splits into 4, 6 and 6 bits and comes out as E2 82 AC.
        out.push_back(static_cast<char>(0xe0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else {
        out.push_back(static_cast<char>(0xf0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    }
}

std::string encode(std::u32string_view codePoints) {
    std::string out;
    out.reserve(codePoints.size());
    for (char32_t c : codePoints) append(out, c);
    return out;
}

bool isWhitespace(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
           c == 0x3000 || c == 0xfeff;
}

std::string trim(std::string_view text) {
    const std::u32string cps = decode(text);
    std::size_t begin = 0;
    std::size_t end = cps.size();
    while (begin < end && isWhitespace(cps[begin])) ++begin;
    while (end > begin && isWhitespace(cps[end - 1])) --end;
    // For text that is all whitespace, begin has reached end and the result is empty.
    return encode(std::u32string_view(cps).substr(begin, end - begin));
}

}  // namespace tavik::utf8
