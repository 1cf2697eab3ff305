#pragma once

// Microphone capture as a stream of 16-bit PCM blocks. A first, small surface: it grows with the voice
// recorder work.

#include <qcoro/qcorotask.h>

#include <string>

#include "platform/platform_types.h"

namespace tavik::platform {

struct RecordingFormat {
    int sampleRate = 16000;
    int channels = 1;
};

class AudioRecorderListener {
public:
    virtual ~AudioRecorderListener() = default;
    // One block of little-endian 16-bit PCM samples in the recording's format.
    virtual void onAudioBlock(const Bytes& pcm) = 0;
    // Capture stopped on its own (device lost, permission withdrawn).
    virtual void onRecordingFailed(const std::string& reason) {}
};

class AudioRecorder {
public:
    virtual ~AudioRecorder() = default;
    virtual bool supported() const = 0;
    // Asks for (or reads) the microphone permission.
    virtual QCoro::Task<bool> hasPermission() = 0;
    // Starts capture; throws UnsupportedError without a recorder and PlatformError when capture cannot start.
    virtual QCoro::Task<void> start(RecordingFormat format) = 0;
    // Stops capture; no block arrives after it returns. Stopping an idle recorder is no failure.
    virtual QCoro::Task<void> stop() = 0;
    virtual bool recording() const = 0;
    virtual void addListener(AudioRecorderListener* listener) = 0;
    virtual void removeListener(AudioRecorderListener* listener) = 0;
};

}  // namespace tavik::platform
