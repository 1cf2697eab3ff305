#pragma once

// Voice capture through the media module, which it opens when a recording is asked for (permission or
// start). Listeners given before then pass to the real recorder. Without the module, capture is unsupported.

#include <memory>

#include "listener_list.h"
#include "media_module.h"
#include "platform/audio_recorder.h"

namespace tavik::runner {

class LazyAudioRecorder : public platform::AudioRecorder {
public:
    explicit LazyAudioRecorder(std::shared_ptr<MediaModule> module);

    // Until the module is asked for: true unless it is known to be missing (it is not opened to answer).
    bool supported() const override;
    QCoro::Task<bool> hasPermission() override;
    QCoro::Task<void> start(platform::RecordingFormat format) override;
    QCoro::Task<void> stop() override;
    bool recording() const override;
    void addListener(platform::AudioRecorderListener* listener) override;
    void removeListener(platform::AudioRecorderListener* listener) override;

private:
    platform::AudioRecorder& real();

    std::shared_ptr<MediaModule> module_;
    std::shared_ptr<platform::AudioRecorder> real_;
    // Those added before the real recorder is reached.
    HeldListeners<platform::AudioRecorderListener> listeners_;
};

}  // namespace tavik::runner
