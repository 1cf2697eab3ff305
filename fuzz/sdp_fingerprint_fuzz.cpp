// The DTLS fingerprint a peer's SDP names: a found one is 64 lowercase hex characters that the SDP spells
// (as colon-separated pairs, in any case); naming it again keeps it, naming another one loses it, and a
// certificate hash matches exactly when it is the found one.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tavik_messenger/calls/sdp_fingerprint.h"

namespace {

using namespace tavik;

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
}

// "AB:CD:..." in upper case.
std::string spelled(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        if (i > 0) out += ':';
        for (const char c : hex.substr(i, 2)) out += static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string sdp(reinterpret_cast<const char*>(data), size);
    const auto found = sdp_fingerprint::sha256(sdp);
    const std::string other(64, '0');
    if (!found) {
        if (sdp_fingerprint::matches(sdp, other)) __builtin_trap();
        return 0;
    }
    if (found->size() != 64) __builtin_trap();
    for (const char c : *found) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) __builtin_trap();
    }
    if (lower(sdp).find(lower(spelled(*found))) == std::string::npos) __builtin_trap();

    if (!sdp_fingerprint::matches(sdp, *found) || !sdp_fingerprint::matches(sdp, lower(*found))) __builtin_trap();
    std::string upper = *found;
    for (char& c : upper) c = static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c);
    if (!sdp_fingerprint::matches(sdp, upper)) __builtin_trap();
    if (sdp_fingerprint::matches(sdp, found->substr(1))) __builtin_trap();

    // The same fingerprint named once more on its own line changes nothing; a different one leaves none.
    const std::string again = sdp + "\na=fingerprint:SHA-256 " + spelled(*found) + "\r\n";
    if (sdp_fingerprint::sha256(again) != found) __builtin_trap();
    const std::string differing = (*found == other) ? std::string(64, '1') : other;
    const std::string two = sdp + "\na=fingerprint:sha-256 " + spelled(differing) + "\n";
    if (sdp_fingerprint::sha256(two).has_value()) __builtin_trap();
    return 0;
}
