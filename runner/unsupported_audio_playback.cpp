/*
 * Refuses every request for a player with an UnsupportedError, in line with supported() being
 * false.
 */
#include "unsupported_audio_playback.h"

#include "platform/platform_error.h"

namespace tavik::runner {

std::unique_ptr<platform::AudioPlayer> UnsupportedAudioPlayback::createPlayer() {
    throw platform::UnsupportedError("audio playback is not available in this build");
}

}  // namespace tavik::runner
