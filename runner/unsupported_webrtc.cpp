/*
 * Fails every request for a peer connection with an UnsupportedError.
 */
#include "unsupported_webrtc.h"

#include "platform/platform_error.h"

namespace tavik::runner {

QCoro::Task<std::unique_ptr<platform::PeerConnection>> UnsupportedWebRtc::createPeerConnection(std::string) {
    throw platform::UnsupportedError("audio calls are not available in this build");
    // Never reached, but it makes this a coroutine, so the error surfaces at the await.
    co_return std::unique_ptr<platform::PeerConnection>();
}

}  // namespace tavik::runner
