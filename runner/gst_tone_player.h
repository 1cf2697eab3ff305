#pragma once

// Plays WAV bytes of the voice notes' form (16-bit mono PCM) on a small GStreamer pipeline, looping on
// request: the ring tone's player where no audio playback service exists.

#include <gst/gst.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/audio_playback.h"

namespace tavik::runner {

class GstTonePlayer : public platform::AudioPlayer {
public:
    explicit GstTonePlayer(std::string sink);
    ~GstTonePlayer() override;

    QCoro::Task<void> load(platform::Bytes wav) override;
    QCoro::Task<void> play() override;
    QCoro::Task<void> pause() override;
    QCoro::Task<void> stop() override;
    QCoro::Task<void> seek(std::chrono::milliseconds position) override;
    void setLooping(bool looping) override;
    void addListener(platform::AudioPlayerListener* listener) override;
    void removeListener(platform::AudioPlayerListener* listener) override;

    struct Feed;

private:
    void setState(platform::PlayerState state);
    void teardown();

    std::string sink_;
    std::shared_ptr<Feed> feed_;
    GstElement* pipeline_ = nullptr;
    std::vector<platform::AudioPlayerListener*> listeners_;
};

}  // namespace tavik::runner
