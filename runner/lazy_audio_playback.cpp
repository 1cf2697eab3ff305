#include "lazy_audio_playback.h"

#include "lazy_audio_player.h"

namespace tavik::runner {

LazyAudioPlayback::LazyAudioPlayback(std::shared_ptr<MediaModule> module) : module_(std::move(module)) {}

bool LazyAudioPlayback::supported() const {
    if (!module_->requested()) return true;
    const MediaServices* services = module_->services();
    return services != nullptr && services->playback->supported();
}

std::unique_ptr<platform::AudioPlayer> LazyAudioPlayback::createPlayer() {
    if (!module_->requested()) return std::make_unique<LazyAudioPlayer>(module_);
    return module_->require("audio playback").playback->createPlayer();
}

}  // namespace tavik::runner
