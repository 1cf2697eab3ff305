#pragma once

// Playback of in-memory WAV bytes (voice messages, the ring tone). Each user of sound creates its own player.
// A first, small surface: it grows with the voice messages and the call's ring tone.

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

#include "platform/platform_types.h"

namespace tavik::platform {

enum class PlayerState { Stopped, Playing, Paused, Completed };

class AudioPlayerListener {
public:
    virtual ~AudioPlayerListener() = default;
    virtual void onPlayerState(PlayerState state) {}
    virtual void onPlayerPosition(std::chrono::milliseconds position) {}
    virtual void onPlayerDuration(std::chrono::milliseconds duration) {}
};

class AudioPlayer {
public:
    virtual ~AudioPlayer() = default;
    // Loads the WAV bytes, replacing what was loaded; playback starts with play().
    virtual QCoro::Task<void> load(Bytes wav) = 0;
    virtual QCoro::Task<void> play() = 0;
    virtual QCoro::Task<void> pause() = 0;
    virtual QCoro::Task<void> stop() = 0;
    virtual QCoro::Task<void> seek(std::chrono::milliseconds position) = 0;
    // Looping restarts at the beginning after the end instead of completing.
    virtual void setLooping(bool looping) = 0;
    virtual void addListener(AudioPlayerListener* listener) = 0;
    virtual void removeListener(AudioPlayerListener* listener) = 0;
};

class AudioPlayback {
public:
    virtual ~AudioPlayback() = default;
    virtual bool supported() const = 0;
    // A new, independent player; throws UnsupportedError when playback is not available.
    virtual std::unique_ptr<AudioPlayer> createPlayer() = 0;
};

}  // namespace tavik::platform
