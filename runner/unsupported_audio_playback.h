#pragma once

// Audio playback is not built yet: Qt Multimedia is not part of this build. Reports itself unsupported.

#include "platform/audio_playback.h"

namespace tavik::runner {

class UnsupportedAudioPlayback : public platform::AudioPlayback {
public:
    bool supported() const override { return false; }
    std::unique_ptr<platform::AudioPlayer> createPlayer() override;
};

}  // namespace tavik::runner
