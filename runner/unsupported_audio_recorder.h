#pragma once

// Audio capture is not built yet: Qt Multimedia is not part of this build. Reports itself unsupported.

#include "platform/audio_recorder.h"

namespace tavik::runner {

class UnsupportedAudioRecorder : public platform::AudioRecorder {
public:
    bool supported() const override { return false; }
    QCoro::Task<bool> hasPermission() override;
    QCoro::Task<void> start(platform::RecordingFormat format) override;
    QCoro::Task<void> stop() override;
    bool recording() const override { return false; }
    void addListener(platform::AudioRecorderListener*) override {}
    void removeListener(platform::AudioRecorderListener*) override {}
};

}  // namespace tavik::runner
