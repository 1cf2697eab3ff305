#pragma once

// The DTLS certificate fingerprint an SDP names: what the peer's certificate must hash to.

#include <optional>
#include <string>
#include <string_view>

namespace tavik::sdp_fingerprint {

// The "a=fingerprint:sha-256" value as 64 lowercase hex characters (colons dropped). None when the SDP names
// no SHA-256 fingerprint, a malformed one, or two different ones (which certificate would be meant?).
std::optional<std::string> sha256(std::string_view sdp);

// The peer's certificate hash (lowercase hex) is the one `sdp` names.
bool matches(std::string_view sdp, std::string_view certificateSha256Hex);

}  // namespace tavik::sdp_fingerprint
