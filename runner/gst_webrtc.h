#pragma once

// The WebRTC stack on GStreamer: webrtcbin with libnice, Opus, and webrtcdsp for echo cancellation, noise
// suppression and gain control. GStreamer calls back on its own threads; every such event reaches the Qt
// thread as a queued call, and the objects here are used from the Qt thread only.

#include <functional>
#include <memory>
#include <string>

#include "platform/webrtc.h"

namespace tavik::runner {

class GstWebRtc : public platform::WebRtc {
public:
    struct Options {
        // The microphone and the speaker, as GStreamer launch descriptions.
        std::string source = "autoaudiosrc";
        std::string sink = "autoaudiosink";
        // When set, the level of the played remote audio (RMS in dB of the loudest channel, about every
        // 50 ms) is reported here on the Qt thread: for tests and measurements.
        std::function<void(double rmsDb)> outputLevel;
    };

    GstWebRtc();
    explicit GstWebRtc(Options options);

    // GStreamer and every element a call needs are present.
    bool supported() const override;
    // Once per process: loads the call's elements and has GStreamer make the DTLS certificate that every
    // call of this process presents (an RSA key: up to a second of work that the first offer or answer
    // waited for).
    void prepare() override;
    QCoro::Task<std::unique_ptr<platform::PeerConnection>> createPeerConnection(
        std::string iceConfigurationJson) override;
    std::unique_ptr<platform::AudioPlayer> createTonePlayer() override;

private:
    Options options_;
};

}  // namespace tavik::runner
