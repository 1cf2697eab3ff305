#pragma once

// One call's GStreamer pipeline: microphone through webrtcdsp and Opus into webrtcbin, the peer's audio
// through an echo probe to the speaker. Audio is held back both ways until allowMedia().

#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/webrtc.h"

namespace tavik::runner {

class GstBridge;

class GstPeerConnection : public platform::PeerConnection {
public:
    struct Options {
        std::string source;
        std::string sink;
        std::function<void(double rmsDb)> outputLevel;
    };

    // Builds and starts the pipeline; platform::PlatformError when GStreamer refuses it.
    GstPeerConnection(const Options& options, const std::string& iceConfigurationJson);
    ~GstPeerConnection() override;

    QCoro::Task<void> createOffer() override;
    QCoro::Task<void> createAnswer(std::string remoteOfferSdp) override;
    QCoro::Task<void> setRemoteAnswer(std::string remoteAnswerSdp) override;
    std::string localDescription() const override;
    bool iceGatheringComplete() const override;
    void setMicrophoneMuted(bool muted) override;
    void allowMedia() override;
    std::uint64_t receivedPackets() const override;
    void close() override;
    void addListener(platform::PeerConnectionListener* listener) override;
    void removeListener(platform::PeerConnectionListener* listener) override;

    // The state GStreamer's threads share with this object.
    struct Shared;

private:
    void onStateChanged();
    void onGatheringChanged();
    void onError();
    void onRemoteMedia();
    template <class Call>
    void each(Call call);

    std::shared_ptr<Shared> shared_;
    std::shared_ptr<GstBridge> bridge_;
    GstElement* pipeline_ = nullptr;
    GstElement* webrtc_ = nullptr;
    std::function<void(double)> outputLevel_;
    std::vector<platform::PeerConnectionListener*> listeners_;
    std::vector<gulong> handlers_;
    platform::PeerConnectionState state_ = platform::PeerConnectionState::New;
    bool certificateReported_ = false;
    bool gatheringReported_ = false;
    bool closed_ = false;
};

}  // namespace tavik::runner
