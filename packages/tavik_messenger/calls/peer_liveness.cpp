#include "tavik_messenger/calls/peer_liveness.h"

namespace tavik {

void PeerLiveness::reset() {
    disconnectedSince_.reset();
    heardAt_.reset();
    count_ = 0;
}

void PeerLiveness::state(platform::PeerConnectionState state, TimePoint now) {
    if (state != platform::PeerConnectionState::Disconnected) {
        disconnectedSince_.reset();
    } else if (!disconnectedSince_) {
        disconnectedSince_ = now;
    }
}

void PeerLiveness::packets(std::uint64_t count, TimePoint now) {
    // Until the first packet the wait for the peer's audio to begin is another rule's.
    if (count <= count_) return;
    count_ = count;
    heardAt_ = now;
}

bool PeerLiveness::gone(TimePoint now) const {
    return (disconnectedSince_ && now - *disconnectedSince_ >= limits_.disconnected) ||
           (heardAt_ && now - *heardAt_ >= limits_.silence);
}

}  // namespace tavik
