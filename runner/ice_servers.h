#pragma once

// The server's ICE configuration ({"iceServers": [{"urls", "username", "credential"}]}) as the STUN and TURN
// addresses webrtcbin takes: "stun://host:port", "turn://user:credential@host:port" (or "turns://").

#include <string>
#include <vector>

namespace tavik::runner::ice_servers {

// The addresses in the order the configuration lists them; anything else, and unreadable JSON, gives none.
std::vector<std::string> addresses(const std::string& configurationJson);

}  // namespace tavik::runner::ice_servers
