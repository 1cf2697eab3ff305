#pragma once

// Microphone capture on Qt Multimedia's QAudioSource. Asks the default input for 16-bit mono PCM at the
// requested rate; a device that will not capture in that format records in its preferred one and
// PcmConverter turns the blocks into the requested form.

#include <QAudioSource>
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

#include "listener_list.h"
#include "pcm_converter.h"
#include "platform/audio_recorder.h"

class QIODevice;

namespace tavik::runner {

class QtAudioRecorder : public QObject, public platform::AudioRecorder {
    Q_OBJECT
public:
    QtAudioRecorder();
    ~QtAudioRecorder() override;

    // A default input device exists.
    bool supported() const override;
    // Linux has no microphone permission of its own: capture is allowed when a device exists.
    QCoro::Task<bool> hasPermission() override;
    QCoro::Task<void> start(platform::RecordingFormat format) override;
    QCoro::Task<void> stop() override;
    bool recording() const override { return source_ != nullptr; }
    void addListener(platform::AudioRecorderListener* listener) override { listeners_.add(listener); }
    void removeListener(platform::AudioRecorderListener* listener) override { listeners_.remove(listener); }

    // Whether the running capture is converted (the device did not take the asked format).
    bool converting() const { return converter_.has_value(); }

private:
    void readAvailable();
    void sourceStateChanged(QAudio::State state);
    void teardown();

    QAudioSource* source_ = nullptr;
    QPointer<QIODevice> io_;
    std::optional<PcmConverter> converter_;
    ListenerList<platform::AudioRecorderListener> listeners_;
};

}  // namespace tavik::runner
