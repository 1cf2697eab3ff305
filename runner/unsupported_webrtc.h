#pragma once

// The WebRTC stack is not built yet: GStreamer is not part of this build. Reports itself unsupported.

#include "platform/webrtc.h"

namespace tavik::runner {

class UnsupportedWebRtc : public platform::WebRtc {
public:
    bool supported() const override { return false; }
    QCoro::Task<std::unique_ptr<platform::PeerConnection>> createPeerConnection(
        std::string configuration) override;
};

}  // namespace tavik::runner
