#pragma once

// Voice playback through the media module. A chat full of voice messages makes a player per message: the
// players it hands out open the module only when one is loaded or played. Without the module, playback is
// unsupported.

#include <memory>

#include "media_module.h"
#include "platform/audio_playback.h"

namespace tavik::runner {

class LazyAudioPlayback : public platform::AudioPlayback {
public:
    explicit LazyAudioPlayback(std::shared_ptr<MediaModule> module);

    // Until the module is asked for: true unless it is known to be missing (it is not opened to answer).
    bool supported() const override;
    std::unique_ptr<platform::AudioPlayer> createPlayer() override;

private:
    std::shared_ptr<MediaModule> module_;
};

}  // namespace tavik::runner
