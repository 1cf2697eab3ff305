#pragma once

// A player that makes the real one (and so opens the media module) when it is first loaded or played.
// Listeners and looping given before then pass to the real player.

#include <memory>

#include "listener_list.h"
#include "media_module.h"
#include "platform/audio_playback.h"

namespace tavik::runner {

class LazyAudioPlayer : public platform::AudioPlayer {
public:
    explicit LazyAudioPlayer(std::shared_ptr<MediaModule> module);

    QCoro::Task<void> load(platform::Bytes wav) override;
    QCoro::Task<void> play() override;
    QCoro::Task<void> pause() override;
    QCoro::Task<void> stop() override;
    QCoro::Task<void> seek(std::chrono::milliseconds position) override;
    void setLooping(bool looping) override;
    void addListener(platform::AudioPlayerListener* listener) override;
    void removeListener(platform::AudioPlayerListener* listener) override;

private:
    platform::AudioPlayer& real();

    std::shared_ptr<MediaModule> module_;
    std::unique_ptr<platform::AudioPlayer> real_;
    bool looping_ = false;
    // Those added before the real player exists.
    HeldListeners<platform::AudioPlayerListener> listeners_;
};

}  // namespace tavik::runner
