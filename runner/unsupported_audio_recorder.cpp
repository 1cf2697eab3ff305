/*
 * Denies permission and fails every start, while stop succeeds because nothing can be recording.
 */
#include "unsupported_audio_recorder.h"

#include "platform/platform_error.h"

namespace tavik::runner {

QCoro::Task<bool> UnsupportedAudioRecorder::hasPermission() {
    co_return false;
}

QCoro::Task<void> UnsupportedAudioRecorder::start(platform::RecordingFormat) {
    throw platform::UnsupportedError("audio recording is not available in this build");
    // Never reached, but it makes this a coroutine, so the error surfaces at the await.
    co_return;
}

QCoro::Task<void> UnsupportedAudioRecorder::stop() {
    co_return;
}

}  // namespace tavik::runner
