#pragma once

// Tells a peer that has gone from one that merely paused. A peer whose program is killed says no goodbye,
// and the connection's own checks take half a minute to give up on it; meanwhile the call would show "in
// call" over silence. The peer counts as gone when the connection has stayed disconnected for a while, or
// when its audio, once flowing, stops arriving for a while (a muted peer still sends packets of silence).

#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/webrtc.h"

namespace tavik {

class PeerLiveness {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    struct Limits {
        // A disconnected connection may come back (a network change): this long it is given.
        std::chrono::milliseconds disconnected{3'000};
        // Longer than the gaps of a microphone that delivers in bursts (up to two seconds).
        std::chrono::milliseconds silence{5'000};
    };

    explicit PeerLiveness(Limits limits) : limits_(limits) {}

    // A new connection: nothing heard, nothing lost.
    void reset();
    void state(platform::PeerConnectionState state, TimePoint now);
    // The connection's count of the peer's packets, as read at `now`.
    void packets(std::uint64_t count, TimePoint now);
    bool gone(TimePoint now) const;

private:
    Limits limits_;
    std::optional<TimePoint> disconnectedSince_;
    std::optional<TimePoint> heardAt_;
    std::uint64_t count_ = 0;
};

}  // namespace tavik
