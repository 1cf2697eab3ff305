#include "lazy_webrtc.h"

#include <qcoro/qcorofuture.h>
#include <QtConcurrent/QtConcurrentRun>

namespace tavik::runner {

LazyWebRtc::LazyWebRtc(std::shared_ptr<MediaModule> module) : module_(std::move(module)) {}

bool LazyWebRtc::supported() const {
    if (!module_->requested()) return true;
    const MediaServices* services = module_->services();
    return services != nullptr && services->webrtc->supported();
}

void LazyWebRtc::prepare() {
    if (prepared_) return;
    prepared_ = true;
    // The dynamic load of GStreamer must not hold the window still: it runs on a worker, and the stack's
    // own preparation starts on the Qt thread once it is done.
    std::shared_ptr<MediaModule> module = module_;
    opening_ = QtConcurrent::run([module] { module->open(); });
    opening_.then(&context_, [module] {
        if (const MediaServices* services = module->services()) services->webrtc->prepare();
    });
}

QCoro::Task<std::unique_ptr<platform::PeerConnection>> LazyWebRtc::createPeerConnection(
    std::string iceConfigurationJson) {
    prepare();
    co_await opening_;
    auto creating = module_->require("audio calls").webrtc->createPeerConnection(std::move(iceConfigurationJson));
    co_return co_await std::move(creating);
}

std::unique_ptr<platform::AudioPlayer> LazyWebRtc::createTonePlayer() {
    const MediaServices* services = module_->services();
    return services ? services->webrtc->createTonePlayer() : nullptr;
}

}  // namespace tavik::runner
