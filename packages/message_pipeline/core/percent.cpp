/*
 * Percent-encodes text byte by byte, with a caller-supplied predicate choosing which bytes stay as
 * they are; encodeComponent() keeps only the unreserved ones.
 */
#include "message_pipeline/core/percent.h"

namespace percent {

bool isUnreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

std::string encode(std::string_view s, bool (*keep)(unsigned char)) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (const char c : s) {
        // A signed char could be negative and index outside kHex; as unsigned, byte c3 becomes
        // "%C3".
        const auto b = static_cast<unsigned char>(c);
        if (keep(b)) {
            out += c;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        }
    }
    return out;
}

std::string encodeComponent(std::string_view s) { return encode(s, isUnreserved); }

}  // namespace percent
