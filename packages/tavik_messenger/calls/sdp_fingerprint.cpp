/*
 * Reads the SHA-256 certificate fingerprint out of an SDP and compares it with a certificate's
 * hash. sha256() walks the lines and hexOf() checks and normalises each value, so matches()
 * compares plain lowercase hex. Whatever is missing, malformed or contradictory ends as no match.
 */
#include "tavik_messenger/calls/sdp_fingerprint.h"

#include <cctype>

namespace tavik::sdp_fingerprint {

namespace {

constexpr std::string_view kPrefix = "a=fingerprint:";

std::string lower(std::string_view text) {
    std::string out(text);
    // std::tolower is undefined for negative values, which a plain char can have, hence the cast.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// "AB:CD:..." (32 pairs) -> "abcd...", or none.
std::optional<std::string> hexOf(std::string_view value) {
    std::string out;
    std::size_t i = 0;
    while (i < value.size()) {
        if (i + 2 > value.size() || !std::isxdigit(static_cast<unsigned char>(value[i])) ||
            !std::isxdigit(static_cast<unsigned char>(value[i + 1])))
            return std::nullopt;
        out += lower(value.substr(i, 2));
        i += 2;
        if (i == value.size()) break;
        if (value[i] != ':') return std::nullopt;
        ++i;
        // A colon must be followed by another pair, so "AB:" is refused.
        if (i == value.size()) return std::nullopt;
    }
    // SHA-256 has 32 bytes, thus 64 digits; an empty value fails here too.
    if (out.size() != 64) return std::nullopt;
    return out;
}

}  // namespace

std::optional<std::string> sha256(std::string_view sdp) {
    std::optional<std::string> found;
    std::size_t start = 0;
    while (start < sdp.size()) {
        std::size_t end = sdp.find('\n', start);
        if (end == std::string_view::npos) end = sdp.size();
        std::string_view line = sdp.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        start = end + 1;
        if (!line.starts_with(kPrefix)) continue;
        line.remove_prefix(kPrefix.size());
        const std::size_t space = line.find(' ');
        // Fingerprints of other hash algorithms are skipped, not refused.
        if (space == std::string_view::npos || lower(line.substr(0, space)) != "sha-256") continue;
        std::string_view value = line.substr(space + 1);
        while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
        const std::optional<std::string> hex = hexOf(value);
        // The same fingerprint may be repeated, say per media section, but one bad or differing
        // value voids the whole SDP.
        if (!hex || (found && *found != *hex)) return std::nullopt;
        found = hex;
    }
    return found;
}

bool matches(std::string_view sdp, std::string_view certificateSha256Hex) {
    const std::optional<std::string> expected = sha256(sdp);
    return expected && certificateSha256Hex.size() == 64 && *expected == lower(certificateSha256Hex);
}

}  // namespace tavik::sdp_fingerprint
