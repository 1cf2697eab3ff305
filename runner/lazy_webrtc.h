#pragma once

// Calls through the media module, which it opens only when a call needs it: prepare() (a call starts, rings
// or is accepted) opens it in the background; nothing the app does at start or when a chat opens loads it.
// Without the module, calls are unsupported.

#include <QFuture>
#include <QObject>

#include <memory>

#include "media_module.h"
#include "platform/webrtc.h"

namespace tavik::runner {

class LazyWebRtc : public platform::WebRtc {
public:
    explicit LazyWebRtc(std::shared_ptr<MediaModule> module);

    // Until the module is asked for: true unless it is known to be missing (it is not opened to answer).
    bool supported() const override;
    void prepare() override;
    QCoro::Task<std::unique_ptr<platform::PeerConnection>> createPeerConnection(
        std::string iceConfigurationJson) override;
    std::unique_ptr<platform::AudioPlayer> createTonePlayer() override;

private:
    std::shared_ptr<MediaModule> module_;
    QFuture<void> opening_;
    bool prepared_ = false;
    // The continuation after the background open runs in this object's lifetime only.
    QObject context_;
};

}  // namespace tavik::runner
