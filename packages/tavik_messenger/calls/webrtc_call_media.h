#pragma once

// CallMedia on the platform's WebRTC stack, with the ring tone on its audio player (or, where no playback
// service exists, on the stack's own tone player). Audio flows only after the peer's DTLS certificate
// proved to be the one the authenticated remote description names, and the call counts as connected only
// once the peer's audio arrives: a connection that carries none within mediaWait has failed. A call whose
// peer goes silent or stays disconnected afterwards is lost (PeerLiveness).

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QTimer>

#include "platform/audio_playback.h"
#include "platform/webrtc.h"
#include "tavik_messenger/calls/call_media.h"
#include "tavik_messenger/calls/peer_liveness.h"

namespace tavik {

class WebRtcCallMedia : public CallMedia, private platform::PeerConnectionListener {
public:
    struct Options {
        // How long description() waits for ICE gathering to complete, and how often it looks (also at once
        // when the stack reports gathering complete).
        std::chrono::milliseconds iceWait{12'000};
        std::chrono::milliseconds iceStep{100};
        // How long after the certificate check the peer's first audio packet may take.
        std::chrono::milliseconds mediaWait{5'000};
        // When the peer counts as gone, and how often that is looked at while a connection is open.
        PeerLiveness::Limits liveness{};
        std::chrono::milliseconds livenessStep{500};
        std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    };

    WebRtcCallMedia(std::shared_ptr<platform::WebRtc> webrtc, std::shared_ptr<platform::AudioPlayback> playback);
    WebRtcCallMedia(std::shared_ptr<platform::WebRtc> webrtc, std::shared_ptr<platform::AudioPlayback> playback,
                    Options options);
    ~WebRtcCallMedia() override;

    void prepare() override;
    QCoro::Task<void> setup(boost::json::object configuration, Events events) override;
    QCoro::Task<std::string> description(std::string type) override;
    QCoro::Task<void> setRemoteDescription(std::string type, std::string sdp) override;
    void release() override;
    bool connectionOpen() const override { return connection_ != nullptr; }
    bool hasLocalStream() const override { return connection_ != nullptr; }
    void setMuted(bool muted) override;
    void startRing(Bytes wav) override;
    void stopRing() override;

    // Audio flows (the peer's certificate was checked).
    bool mediaAllowed() const { return allowed_; }
    // Reads the peer's packet count and reports the call lost when the peer has gone; runs every
    // livenessStep while a connection is open.
    void checkLiveness();

private:
    void onConnectionState(platform::PeerConnectionState state) override;
    void onRemoteCertificate(std::string sha256Hex) override;
    void onRemoteMedia() override;
    void onIceGatheringComplete() override;
    void reportConnected();
    void fail(Failure failure);
    // The connection of this setup, or StateError "Call client closed" when it was released meanwhile.
    platform::PeerConnection& current(std::uint64_t generation) const;

    std::shared_ptr<platform::WebRtc> webrtc_;
    std::shared_ptr<platform::AudioPlayback> playback_;
    Options options_;
    std::unique_ptr<platform::PeerConnection> connection_;
    std::uint64_t generation_ = 0;
    Events events_;
    std::optional<std::string> remoteOffer_;
    std::optional<std::string> remoteSdp_;
    bool connected_ = false;
    bool allowed_ = false;
    bool mediaArrived_ = false;
    QTimer mediaTimer_;
    PeerLiveness liveness_;
    QTimer livenessTimer_;
    // The ICE wait's next look; the end of gathering brings it forward.
    QTimer iceStepTimer_;
    std::shared_ptr<platform::AudioPlayer> ring_;
};

}  // namespace tavik
